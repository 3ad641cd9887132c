#pragma once

// The trains, flights or buses of one journey, read from a "velmora-trip"
// fence body, and the text forms of dates, times and money the trip views
// share.

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

namespace reply_cards {

enum class SeatState { ok, warn, none, wait, plain };

struct TripSeat {
  QString className;
  std::optional<QString> leftText;
  std::optional<double> left;
  std::optional<double> price;
  std::optional<QString> priceText;

  static std::optional<TripSeat> parse(const Json& value);
  SeatState state() const;
};

struct TripItem {
  static constexpr int kMaxSeats = 8, kMaxVia = 6;
  std::optional<QString> from, to, no, dep, arr, carrier, date, duration, priceText, url, badge, note, mode;
  std::optional<int> plusDays, durationMin, stops;
  QStringList via;
  std::vector<TripSeat> seats;
  std::optional<double> price;

  static std::optional<TripItem> parse(const Json& value);
  // The lowest of the seats' and the item's prices, numbers or numbers in text.
  std::optional<double> minPrice() const;
  // Travel time: duration_min, else read from the duration text.
  std::optional<int> minutes() const;
  // Days since 2000-01-01 × 1440 + the departure's minute of the day; the
  // item's own date, else `fallback`, else day 0.
  std::optional<qint64> depKey(const std::optional<QDate>& fallback) const;
  std::optional<QString> durationLabel() const;
  std::optional<QString> priceLabel(const std::optional<QString>& currency) const;
};

struct TripBlock {
  static constexpr int kMaxItems = 30;
  std::optional<QString> title, date, currency, source;
  QString mode;  // "train", "flight" or "bus"
  std::vector<TripItem> items;

  // Null for text that is not a trip object or holds no valid item.
  static std::optional<TripBlock> parse(const QString& body);
};

// "пт, 14 мар" for a short date text, else the text unchanged.
QString dateText(const QString& text);
// "2 ч 35 мин", "1 ч", "45 мин".
QString durationText(int minutes);
// Whole amounts grouped by U+202F ("2 500"), else two decimals with a comma
// and one trailing zero dropped.
QString moneyText(double n);
// "¥356" for a sign, "356 CNY" for any other currency, the amount alone for none.
QString withCurrency(const QString& amount, const std::optional<QString>& currency);

namespace trip {
// The first year-month-day in the text (separators "-", "." or "/"); a day past
// the month's end rolls over.
std::optional<QDate> dateOf(const std::optional<QString>& text);
// The minute of the day of the first "7:40", "07：40" or "7.40".
std::optional<int> clockOf(const std::optional<QString>& text);
// The first number, spaces inside it dropped and a decimal comma read.
std::optional<double> firstNumber(const std::optional<QString>& text);
// A whole JSON number in 0..max.
std::optional<int> wholeIn(const Json* value, int max);
// An http(s) booking link of at most 2000 characters with a host and nothing unsafe.
std::optional<QString> bookingUrl(const Json* value);
}  // namespace trip

}  // namespace reply_cards
