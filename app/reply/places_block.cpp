#include "reply/places_block.h"

#include <QUrl>
#include <climits>
#include <cmath>

#include "core/js_text.h"

namespace rich {

namespace {

std::optional<QString> textOf(const Json& obj, const char* key, int limit) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  QString t = jsTrim(QString::fromStdString(v->get<std::string>()));
  if (t.isEmpty()) return std::nullopt;
  if (t.size() > limit) t.truncate(limit);
  return t;
}

// An address longer than 2000 characters is dropped, never cut: a cut one
// would open somewhere else.
std::optional<QString> webOf(const Json& obj, const char* key) {
  auto t = textOf(obj, key, INT_MAX);
  if (!t || t->size() > 2000) return std::nullopt;
  const QUrl url(*t, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
    return std::nullopt;
  return t;
}

std::optional<double> numberOf(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

void put(Json& out, const char* key, const std::optional<QString>& v) {
  if (v) out[key] = v->toStdString();
}

}  // namespace

std::optional<RichPlace> RichPlace::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  RichPlace p;
  auto name = textOf(value, "name", 160);
  if (!name) name = textOf(value, "title", 160);
  if (!name) return std::nullopt;
  p.name = *name;
  p.address = textOf(value, "address", 300);
  p.photo = webOf(value, "photo");
  if (!p.photo) p.photo = webOf(value, "image");
  p.url = webOf(value, "url");
  p.note = textOf(value, "note", 300);
  auto lat = numberOf(value, "lat"), lon = numberOf(value, "lon");
  if (!lon) lon = numberOf(value, "lng");
  if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180) {
    p.lat = lat;
    p.lon = lon;
  }
  return p;
}

Json RichPlace::toJson() const {
  Json out = Json::object();
  out["name"] = name.toStdString();
  put(out, "address", address);
  if (lat && lon) {
    out["lat"] = *lat;
    out["lon"] = *lon;
  }
  return out;
}

Json RichPlace::toFullJson() const {
  Json out = toJson();
  put(out, "photo", photo);
  put(out, "url", url);
  put(out, "note", note);
  return out;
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
