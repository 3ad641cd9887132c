#include "route/route_block.h"

#include <QRegularExpression>
#include <cmath>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "reply/ru_numbers.h"

namespace route {

std::optional<double> coordinate(const Json& obj, const char* key, double limit) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || std::abs(d) > limit) return std::nullopt;
  return d;
}

std::optional<RouteEnd> RouteEnd::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = cardText(value, "name", 120);
  if (!name) return std::nullopt;
  RouteEnd e;
  e.name = *name;
  const auto lat = coordinate(value, "lat", 90), lon = coordinate(value, "lon", 180);
  if (lat && lon) {
    e.lat = lat;
    e.lon = lon;
  }
  e.address = cardText(value, "address", 200);
  e.city = cardText(value, "city", 80);
  return e;
}

Json RouteEnd::toJson() const {
  Json out = Json::object();
  out["name"] = name.toStdString();
  if (lat && lon) {
    out["lat"] = *lat;
    out["lon"] = *lon;
  }
  if (address) out["address"] = address->toStdString();
  if (city) out["city"] = city->toStdString();
  return out;
}

std::optional<RouteBlock> RouteBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  if (!j.is_object()) return std::nullopt;
  auto from = jsonFind(j, "from") ? RouteEnd::parse(j["from"]) : std::nullopt;
  auto to = jsonFind(j, "to") ? RouteEnd::parse(j["to"]) : std::nullopt;
  if (!from || !to) return std::nullopt;
  RouteBlock b;
  b.from = std::move(*from);
  b.to = std::move(*to);
  if (const Json* via = jsonFind(j, "via"); via && via->is_array())
    for (const Json& v : *via) {
      if (b.via.size() >= kMaxStops) break;
      if (auto stop = RouteEnd::parse(v)) b.via.push_back(std::move(*stop));
    }
  static const QStringList known{QStringLiteral("drive"), QStringLiteral("transit"), QStringLiteral("walk"),
                                 QStringLiteral("bike")};
  if (const Json* modes = jsonFind(j, "modes"); modes && modes->is_array())
    for (const Json& m : *modes) {
      if (!m.is_string()) continue;
      const QString word = jsonQString(m);
      if (known.contains(word) && !b.modes.contains(word)) b.modes << word;
    }
  if (b.modes.isEmpty()) b.modes = {QStringLiteral("drive"), QStringLiteral("transit"), QStringLiteral("walk")};
  b.title = cardText(j, "title", 120);
  // A departure longer than a day sends its day when it starts with one, else nothing.
  if (const Json* d = jsonFind(j, "depart"); d && d->is_string()) {
    const QString t = jsTrim(jsonQString(*d));
    static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!t.isEmpty() && t.size() <= 10)
      b.depart = t;
    else if (t.size() > 10 && day.match(t.left(10)).hasMatch())
      b.depart = t.left(10);
  }
  const Json* coords = jsonFind(j, "coords");
  b.gcj02 = coords && coords->is_string() && coords->get<std::string>() == "gcj02";
  return b;
}

Json RouteBlock::toJson() const {
  Json out = Json::object();
  out["from"] = from.toJson();
  out["to"] = to.toJson();
  if (!via.empty()) {
    Json list = Json::array();
    for (const RouteEnd& e : via) list.push_back(e.toJson());
    out["via"] = std::move(list);
  }
  Json words = Json::array();
  for (const QString& m : modes) words.push_back(m.toStdString());
  out["modes"] = std::move(words);
  if (depart) out["depart"] = depart->toStdString();
  out["coords"] = gcj02 ? "gcj02" : "wgs84";
  return out;
}

QString RouteBlock::requestKey() const { return QString::fromStdString(toJson().dump()); }

QString durationText(std::optional<int> seconds) {
  if (!seconds || *seconds <= 0) return QStringLiteral("—");
  const qint64 m = std::llround(double(*seconds) / 60);
  if (m < 1) return QStringLiteral("1 мин");
  if (m < 60) return QString::number(m) + QStringLiteral(" мин");
  const qint64 h = m / 60, r = m % 60;
  if (r == 0) return QString::number(h) + QStringLiteral(" ч");
  return QString::number(h) + QStringLiteral(" ч ") + QString::number(r) + QStringLiteral(" мин");
}

QString distanceText(std::optional<int> meters) {
  if (!meters || *meters <= 0) return {};
  if (*meters < 1000) return QString::number(*meters) + QStringLiteral(" м");
  const double km = *meters / 1000.0;
  if (*meters >= 10000) return ruNum(km, 0) + QStringLiteral(" км");
  QString text = ruNum(km, 1);
  if (!text.contains(u',')) text += QStringLiteral(",0");  // one decimal always shows
  return text + QStringLiteral(" км");
}

QString stepsCount(qint64 n) {
  return QString::number(n) + u' ' + ruPlural(n, QStringLiteral("шаг"), QStringLiteral("шага"), QStringLiteral("шагов"));
}

}  // namespace route
