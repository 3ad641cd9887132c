#pragma once

// The market quote block's model: price, change, history per time range as
// a line and as candles, key figures, the 52-week range and market facts;
// the test for a Chinese market and every text format the card prints.

#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "core/json.h"

namespace stat_cards {

// A time as sent: a text or an epoch number.
using QuoteTime = std::variant<QString, double>;

struct QuoteSeries {
  std::vector<QuoteTime> times;
  std::vector<double> values;
};

struct QuoteCandle {
  QuoteTime time;
  double open = 0, high = 0, low = 0, close = 0;
};

struct QuoteRange {
  QString key;
  QuoteSeries series;
  std::vector<QuoteCandle> candles;  // empty or at least 2
  std::optional<double> changePct;
  bool fromCandles = false;

  std::optional<double> change() const;
  bool hasCandles() const { return candles.size() >= 2; }
};

struct QuoteStat {
  QString label, value;
  std::optional<QString> hint;
};

struct QuoteBlock {
  QString symbol;
  std::optional<QString> name;
  double price = 0;
  std::optional<QString> exchange, currency, asOf, source, url;
  std::optional<double> change, changePct, prevClose, high52, low52;
  bool delayed = false;
  std::optional<QString> range;
  std::vector<QuoteRange> ranges;  // in the order of the body
  std::vector<QuoteStat> stats;

  static std::optional<QuoteBlock> parse(const QString& body);
  // Present range keys in the fixed order 1D, 1W, 1M, 1Y, ALL.
  std::vector<QString> rangeKeys() const;
  std::optional<QString> defaultRange() const;
  const QuoteRange* rangeOf(const QString& key) const;
  bool cn() const;
};

// The fixed order of range keys.
const std::vector<QString>& quoteRangeKeys();

bool quoteIsCn(const std::optional<QString>& exchange, const QString& symbol);

// Time parts of a text or an epoch (seconds from 1e9, milliseconds from
// 1e11, broken down in UTC); none for anything else.
struct QuoteTimeParts {
  int year = 0, month = 0;
  std::optional<int> day, hour, minute;
};
std::optional<QuoteTimeParts> quoteTimeParts(const QuoteTime& time);

QString quotePrice(double x);
QString quoteSigned(double x, int decimals = 2);
QString quotePct(double x);
QString quoteAsOf(const QString& text);
QString quoteFullTime(const QuoteTime& time);
QString quoteAxisTime(const QuoteTime& time, const QString& rangeKey);

}  // namespace stat_cards
