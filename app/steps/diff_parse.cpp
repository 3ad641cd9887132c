#include "steps/diff_parse.h"

#include <QRegularExpression>
#include <limits>

#include "core/js_text.h"

namespace {

// A start line that does not fit in 64 bits leaves the counter unknown.
std::optional<qint64> lineNumber(QStringView digits) {
  bool ok = false;
  const qint64 n = digits.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

void grow(std::optional<qint64>& counter) {
  if (counter && *counter < std::numeric_limits<qint64>::max()) ++*counter;
  else counter.reset();
}

}  // namespace

std::vector<DiffLine> parseDiff(const QString& text) {
  std::vector<DiffLine> out;
  if (text.isEmpty()) return out;
  static const QRegularExpression hunk(QStringLiteral("^@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"));
  static const QRegularExpression header(QStringLiteral("^@@[^@]*@@ ?"));
  std::optional<qint64> oldNo, newNo;
  const QString valid = withoutLoneSurrogates(text);
  for (QStringView line : QStringView(valid).split(u'\n')) {
    DiffLine d;
    if (line.startsWith(u"@@")) {
      d.kind = DiffKind::hunk;
      const QRegularExpressionMatch m = hunk.match(line);
      if (m.hasMatch()) {
        oldNo = lineNumber(m.capturedView(1));
        newNo = lineNumber(m.capturedView(2));
      } else {
        oldNo.reset();
        newNo.reset();
      }
      if (line != u"@@") {
        const QRegularExpressionMatch h = header.match(line);
        d.text = (h.hasMatch() ? line.mid(h.capturedLength(0)) : line).toString();
      }
    } else if (line.startsWith(u'\\')) {
      d.kind = DiffKind::note;
      d.text = jsTrim(line.mid(1).toString());
    } else if (line.startsWith(u'+')) {
      d.kind = DiffKind::add;
      d.text = line.mid(1).toString();
      d.newNo = newNo;
      if (newNo) grow(newNo);
    } else if (line.startsWith(u'-')) {
      d.kind = DiffKind::del;
      d.text = line.mid(1).toString();
      d.oldNo = oldNo;
      if (oldNo) grow(oldNo);
    } else {
      d.kind = DiffKind::context;
      d.text = (line.startsWith(u' ') ? line.mid(1) : line).toString();
      d.oldNo = oldNo;
      d.newNo = newNo;
      if (oldNo) grow(oldNo);
      if (newNo) grow(newNo);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DiffLine> firstLines(const std::vector<DiffLine>& lines) {
  std::vector<DiffLine> out;
  int count = 0;
  for (const DiffLine& line : lines) {
    if (line.kind == DiffKind::hunk) continue;
    if (line.kind == DiffKind::note) {
      out.push_back(line);
      continue;
    }
    if (count >= 30) break;
    out.push_back(line);
    ++count;
  }
  return out;
}
