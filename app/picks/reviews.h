#pragma once

// Review digests of replies ("velmora-reviews"): an overall rating, a review
// count, what people praise and what they criticise, and up to three quotes.
// Model only: core and Qt Core.

#include <QString>
#include <optional>
#include <vector>

namespace picks {

struct ReviewQuote {
  QString text;                   // at most 240
  std::optional<QString> source;  // at most 30
};

struct ReviewsBlock {
  std::optional<QString> title, source;
  std::optional<double> rating;  // 0..5
  std::optional<qint64> count;   // 0 .. 10^12 - 1
  std::vector<QString> pros, cons;  // at most 6 each; one of them not empty
  std::vector<ReviewQuote> quotes;  // at most 3

  static std::optional<ReviewsBlock> parse(const QString& body);
};

// "1 234 отзыва": the grouped count and the plural of "отзыв".
QString reviewsCount(qint64 n);

}  // namespace picks
