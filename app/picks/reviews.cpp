#include "picks/reviews.h"

#include <algorithm>
#include <cmath>

#include "core/js_text.h"
#include "core/json.h"
#include "core/ru_plural.h"
#include "core/text_cut.h"
#include "picks/products.h"

namespace picks {

namespace {

constexpr int kMaxItems = 6, kMaxQuotes = 3;
constexpr double kMaxCount = 1e12;

std::optional<QString> cutText(const Json* v, int limit) {
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsTrim(jsonQString(*v));
  if (t.isEmpty()) return std::nullopt;
  t = cutWithEllipsis(t, limit);
  return t;
}

std::vector<QString> list(const Json* v) {
  std::vector<QString> out;
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v) {
    if (const auto t = cutText(&item, 100)) out.push_back(*t);
    if (int(out.size()) >= kMaxItems) break;
  }
  return out;
}

}  // namespace

std::optional<ReviewsBlock> ReviewsBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  ReviewsBlock b;
  b.pros = list(jsonFind(j, "pros"));
  b.cons = list(jsonFind(j, "cons"));
  if (b.pros.empty() && b.cons.empty()) return std::nullopt;
  if (const Json* quotes = jsonFind(j, "quotes"); quotes && quotes->is_array()) {
    for (const Json& q : *quotes) {
      std::optional<QString> text, source;
      if (q.is_object()) {
        text = cutText(jsonFind(q, "text"), 240);
        source = cutText(jsonFind(q, "source"), 30);
      } else if (q.is_string()) {
        text = cutText(&q, 240);
      }
      if (text) b.quotes.push_back({*text, source});
      if (int(b.quotes.size()) >= kMaxQuotes) break;
    }
  }
  b.title = cutText(jsonFind(j, "title"), 120);
  if (const Json* r = jsonFind(j, "rating"); r && r->is_number() && std::isfinite(r->get<double>()))
    b.rating = std::clamp(r->get<double>(), 0.0, 5.0);
  if (const Json* c = jsonFind(j, "count"); c && c->is_number()) {
    const double d = c->get<double>();
    if (std::isfinite(d) && d >= 0 && d < kMaxCount) b.count = qint64(std::floor(d));
  }
  b.source = cutText(jsonFind(j, "source"), 30);
  return b;
}

QString reviewsCount(qint64 n) {
  return formatNumber(double(n)) + QLatin1Char(' ') +
         ruPlural(n, QStringLiteral("отзыв"), QStringLiteral("отзыва"), QStringLiteral("отзывов"));
}

}  // namespace picks
