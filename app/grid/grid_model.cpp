#include "grid/grid_model.h"

#include "core/exact_decimal.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "core/js_text.h"

namespace grid {

namespace {

// JavaScript's case-insensitive match of a word, spelled as classes: no
// Unicode case folding (PCRE2's would also take "ſ" for "s").
QString ci(const QString& word) {
  QString out;
  for (QChar c : word) {
    const QString lower = QString(c).toLower(), upper = QString(c).toUpper();
    if (lower == upper) out += QRegularExpression::escape(QString(c));
    else out += u'[' + lower + upper + u']';
  }
  return out;
}

QString space() { return u'[' + jsSpaceClass() + u']'; }

const QRegularExpression& durationRe() {
  static const QRegularExpression re([] {
    const QString s = space() + u'*';
    const QString hours = QStringLiteral("(?:%1(?:%2|%3)?|%4|%5|%6)")
                              .arg(ci(u"час"_qs), ci(u"а"_qs), ci(u"ов"_qs), ci(u"h"_qs), ci(u"hr"_qs), ci(u"hrs"_qs));
    const QString hoursWord = QStringLiteral("(?:%1|%2)").arg(ci(u"ч"_qs), hours);
    const QString minWord = QStringLiteral("%1(?:%2|%3|%4)?").arg(ci(u"мин"_qs), ci(u"ута"_qs), ci(u"уты"_qs), ci(u"ут"_qs));
    const QString after = QStringLiteral("(?:%1|%2|%3|%4)").arg(minWord, ci(u"min"_qs), ci(u"mins"_qs), ci(u"m"_qs));
    const QString alone = QStringLiteral("(?:%1|%2|%3)").arg(minWord, ci(u"min"_qs), ci(u"mins"_qs));
    return QStringLiteral("^(?:(\\d{1,4})%1%2\\.?%1(?:(\\d{1,2})%1%3\\.?)?|(\\d{1,4})%1%4\\.?)$")
        .arg(s, hoursWord, after, alone);
  }());
  return re;
}

bool fullDouble(const QString& s, double* out) {
  const QByteArray bytes = s.toLatin1();
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, *out);
  return end == last && ec == std::errc();
}

// Days from 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + qint64(doe) - 719468;
}

int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

QString nbsp() { return QString(QChar(0x00A0)); }

}  // namespace

QString gridNorm(const QString& text) { return text.toLower().replace(u'ё', u'е'); }

bool gridBlank(const QString& text) {
  const QStringView t = jsTrimmed(text);
  return t.isEmpty() || t == u"—" || t == u"–" || t == u"-" || t == u"−";
}

namespace {

// A character of _spaces: JavaScript's \s and U+00A0, U+202F, U+2009.
bool spaceChar(char16_t c) {
  switch (c) {
    case u'\t': case u'\n': case 0x0b: case u'\f': case u'\r': case u' ': case 0x00a0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000: case 0xfeff:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

// A character that can start a money sign or word (see withoutMoney).
bool moneyStart(char16_t c) {
  return QStringView(u"¥￥$€£₽₴₸рРrRcCuUeE").contains(QChar(c));
}

// A character that can stand in a number cell: digits, marks, signs,
// spaces, and the letters and signs of money.
bool numberChar(char16_t c) {
  if ((c >= u'0' && c <= u'9') || spaceChar(c)) return true;
  return QStringView(u".,+-−–%¥￥$€£₽₴₸рРуУбБrRuUbBcCnNyYsSdDeE").contains(QChar(c));
}

// Whether `word` (ASCII or Cyrillic lower case) stands at `at`, in either case.
bool wordAt(QStringView s, qsizetype at, QStringView word) {
  if (s.size() - at < word.size()) return false;
  for (qsizetype i = 0; i < word.size(); ++i) {
    const QChar c = s[at + i], w = word[i];
    if (c != w && c != w.toUpper()) return false;
  }
  return true;
}

// The text with its money signs and words taken out, left to right: a
// sign, "руб" with an optional ".", "р.", then "rub", "cny", "usd", "eur",
// the words in either case.
QString withoutMoney(const QString& s) {
  QString out;
  out.reserve(s.size());
  qsizetype i = 0;
  while (i < s.size()) {
    qsizetype len = 0;
    if (QStringView(u"¥￥$€£₽₴₸").contains(s[i])) len = 1;
    else if (wordAt(s, i, u"руб")) len = i + 3 < s.size() && s[i + 3] == u'.' ? 4 : 3;
    else if (wordAt(s, i, u"р") && i + 1 < s.size() && s[i + 1] == u'.') len = 2;
    else if (wordAt(s, i, u"rub") || wordAt(s, i, u"cny") || wordAt(s, i, u"usd") || wordAt(s, i, u"eur")) len = 3;
    if (len == 0) out += s[i++];
    else i += len;
  }
  return out;
}

bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// An optional sign, a digit, then digits, dots and commas.
bool numberShaped(QStringView s) {
  qsizetype i = !s.isEmpty() && (s[0] == u'+' || s[0] == u'-') ? 1 : 0;
  if (i >= s.size() || !asciiDigit(s[i])) return false;
  for (++i; i < s.size(); ++i)
    if (!asciiDigit(s[i]) && s[i] != u'.' && s[i] != u',') return false;
  return true;
}

// The value of 1 to `most` ASCII digits from `at`, moving `at` past them;
// -1 when none.
int digitsAt(QStringView s, qsizetype& at, int most) {
  int v = 0, n = 0;
  while (at < s.size() && n < most && asciiDigit(s[at])) v = v * 10 + (s[at++].unicode() - u'0'), ++n;
  return n == 0 ? -1 : v;
}

// A date's year, month and day as written.
struct Ymd {
  int year, month, day;
};

// Y-M-D: four digits, "-", one or two, "-", one or two.
std::optional<Ymd> ymdForm(QStringView t) {
  qsizetype at = 0;
  const int y = digitsAt(t, at, 4);
  if (at != 4 || at >= t.size() || t[at++] != u'-') return std::nullopt;
  const int m = digitsAt(t, at, 2);
  if (m < 0 || at >= t.size() || t[at++] != u'-') return std::nullopt;
  const int d = digitsAt(t, at, 2);
  if (d < 0 || at != t.size()) return std::nullopt;
  return Ymd{y, m, d};
}

// D.M.Y: one or two digits, ".", one or two, ".", four.
std::optional<Ymd> dmyForm(QStringView t) {
  qsizetype at = 0;
  const int d = digitsAt(t, at, 2);
  if (d < 0 || at >= t.size() || t[at++] != u'.') return std::nullopt;
  const int m = digitsAt(t, at, 2);
  if (m < 0 || at >= t.size() || t[at++] != u'.') return std::nullopt;
  const qsizetype yearAt = at;
  const int y = digitsAt(t, at, 4);
  if (at - yearAt != 4 || at != t.size()) return std::nullopt;
  return Ymd{y, m, d};
}

}  // namespace

QString gridNumberCore(const QString& text) {
  // Spaces out, dashes as "-", a final "%" off; money is looked for only
  // when a character could start it.
  QString s;
  s.reserve(text.size());
  bool money = false;
  for (QChar c : withoutLoneSurrogates(text)) {
    const char16_t u = c.unicode();
    if (spaceChar(u)) continue;
    if (u == 0x2212 || u == 0x2013) c = u'-';
    money = money || moneyStart(u);
    s += c;
  }
  if (s.endsWith(u'%')) s.chop(1);
  if (money) s = withoutMoney(s);
  return s;
}

// Whether a trimmed text could be a D.M.Y or Y-M-D date at all: 8 to 10
// characters from a digit to a digit.
bool dateShaped(QStringView t) {
  return t.size() >= 8 && t.size() <= 10 && t.front().isDigit() && t.back().isDigit() && t.front().unicode() < 128 &&
         t.back().unicode() < 128;
}

namespace {

// parseGridNumber, with the cell's number core (gridNumberCore) when it
// got that far.
std::optional<double> readNumber(const QString& text, QString* coreOut) {
  if (text.isEmpty() || text.size() > 40) return std::nullopt;
  // A character no number cell holds: none, without running the patterns.
  for (QChar c : text)
    if (!numberChar(c.unicode())) return std::nullopt;
  const QString clean = withoutLoneSurrogates(text);
  const QStringView trimmed = jsTrimmed(clean);
  if (dateShaped(trimmed) && dmyForm(trimmed)) return std::nullopt;
  QString s = gridNumberCore(clean);
  if (coreOut) *coreOut = s;
  if (!numberShaped(s) || s.endsWith(u'.') || s.endsWith(u',')) return std::nullopt;
  const bool dots = s.contains(u'.'), commas = s.contains(u',');
  if (dots && commas) {
    if (s.lastIndexOf(u'.') < s.lastIndexOf(u',')) {
      s.remove(u'.');
      s.replace(u',', u'.');
    } else {
      s.remove(u',');
    }
  } else if (commas) {
    if (s.count(u',') == 1) {
      s.replace(u',', u'.');
    } else {
      static const QRegularExpression groups(QStringLiteral("^[+-]?\\d{1,3}(,\\d{3})+$"));
      if (!groups.match(s).hasMatch()) return std::nullopt;
      s.remove(u',');
    }
  } else if (dots && s.count(u'.') > 1) {
    static const QRegularExpression groups(QStringLiteral("^[+-]?\\d{1,3}(\\.\\d{3})+$"));
    if (!groups.match(s).hasMatch()) return std::nullopt;
    s.remove(u'.');
  }
  double v = 0;
  if (!fullDouble(s, &v)) return std::nullopt;
  return v;
}

// A group of three digits between two marks.
bool thousandsGroup(QStringView s) {
  auto mark = [](QChar c) { return c == u'.' || c == u','; };
  for (qsizetype i = 0; i + 4 < s.size(); ++i)
    if (mark(s[i]) && asciiDigit(s[i + 1]) && asciiDigit(s[i + 2]) && asciiDigit(s[i + 3]) && mark(s[i + 4]))
      return true;
  return false;
}

// The first currency sign of a text; none without one.
QChar currencyOf(QStringView s) {
  for (QChar c : s)
    if (QStringView(u"¥￥$€£₽").contains(c)) return c;
  return {};
}

}  // namespace

std::optional<double> parseGridNumber(const QString& text) { return readNumber(text, nullptr); }

std::optional<double> parseGridDate(const QString& text) {
  if (!dateShaped(jsTrimmed(text))) return std::nullopt;
  // Dates are ASCII digits and marks: a lone surrogate never makes one.
  const QStringView t = jsTrimmed(text);
  auto form = ymdForm(t);
  if (!form) form = dmyForm(t);
  if (!form) return std::nullopt;
  const auto [year, month, day] = *form;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return std::nullopt;
  return double(daysFromCivil(year, unsigned(month), unsigned(day)));
}

std::optional<double> parseGridDuration(const QString& text) {
  QString t = jsTrimmed(withoutLoneSurrogates(text)).toString();
  // Every form starts with a digit.
  if (t.isEmpty() || t.front() < u'0' || t.front() > u'9') return std::nullopt;
  // And holds an hour or minute word.
  if (!std::any_of(t.cbegin(), t.cend(), [](QChar c) { return QStringView(u"чЧhHмМmM").contains(c); }))
    return std::nullopt;
  for (QChar& c : t)
    if (c == QChar(0x00a0) || c == QChar(0x202f) || c == QChar(0x2009)) c = u' ';
  if (t.isEmpty() || t.size() > 24) return std::nullopt;
  const auto m = durationRe().match(t);
  if (!m.hasMatch()) return std::nullopt;
  if (m.capturedLength(3) > 0) return m.captured(3).toDouble();
  return m.captured(1).toDouble() * 60 + (m.capturedLength(2) > 0 ? m.captured(2).toDouble() : 0);
}

QString jsToFixed(double x, int digits) {
  if (std::isnan(x)) return QStringLiteral("NaN");
  if (std::isinf(x)) return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  digits = std::clamp(digits, 0, 10);
  const double a = std::fabs(x);
  if (a >= 1e21) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    return QString::fromLatin1(buf, int(r.ptr - buf));  // "1e+21", as JavaScript
  }
  // Below 1e21 the exact path always holds the digits.
  QString d = exactScaledDigits(a, digits).value_or(QStringLiteral("0"));
  if (d.size() <= digits) d = QString(digits - d.size() + 1, u'0') + d;
  QString out = digits == 0 ? d : d.left(d.size() - digits) + u'.' + d.right(digits);
  if (x < 0) out.prepend(u'-');
  return out;
}

GridModel::GridModel(const std::vector<QStringList>& rows) {
  for (const QStringList& r : rows) _columnCount = std::max(_columnCount, int(r.size()));
  _header = pad(rows.empty() ? QStringList() : rows.front());
  for (std::size_t i = 1; i < rows.size(); ++i) _body.push_back(pad(rows[i]));
  const std::size_t n = _body.size();
  _values.assign(n, std::vector<std::optional<double>>(std::size_t(_columnCount)));
  for (int c = 0; c < _columnCount; ++c) {
    std::vector<GridKind> kinds(n, GridKind::text);
    int filled = 0, dates = 0, durations = 0, numbers = 0, percents = 0, candidate = 0;
    std::map<QString, int> tally;
    for (std::size_t r = 0; r < n; ++r) {
      const QString& cell = _body[r][c];
      if (gridBlank(cell)) continue;
      ++filled;
      if (const auto d = parseGridDate(cell)) {
        _values[r][std::size_t(c)] = d, kinds[r] = GridKind::date, ++dates;
        continue;
      }
      if (const auto d = parseGridDuration(cell)) {
        _values[r][std::size_t(c)] = d, kinds[r] = GridKind::duration, ++durations;
        continue;
      }
      QString core;
      const auto v = readNumber(cell, &core);
      if (!v) continue;
      _values[r][std::size_t(c)] = v, kinds[r] = GridKind::number, ++numbers;
      if (jsTrimmed(cell).endsWith(u'%')) ++percents;
      if (const QChar sign = currencyOf(cell); !sign.isNull()) ++tally[QString(sign)];
      const qsizetype mark = std::max(core.lastIndexOf(u'.'), core.lastIndexOf(u','));
      if (mark >= 0) {
        const int k = int(core.size() - mark - 1);
        if (!(k == 3 && thousandsGroup(core))) candidate = std::max(candidate, k);
      }
    }
    const double t = 0.6 * filled;
    GridCol col;
    if (filled > 0 && dates >= t) {
      col.kind = GridKind::date;
    } else if (filled > 0 && durations >= t) {
      col.kind = GridKind::duration;
    } else if (filled > 0 && numbers >= t) {
      col.kind = GridKind::number;
      col.percent = percents >= 0.6 * numbers;
      for (const auto& [sign, count] : tally) {
        if (count < 0.6 * numbers) continue;
        if (sign == u"₽") col.suffix = QStringLiteral(" ₽");
        else col.prefix = sign;
      }
      col.decimals = std::min(candidate, 2);
    }
    for (std::size_t r = 0; r < n; ++r)
      if (kinds[r] != col.kind) _values[r][std::size_t(c)].reset();
    _columns.push_back(col);
  }
}

QStringList GridModel::pad(const QStringList& row) const {
  QStringList out = row.mid(0, _columnCount);
  while (out.size() < _columnCount) out << QString();
  return out;
}

bool GridModel::hasNumbers() const {
  return std::any_of(_columns.begin(), _columns.end(), [](const GridCol& c) { return c.kind == GridKind::number; });
}

std::vector<int> GridModel::visible(const QString& query, std::optional<int> sort, bool asc) const {
  const QString q = gridNorm(jsTrim(query));
  std::vector<int> out;
  out.reserve(_body.size());
  if (!q.isEmpty() && _hay.isEmpty()) {
    // Made at the first search: a grid opens without it.
    _hay.reserve(qsizetype(_body.size()));
    for (const QStringList& row : _body) _hay << gridNorm(row.join(QChar(0x0001)));
  }
  for (int i = 0; i < int(_body.size()); ++i)
    if (q.isEmpty() || _hay[i].contains(q)) out.push_back(i);
  if (!sort || *sort < 0 || *sort >= _columnCount) return out;
  const int c = *sort;
  if (_columns[std::size_t(c)].kind == GridKind::text) {
    auto it = _textKeys.find(c);
    if (it == _textKeys.end()) {
      QStringList keys;
      for (const QStringList& row : _body) keys << gridNorm(jsTrim(row[c]));
      it = _textKeys.insert(c, keys);
    }
    const QStringList& keys = *it;
    std::vector<char> blank(_body.size());
    for (std::size_t i = 0; i < _body.size(); ++i) blank[i] = gridBlank(keys[qsizetype(i)]);
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
      if (blank[std::size_t(a)] || blank[std::size_t(b)]) return !blank[std::size_t(a)] && blank[std::size_t(b)];
      const int cmp = QStringView(keys[a]).compare(QStringView(keys[b]));
      return asc ? cmp < 0 : cmp > 0;
    });
    return out;
  }
  std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
    const auto& va = _values[std::size_t(a)][std::size_t(c)];
    const auto& vb = _values[std::size_t(b)][std::size_t(c)];
    if (!va || !vb) return va.has_value() && !vb.has_value();
    return asc ? *va < *vb : *va > *vb;
  });
  return out;
}

std::optional<double> GridModel::total(const std::vector<int>& rows, int col, bool average) const {
  if (col < 0 || col >= _columnCount) return std::nullopt;
  double sum = 0;
  int count = 0;
  for (int r : rows) {
    if (r < 0 || r >= int(_body.size())) continue;
    if (const auto& v = _values[std::size_t(r)][std::size_t(col)]) sum += *v, ++count;
  }
  if (count == 0) return std::nullopt;
  return average ? sum / count : sum;
}

QString GridModel::format(int col, double x) const {
  const GridCol c = col >= 0 && col < _columnCount ? _columns[std::size_t(col)] : GridCol();
  int d = c.decimals;
  if (d == 0 && std::isfinite(x) && x != std::trunc(x)) d = 2;
  const QString fixed = jsToFixed(std::fabs(x), d);
  const qsizetype dot = fixed.indexOf(u'.');
  QString whole = dot < 0 ? fixed : fixed.left(dot);
  static const QRegularExpression groups(QStringLiteral("\\B(?=(\\d{3})+(?!\\d))"));
  whole.replace(groups, nbsp());
  QString digits = dot < 0 ? whole : whole + u',' + fixed.mid(dot + 1);
  bool ok = false;
  const double back = fixed.toDouble(&ok);
  const QString sign = x < 0 && ok && back != 0 ? QString(QChar(0x2212)) : QString();
  return sign + c.prefix + digits + (c.percent ? QStringLiteral("%") : c.suffix);
}

rich::ReplyTable GridModel::exportRows(const std::vector<int>& rows) const {
  rich::ReplyTable t;
  t.rows.reserve(rows.size() + 1);
  t.rows.push_back(_header);
  for (int r : rows)
    if (r >= 0 && r < int(_body.size())) t.rows.push_back(_body[std::size_t(r)]);
  return t;
}

}  // namespace grid
