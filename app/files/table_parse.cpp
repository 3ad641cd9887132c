#include "files/table_parse.h"

#include <algorithm>

namespace files {

qsizetype ParsedTable::columns() const {
  qsizetype n = 0;
  for (const auto& r : rows) n = std::max(n, r.size());
  return n;
}

QChar guessDelimiter(const QString& text) {
  static constexpr char16_t kCandidates[] = {u',', u';', u'\t'};
  int counts[3] = {0, 0, 0};
  bool quoted = false;
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == u'\n' || c == u'\r') break;
    for (int i = 0; i < 3; ++i)
      if (c == kCandidates[i]) ++counts[i];
  }
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (counts[i] > counts[best]) best = i;
  return QChar(kCandidates[best]);
}

ParsedTable parseTable(const QString& input, std::optional<QChar> delimiter, qsizetype maxRows) {
  QStringView text(input);
  if (text.startsWith(QChar(0xfeff))) text = text.mid(1);
  ParsedTable out;
  out.delimiter = delimiter ? *delimiter : guessDelimiter(text.toString());
  const char16_t delim = out.delimiter.unicode();

  QStringList row;
  QString cell;
  bool inQuotes = false, quotedCell = false, content = false, stopped = false;

  // Ends the row; false when the limit stopped the parse.
  auto endRow = [&]() -> bool {
    if (content || !row.isEmpty()) {
      row.append(cell);
      cell.clear();
      quotedCell = false;
      if (qsizetype(out.rows.size()) >= maxRows) {
        out.truncated = true;
        return false;
      }
      out.rows.push_back(std::move(row));
    }
    row = QStringList();
    content = false;
    return true;
  };

  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n && !stopped; ++i) {
    const char16_t c = text[i].unicode();
    if (inQuotes) {
      if (c == u'"') {
        if (i + 1 < n && text[i + 1] == u'"') {
          cell.append(u'"');
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        cell.append(QChar(c));
      }
      continue;
    }
    if (c == u'"' && cell.isEmpty() && !quotedCell) {
      inQuotes = quotedCell = content = true;
    } else if (c == delim) {
      row.append(cell);
      cell.clear();
      quotedCell = false;
      content = true;
    } else if (c == u'\n' || c == u'\r') {
      if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
      stopped = !endRow();
    } else {
      cell.append(QChar(c));
      content = true;
    }
  }
  if (!stopped) endRow();
  return out;
}

namespace {

qsizetype longestLine(const QString& cell) {
  qsizetype best = 0;
  for (const auto part : QStringView(cell).split(u'\n')) best = std::max(best, part.size());
  return best;
}

}  // namespace

std::vector<double> tableColumnWidths(const ParsedTable& table) {
  std::vector<double> widths(std::size_t(table.columns()), 64.0);
  if (table.rows.empty()) return widths;
  const QStringList& header = table.rows.front();
  for (qsizetype c = 0; c < header.size(); ++c) widths[std::size_t(c)] = double(longestLine(header[c])) * 9 + 28;
  const std::size_t last = std::min<std::size_t>(table.rows.size(), 201);
  for (std::size_t r = 1; r < last; ++r) {
    const QStringList& row = table.rows[r];
    for (qsizetype c = 0; c < row.size(); ++c) {
      const double w = double(longestLine(row[c])) * 7.6 + 24;
      widths[std::size_t(c)] = std::max(widths[std::size_t(c)], w);
    }
  }
  for (double& w : widths) w = std::clamp(w, 64.0, 320.0);
  return widths;
}

}  // namespace files
