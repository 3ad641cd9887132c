#pragma once

// Delimited text (csv, tsv) as rows of cells, with the delimiter guessed
// from the first line and a row limit; and the grid's column widths.

#include <QChar>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace files {

struct ParsedTable {
  std::vector<QStringList> rows;  // the first is the header
  QChar delimiter = u',';
  bool truncated = false;  // stopped at the limit with rows to follow
  qsizetype columns() const;
};

QChar guessDelimiter(const QString& text);
ParsedTable parseTable(const QString& text, std::optional<QChar> delimiter = std::nullopt,
                       qsizetype maxRows = 5000);

// Column widths in logical pixels: from the header and the first 200 data
// rows, 64 to 320 each.
std::vector<double> tableColumnWidths(const ParsedTable& table);

}  // namespace files
