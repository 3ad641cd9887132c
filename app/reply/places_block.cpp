#include "reply/places_block.h"

#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/js_text.h"
#include "core/text_cut.h"

namespace rich {

namespace {

// A trimmed string, cut to `limit` with "…" at its end; none for anything else or empty.
std::optional<QString> textOf(const Json& obj, const char* key, int limit) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsTrim(QString::fromStdString(v->get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  t = cutWithEllipsis(t, limit);
  return t;
}

// An http or https address with a host. One longer than 2000 characters is
// dropped, never cut: a cut one would open somewhere else.
std::optional<QString> webText(const QString& text) {
  const QString t = jsTrim(text);
  if (t.isEmpty() || t.size() > 2000) return std::nullopt;
  const QUrl url(t, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) return std::nullopt;
  return t;
}

std::optional<QString> webOf(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return webText(QString::fromStdString(v->get<std::string>()));
}

std::optional<double> numberOf(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

QStringList strsOf(const Json& obj, const char* key, int maxItems, int maxLength) {
  QStringList out;
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v) {
    if (out.size() >= maxItems) break;
    if (!item.is_string()) continue;
    const Json one{{"v", item}};
    if (auto t = textOf(one, "v", maxLength)) out << *t;
  }
  return out;
}

std::vector<RichLink> linksOf(const Json& obj, const char* key, std::size_t maxCount) {
  std::vector<RichLink> out;
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v) {
    if (out.size() >= maxCount) break;
    if (!item.is_object()) continue;
    auto url = webOf(item, "url");
    if (!url) continue;
    QString label = textOf(item, "label", 30).value_or(QString());
    if (label.isEmpty()) {
      label = QUrl(*url).host();
      if (label.startsWith(QStringLiteral("www."))) label = label.mid(4);
    }
    out.push_back({label, *url});
  }
  return out;
}

std::vector<std::pair<QString, double>> scoresOf(const Json& obj) {
  std::vector<std::pair<QString, double>> out;
  const Json* v = jsonFind(obj, "scores");
  if (!v || !v->is_object()) return out;
  for (const char* k : {"taste", "env", "service"})
    if (auto n = numberOf(*v, k)) out.push_back({QString::fromLatin1(k), std::clamp(*n, 0.0, 10.0)});
  return out;
}

void put(Json& out, const char* key, const std::optional<QString>& v) {
  if (v) out[key] = v->toStdString();
}

void putList(Json& out, const char* key, const QStringList& list) {
  if (list.isEmpty()) return;
  Json a = Json::array();
  for (const QString& s : list) a.push_back(s.toStdString());
  out[key] = std::move(a);
}

void putLinks(Json& out, const char* key, const std::vector<RichLink>& links) {
  if (links.empty()) return;
  Json a = Json::array();
  for (const RichLink& l : links) a.push_back(l.toJson());
  out[key] = std::move(a);
}

}  // namespace

Json RichLink::toJson() const { return Json{{"label", label.toStdString()}, {"url", url.toStdString()}}; }

std::optional<RichPlace> RichPlace::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  RichPlace p;
  auto name = textOf(value, "name", 120);
  if (!name) return std::nullopt;
  p.name = *name;
  const auto lat = numberOf(value, "lat"), lon = numberOf(value, "lon");
  if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180) {
    p.lat = lat;
    p.lon = lon;
  }
  p.address = textOf(value, "address", 200);
  p.city = textOf(value, "city", 80);
  p.note = textOf(value, "note", 400);
  p.photo = webOf(value, "photo");
  p.price = textOf(value, "price", 40);
  p.hours = textOf(value, "hours", 120);
  p.url = webOf(value, "url");
  p.phone = textOf(value, "phone", 40);
  if (auto r = numberOf(value, "rating")) p.rating = std::clamp(*r, 0.0, 5.0);
  static const QStringList kinds{QStringLiteral("hotel"), QStringLiteral("food"), QStringLiteral("sight"),
                                 QStringLiteral("shop"), QStringLiteral("transport"), QStringLiteral("other")};
  if (const Json* k = jsonFind(value, "kind"); k && k->is_string() && kinds.contains(jsonQString(*k))) p.kind = jsonQString(*k);
  p.category = textOf(value, "category", 40);
  p.district = textOf(value, "district", 40);
  p.reviewSummary = textOf(value, "review_summary", 300);
  p.source = textOf(value, "source", 30);
  if (auto n = numberOf(value, "reviews"); n && *n >= 0 && *n < 1e9) p.reviews = qint64(std::round(*n));
  p.scores = scoresOf(value);
  p.deals = strsOf(value, "deals", 3, 60);
  p.tags = strsOf(value, "tags", 6, 20);
  p.amenities = strsOf(value, "amenities", 8, 24);
  p.links = linksOf(value, "links", 4);
  p.booking = linksOf(value, "booking", 3);
  if (auto n = numberOf(value, "stars"); n && *n >= 1) p.stars = int(std::min(5.0, std::round(*n)));
  p.priceNight = textOf(value, "price_night", 30);
  p.checkin = textOf(value, "checkin", 10);
  p.checkout = textOf(value, "checkout", 10);
  p.nameLocal = textOf(value, "name_local", 120);
  p.addressLocal = textOf(value, "address_local", 200);
  p.time = textOf(value, "time", 24);
  return p;
}

Json RichPlace::toJson() const {
  Json out = Json::object();
  out["name"] = name.toStdString();
  if (lat && lon) {
    out["lat"] = *lat;
    out["lon"] = *lon;
  }
  put(out, "address", address);
  put(out, "city", city);
  put(out, "note", note);
  put(out, "photo", photo);
  if (rating) out["rating"] = *rating;
  put(out, "price", price);
  put(out, "hours", hours);
  put(out, "url", url);
  put(out, "phone", phone);
  out["kind"] = kind.toStdString();
  return out;
}

Json RichPlace::toFullJson() const {
  Json out = toJson();
  put(out, "category", category);
  put(out, "district", district);
  if (reviews) out["reviews"] = *reviews;
  if (!scores.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : scores) m[k.toStdString()] = v;
    out["scores"] = std::move(m);
  }
  putList(out, "deals", deals);
  putList(out, "tags", tags);
  put(out, "review_summary", reviewSummary);
  putLinks(out, "links", links);
  put(out, "source", source);
  if (stars) out["stars"] = *stars;
  put(out, "price_night", priceNight);
  put(out, "checkin", checkin);
  put(out, "checkout", checkout);
  putList(out, "amenities", amenities);
  putLinks(out, "booking", booking);
  put(out, "name_local", nameLocal);
  put(out, "address_local", addressLocal);
  put(out, "time", time);
  return out;
}

bool RichPlace::isHotel() const { return kind == u"hotel" || stars || priceNight || !booking.empty(); }

bool RichPlace::hasExtra() const {
  return category || district || reviews || !scores.empty() || !deals.isEmpty() || !tags.isEmpty() || reviewSummary ||
         !links.empty() || source || stars || priceNight || checkin || checkout || !amenities.isEmpty() || !booking.empty();
}

std::shared_ptr<const PlacesBlock> PlacesBlock::parse(const QString& body) {
  const Json root = jsonParseOrDiscarded(body);
  if (!root.is_object()) return nullptr;
  const Json* list = jsonFind(root, "places");
  if (!list || !list->is_array()) return nullptr;
  auto block = std::make_shared<PlacesBlock>();
  for (const Json& item : *list) {
    if (int(block->places.size()) >= kMaxPlaces) break;
    if (auto place = RichPlace::parse(item)) block->places.push_back(std::move(*place));
  }
  if (block->places.empty()) return nullptr;
  block->title = textOf(root, "title", 120);
  block->gcj02 = jsonText(root, "coords") == u"gcj02";
  if (const Json* route = jsonFind(root, "route"); route && route->is_object()) {
    const QString mode = jsonText(*route, "mode");
    block->routeMode = (mode == u"walk" || mode == u"bike" || mode == u"drive" || mode == u"transit")
                           ? mode
                           : QStringLiteral("walk");
  }
  return block;
}

Json PlacesBlock::toJson() const {
  Json out = Json::object();
  put(out, "title", title);
  out["coords"] = gcj02 ? "gcj02" : "wgs84";
  if (routeMode) out["route"] = Json{{"mode", routeMode->toStdString()}};
  Json list = Json::array();
  for (const RichPlace& p : places) list.push_back(p.toJson());
  out["places"] = std::move(list);
  return out;
}

const QString& PlacesBlock::keyText() const {
  if (!_keyText) {
    Json key = Json::object();
    key["title"] = title ? Json(title->toStdString()) : Json(nullptr);
    key["coords"] = gcj02 ? "gcj02" : "wgs84";
    key["route"] = routeMode ? Json(routeMode->toStdString()) : Json(nullptr);
    Json list = Json::array();
    for (const RichPlace& p : places) list.push_back(p.toFullJson());
    key["places"] = std::move(list);
    _keyText = QString::fromStdString(key.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return *_keyText;
}

}  // namespace rich
