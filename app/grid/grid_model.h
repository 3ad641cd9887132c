#pragma once

// The typed model of a reply table opened as a grid: the rows padded to a
// rectangle, each column typed as text, number (with money and percent
// signs), date or duration, every cell read once; then search, stable sorts
// with blanks last, totals, the column's number style and the shown rows.
//
//   grid::GridModel m(table.rows);
//   auto rows = m.visible(u"ель"_qs, 1, false);
//   m.format(1, *m.total(rows, 1, false));  // "1 500 ₽"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "reply/tables.h"

namespace grid {

enum class GridKind { text, number, date, duration };

struct GridCol {
  GridKind kind = GridKind::text;
  bool percent = false;
  int decimals = 0;  // 0..2, numbers only
  QString prefix;    // "¥", "￥", "$", "€", "£" or empty
  QString suffix;    // " ₽" or empty
};

// Cell readers; none when the text is not of that kind.
std::optional<double> parseGridNumber(const QString& text);
// Whole days since 1970-01-01 of a Y-M-D or D.M.Y date that exists.
std::optional<double> parseGridDate(const QString& text);
// Minutes of "1 ч 30 мин", "2h", "45 мин." and the like.
std::optional<double> parseGridDuration(const QString& text);

// Lower case with "ё" as "е": the search and sort form of a text.
QString gridNorm(const QString& text);
// Empty after trimming, or one dash alone.
bool gridBlank(const QString& text);
// Spaces, money signs and a final "%" removed, dashes as "-".
QString gridNumberCore(const QString& text);

class GridModel {
 public:
  explicit GridModel(const std::vector<QStringList>& rows);

  int columnCount() const { return _columnCount; }
  const QStringList& header() const { return _header; }
  const std::vector<QStringList>& body() const { return _body; }
  const std::vector<GridCol>& columns() const { return _columns; }
  std::optional<double> value(int row, int col) const { return _values[std::size_t(row)][std::size_t(col)]; }
  bool hasNumbers() const;

  // Body row indices to show, in display order; ties keep table order and
  // blanks stay last both ways.
  std::vector<int> visible(const QString& query = {}, std::optional<int> sort = std::nullopt, bool asc = true) const;
  // Sum or average of the column's values over the rows; none without values.
  std::optional<double> total(const std::vector<int>& rows, int col, bool average) const;
  // x in the column's style: toFixed digits grouped, sign, currency, "%".
  QString format(int col, double x) const;
  // The header and the body rows at `rows`, in that order.
  rich::ReplyTable exportRows(const std::vector<int>& rows) const;

  QStringList pad(const QStringList& row) const;

 private:
  int _columnCount = 0;
  QStringList _header;
  std::vector<QStringList> _body;
  std::vector<std::vector<std::optional<double>>> _values;
  std::vector<GridCol> _columns;
  mutable QStringList _hay;  // the search form of each row, made at the first search
  mutable QHash<int, QStringList> _textKeys;
};

// x as JavaScript's toFixed writes it, with 0 to 10 digits.
QString jsToFixed(double x, int digits);

}  // namespace grid
