#include "reply_cards/compare.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "core/text_cut.h"

namespace reply_cards {

namespace {

std::optional<QString> text(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString s = jsTrim(jsonQString(*v));
  if (s.isEmpty()) return std::nullopt;
  return cutWithEllipsis(s, limit);
}

// A web link of at most 2,000 characters, refused whole when longer.
std::optional<QString> webUrl(const Json* v, bool needHost) {
  if (!v || !v->is_string()) return std::nullopt;
  const QString s = jsTrim(jsonQString(*v));
  if (s.isEmpty() || s.size() > 2000 || hasUnsafeUrlChars(s)) return std::nullopt;
  const QUrl u(s, QUrl::StrictMode);
  if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))) return std::nullopt;
  if (needHost && u.host().isEmpty()) return std::nullopt;
  return s;
}

std::optional<qint64> index(const Json& v, int n) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d >= n) return std::nullopt;
  return qint64(d);
}

std::vector<std::vector<QString>> lines(const Json* v, std::size_t n) {
  std::vector<std::vector<QString>> out(n);
  if (!v || !v->is_array()) return out;
  for (std::size_t i = 0; i < n && i < v->size(); ++i) {
    const Json& list = (*v)[i];
    if (!list.is_array()) continue;
    for (const Json& e : list) {
      if (out[i].size() >= 6) break;
      if (const auto s = text(&e, 120)) out[i].push_back(*s);
    }
  }
  return out;
}

std::optional<CompareRow> row(const Json& e, std::size_t n) {
  if (!e.is_object()) return std::nullopt;
  const auto label = text(jsonFind(e, "label"), 60);
  const Json* values = jsonFind(e, "values");
  if (!label || !values || !values->is_array() || values->empty()) return std::nullopt;
  CompareRow r{*label, {}};
  std::vector<std::optional<double>> numbers;
  for (std::size_t i = 0; i < n; ++i) {
    CompareCell c{QStringLiteral("—"), std::nullopt, false};
    std::optional<double> number;
    if (i < values->size()) {
      const Json& v = (*values)[i];
      if (v.is_boolean()) {
        c.text = v.get<bool>() ? QStringLiteral("да") : QStringLiteral("нет");
        c.yes = v.get<bool>();
      } else if (v.is_number()) {
        const double d = v.get<double>();
        if (std::isfinite(d)) {
          c.text = compareNumber(d);
          number = d;
        }
      } else if (v.is_string()) {
        QString s = jsTrim(jsonQString(v));
        if (!s.isEmpty()) {
          s = cutWithEllipsis(s, 80);
          c.text = s;
          number = numberIn(s);
        }
      }
    }
    r.cells.push_back(c);
    numbers.push_back(number);
  }
  const Json* best = jsonFind(e, "best");
  if (!best) return r;
  if (best->is_number()) {
    if (const auto i = index(*best, int(n))) r.cells[std::size_t(*i)].best = true;
  } else if (best->is_string()) {
    const QString word = jsTrim(jsonQString(*best)).toLower();
    if (word == QLatin1String("max") || word == QLatin1String("min")) {
      std::vector<double> have;
      for (const auto& x : numbers)
        if (x) have.push_back(*x);
      if (have.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(have.begin(), have.end());
        if (*lo != *hi) {
          const double want = word == QLatin1String("max") ? *hi : *lo;
          for (std::size_t i = 0; i < n; ++i)
            if (numbers[i] && *numbers[i] == want) r.cells[i].best = true;
        }
      }
    }
  } else if (best->is_array()) {
    for (const Json& x : *best)
      if (const auto i = index(x, int(n))) r.cells[std::size_t(*i)].best = true;
  }
  return r;
}

}  // namespace

std::optional<CompareOption> CompareOption::parse(const Json& v) {
  if (v.is_string()) {
    const auto name = text(&v, 60);
    if (!name) return std::nullopt;
    return CompareOption{*name, {}, {}, {}, {}};
  }
  if (!v.is_object()) return std::nullopt;
  const auto name = text(jsonFind(v, "name"), 60);
  if (!name) return std::nullopt;
  return CompareOption{*name, text(jsonFind(v, "note"), 80), webUrl(jsonFind(v, "image"), true),
                       webUrl(jsonFind(v, "url"), false), text(jsonFind(v, "badge"), 24)};
}

std::optional<CompareBlock> CompareBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  const Json* options = jsonFind(j, "options");
  if (!options || !options->is_array()) return std::nullopt;
  CompareBlock b;
  for (const Json& o : *options) {
    if (b.options.size() >= 4) break;
    if (auto opt = CompareOption::parse(o)) b.options.push_back(std::move(*opt));
  }
  if (b.options.size() < 2) return std::nullopt;
  const std::size_t n = b.options.size();
  if (const Json* rows = jsonFind(j, "rows"); rows && rows->is_array())
    for (const Json& e : *rows) {
      if (b.rows.size() >= 30) break;
      if (auto r = row(e, n)) b.rows.push_back(std::move(*r));
    }
  b.pros = lines(jsonFind(j, "pros"), n);
  b.cons = lines(jsonFind(j, "cons"), n);
  if (b.rows.empty() && !b.hasLines()) return std::nullopt;
  b.title = text(jsonFind(j, "title"), 120);
  b.verdict = text(jsonFind(j, "verdict"), 400);
  b.source = text(jsonFind(j, "source"), 120);
  return b;
}

bool CompareBlock::hasLines() const {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (!pros[i].empty() || !cons[i].empty()) return true;
  return false;
}

std::optional<double> numberIn(const QString& s) {
  static const QRegularExpression numRe(
      QStringLiteral("\\d{1,3}(?:[ \\x{a0}\\x{2009}\\x{202f}]\\d{3})+(?:[.,]\\d+)?|\\d+(?:[.,]\\d+)?"));
  static const QRegularExpression ascii(QStringLiteral("[^0-9]"));
  // ECMAScript's \d is ASCII only: matches holding other digits are passed over.
  for (auto it = numRe.globalMatch(s); it.hasNext();) {
    const auto m = it.next();
    QString digits = m.captured(0);
    bool plain = true;
    for (QChar c : digits)
      if (c.isDigit() && (c < u'0' || c > u'9')) plain = false;
    if (!plain) continue;
    digits.remove(QChar(u' ')).remove(QChar(0xA0)).remove(QChar(0x2009)).remove(QChar(0x202F)).replace(u',', u'.');
    bool ok = false;
    double d = digits.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    QString before = s.left(m.capturedStart(0));
    while (!before.isEmpty() && jsBlank(before.back())) before.chop(1);
    if (before.endsWith(u'-') || before.endsWith(QChar(0x2212))) d = -d;
    return d;
  }
  return std::nullopt;
}

QString compareNumber(double v) {
  QString s;
  if (v == std::floor(v) && std::abs(v) < 1e15) {
    s = QString::number(qint64(v));
  } else {
    s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (s.contains(u'e') || s.contains(u'E')) {
      if (std::abs(v) < 1e-6) {
        s = QString::number(v, 'f', 2);
      } else {
        s = QString::number(v, 'f', QLocale::FloatingPointShortest);
        if (!s.contains(u'.')) s += QStringLiteral(".0");
      }
    } else if (v == std::floor(v) && !s.contains(u'.')) {
      s += QStringLiteral(".0");
    }
  }
  const bool negative = s.startsWith(u'-');
  if (negative) s.remove(0, 1);
  const qsizetype dot = s.indexOf(u'.');
  const QString whole = dot < 0 ? s : s.left(dot);
  QString grouped;
  for (qsizetype i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QChar(0x2009);
    grouped += whole[i];
  }
  return (negative ? QStringLiteral("\u2212") : QString()) + grouped + (dot < 0 ? QString() : u',' + s.mid(dot + 1));
}

qreal compareLabelWidth(qreal w, qreal widestWord) {
  const qreal base = w >= 560 ? 150 : w >= 340 ? 104 : 92;
  const qreal measured = std::min(widestWord + 24, w * 0.4);
  return std::ceil(std::max(base, measured));
}

std::pair<qreal, bool> compareColumns(qreal w, qreal label, int n) {
  const qreal share = (w - label) / n;
  if (share >= (n == 2 ? 100 : 128)) return {share, false};
  return {std::clamp((w - label) / 1.65, 128.0, 150.0), true};
}

}  // namespace reply_cards
