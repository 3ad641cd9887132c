#include "reply/glued.h"

#include <QChar>
#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "core/js_text.h"
#include "reply/reply_slots.h"

namespace rich {

namespace {

// ---- Glued sentences -----------------------------------------------------------

bool isMark(QChar c) { return c == u'.' || c == u'!' || c == u'?' || c == QChar(0x2026); }
bool isCyrCapital(QChar c) { return (c >= QChar(0x410) && c <= QChar(0x42F)) || c == QChar(0x401); }
bool isCyrSmall(QChar c) { return (c >= QChar(0x430) && c <= QChar(0x44F)) || c == QChar(0x451); }
bool isLatinCapital(QChar c) { return c >= u'A' && c <= u'Z'; }
bool isLatinSmall(QChar c) { return c >= u'a' && c <= u'z'; }

const QRegularExpression& gluedFence() {
  static const QRegularExpression re(QStringLiteral("^[%1]{0,3}(?:```|~~~)").arg(jsSpaceClass()));
  return re;
}

const QRegularExpression& kept() {
  static const QRegularExpression re(
      QStringLiteral("`[^`\\n]*`|https?://[^%1]+|\\]\\([^)\\n]*\\)|<[^>\\n]*>").arg(jsSpaceClass()));
  return re;
}

const QRegularExpression& quotePrefix() {
  static const QRegularExpression re(QStringLiteral("^[%1]*(?:>[%1]?)+").arg(jsSpaceClass()));
  return re;
}

// The code point that ends just before `at`, and where it starts.
char32_t codePointBefore(const QString& s, qsizetype at, qsizetype* start) {
  const QChar c = s.at(at - 1);
  if (c.isLowSurrogate() && at >= 2 && s.at(at - 2).isHighSurrogate()) {
    *start = at - 2;
    return QChar::surrogateToUcs4(s.at(at - 2), c);
  }
  *start = at - 1;
  return c.unicode();
}

bool isLetterOrNumber(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}
bool isNumber(char32_t cp) {
  const auto cat = QChar::category(cp);
  return cat == QChar::Number_DecimalDigit || cat == QChar::Number_Letter || cat == QChar::Number_Other;
}

// The look-behind of a glued join, scanned backwards from the start of the
// mark run: a number, ")", "»", '"', "*" or a backtick; or a run of three or
// more lower-case letters at the line start or after a character that is
// neither a letter, a digit nor a full stop. The pattern form has no bound
// on its look-behind, which the bundled PCRE2 refuses.
bool gluedBehind(const QString& line, qsizetype at) {
  if (at == 0) return false;
  qsizetype start = 0;
  const char32_t last = codePointBefore(line, at, &start);
  if (isNumber(last) || last == U')' || last == U'\u00BB' || last == U'"' || last == U'*' || last == U'`')
    return true;
  int letters = 0;
  qsizetype pos = at;
  while (pos > 0) {
    const char32_t cp = codePointBefore(line, pos, &start);
    if (QChar::category(cp) != QChar::Letter_Lowercase) break;
    ++letters;
    pos = start;
  }
  if (letters < 3) return false;
  if (pos == 0) return true;
  const char32_t before = codePointBefore(line, pos, &start);
  return !isLetterOrNumber(before) && before != U'.';
}

// The look-ahead of a glued join at `at`: up to two "*", then a Cyrillic
// capital and small letter, or a Latin capital and two small letters.
bool gluedAhead(const QString& line, qsizetype at) {
  const qsizetype n = line.size();
  qsizetype p = at;
  for (int stars = 0; stars < 2 && p < n && line.at(p) == u'*'; ++stars) ++p;
  if (p + 1 < n && isCyrCapital(line.at(p)) && isCyrSmall(line.at(p + 1))) return true;
  return p + 2 < n && isLatinCapital(line.at(p)) && isLatinSmall(line.at(p + 1)) && isLatinSmall(line.at(p + 2));
}

struct Join {
  qsizetype start;
  qsizetype end;
};

// Every glued join of a line, left to right: a whole run of marks whose
// look-behind and look-ahead both hold.
std::vector<Join> gluedJoins(const QString& line) {
  std::vector<Join> out;
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n) {
    if (!isMark(line.at(i))) {
      ++i;
      continue;
    }
    qsizetype j = i;
    while (j < n && isMark(line.at(j))) ++j;
    // A mark inside a run never follows a letter, so only whole runs match.
    if (gluedBehind(line, i) && gluedAhead(line, j)) out.push_back({i, j});
    i = j;
  }
  return out;
}

}  // namespace

namespace glued_detail {

std::vector<std::pair<qsizetype, qsizetype>> joins(const QString& line) {
  std::vector<std::pair<qsizetype, qsizetype>> out;
  for (const Join& j : gluedJoins(line)) out.emplace_back(j.start, j.end);
  return out;
}

bool mayHaveGluedSentence(const QString& line) {
  const qsizetype n = line.size();
  qsizetype i = 1;
  while (i < n - 2) {
    if (!isMark(line.at(i))) {
      ++i;
      continue;
    }
    qsizetype j = i;
    while (j < n && isMark(line.at(j))) ++j;
    qsizetype p = j;
    for (int stars = 0; stars < 2 && p < n && line.at(p) == u'*'; ++stars) ++p;
    if (p >= n) return false;
    const QChar c = line.at(p);
    if (isLatinCapital(c) || isCyrCapital(c)) return true;
    i = j;
  }
  return false;
}

QString splitLine(const QString& line) {
  if (!mayHaveGluedSentence(line)) return line;
  const std::vector<Join> joins = gluedJoins(line);
  if (joins.empty()) return line;
  const QString safe = withoutLoneSurrogates(line);
  std::vector<Join> keptRanges;
  for (auto it = kept().globalMatch(safe); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    keptRanges.push_back({m.capturedStart(), m.capturedEnd()});
  }
  QString brk = QStringLiteral("\n\n");
  if (const QRegularExpressionMatch q = quotePrefix().match(safe); q.hasMatch()) {
    const QString prefix = line.left(q.capturedLength());
    QStringView bare(prefix);
    while (!bare.isEmpty() && jsBlank(bare.back())) bare.chop(1);
    brk = u'\n' + bare.toString() + u'\n' + prefix;
  }
  QString out;
  qsizetype from = 0;
  for (const Join& join : joins) {
    bool overlaps = false;
    for (const Join& k : keptRanges)
      if (join.start < k.end && k.start < join.end) {
        overlaps = true;
        break;
      }
    if (overlaps) continue;
    out += QStringView(line).sliced(from, join.end - from);
    out += brk;
    from = join.end;
  }
  if (from == 0) return line;
  out += QStringView(line).sliced(from);
  return out;
}

}  // namespace glued_detail

QString gluedTextTransform(const QString& text) {
  if (text.size() < 6) return text;
  QStringList lines = text.split(u'\n');
  bool inFence = false;
  bool changed = false;
  for (QString& line : lines) {
    if (gluedFence().match(withoutLoneSurrogates(line)).hasMatch()) {
      inFence = !inFence;
      continue;
    }
    if (inFence) continue;
    qsizetype first = 0;
    while (first < line.size() && jsBlank(line.at(first))) ++first;
    if (first < line.size() && line.at(first) == u'|') continue;
    if (line.startsWith(QStringLiteral("    ")) || line.startsWith(u'\t')) continue;
    QString split = glued_detail::splitLine(line);
    if (split.constData() != line.constData()) {
      line = std::move(split);
      changed = true;
    }
  }
  return changed ? lines.join(u'\n') : text;
}

// ---- Picture runs ----------------------------------------------------------------

namespace {

const QString& imgBody() {
  static const QString body =
      QStringLiteral("!\\[([^\\]\\n]*)\\]\\((https?://[^%1)]+)(?:[%1]*\"[^\"\\n]*\")?\\)").arg(jsSpaceClass());
  return body;
}
const QRegularExpression& img() {
  static const QRegularExpression re(imgBody());
  return re;
}
const QRegularExpression& onlyImages() {
  static const QRegularExpression re(QStringLiteral("^[%1]*(?:%2[%1]*)+$").arg(jsSpaceClass(), imgBody()));
  return re;
}
const QRegularExpression& pictureFence() {
  static const QRegularExpression re(QStringLiteral("^[%1]{0,3}(```|~~~)").arg(jsSpaceClass()));
  return re;
}

bool blank(const QString& line) { return jsTrimmed(line).isEmpty(); }

QString jsonText(const QString& s) {
  QString out = QStringLiteral("\"");
  for (const QChar c : s) {
    if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar(u'0'));
    } else {
      out += c;
    }
  }
  return out + u'"';
}

}  // namespace

QString groupWebImages(const QString& text) {
  if (!text.contains(QStringLiteral("!["))) return text;
  const QStringList lines = text.split(u'\n');
  std::vector<QString> safe;
  safe.reserve(lines.size());
  for (const QString& line : lines) safe.push_back(withoutLoneSurrogates(line));
  QStringList out;
  bool changed = false;
  QString open;
  const qsizetype n = lines.size();
  qsizetype i = 0;
  while (i < n) {
    const QString& line = lines.at(i);
    if (const QRegularExpressionMatch f = pictureFence().match(safe[i]); f.hasMatch()) {
      const QString marker = f.captured(1);
      if (open.isEmpty())
        open = marker;
      else if (open == marker)
        open.clear();
      out << line;
      ++i;
      continue;
    }
    if (open.isEmpty() && onlyImages().match(safe[i]).hasMatch()) {
      QStringList urls;
      qsizetype last = i;
      for (qsizetype k = i; k < n; ++k) {
        if (onlyImages().match(safe[k]).hasMatch()) {
          for (auto it = img().globalMatch(safe[k]); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            urls << lines.at(k).mid(m.capturedStart(2), m.capturedLength(2));
          }
          last = k;
        } else if (!blank(lines.at(k))) {
          break;
        }
      }
      if (urls.size() >= 2) {
        if (!out.isEmpty() && !blank(out.back())) out << QString();
        QString body = QStringLiteral("{\"images\":[");
        for (qsizetype u = 0; u < urls.size() && u < 20; ++u) {
          if (u) body += u',';
          body += QStringLiteral("{\"url\":") + jsonText(urls.at(u)) + u'}';
        }
        body += QStringLiteral("]}");
        out << QStringLiteral("```velmora-gallery") << body << QStringLiteral("```");
        if (last + 1 < n && !blank(lines.at(last + 1))) out << QString();
        changed = true;
      } else {
        for (qsizetype k = i; k <= last; ++k) out << lines.at(k);
      }
      i = last + 1;
      continue;
    }
    out << line;
    ++i;
  }
  return changed ? out.join(u'\n') : text;
}

}  // namespace rich
