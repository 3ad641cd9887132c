#pragma once

// The body of a "velmora-route" fence: two named ends, up to eight stops, the
// ways of travel to compare, a departure day and the coordinate system of
// its coordinates; its JSON form is the body of the route request. Also
// the texts of the route card: durations, distances, step counts.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "reply/rich_blocks.h"

namespace route {

struct RouteEnd {
  QString name;
  std::optional<double> lat, lon;  // both or neither
  std::optional<QString> address, city;

  static std::optional<RouteEnd> parse(const Json& value);
  Json toJson() const;
};

struct RouteBlock {
  static constexpr int kMaxStops = 8;
  std::optional<QString> title;
  RouteEnd from, to;
  std::vector<RouteEnd> via;
  QStringList modes;  // never empty, each word once
  std::optional<QString> depart;  // YYYY-MM-DD
  bool gcj02 = false;

  static std::optional<RouteBlock> parse(const QString& body);
  // The request body, in its fixed key order; the title stays out.
  Json toJson() const;
  QString requestKey() const;
};

using rich::cardText;
// A finite number member within ±limit.
std::optional<double> coordinate(const Json& obj, const char* key, double limit);

// "—" for none or nothing; "1 мин" below 90 s, "1 ч 31 мин".
QString durationText(std::optional<int> seconds);
// "" for none or nothing; "850 м", "1,5 км", "12 км".
QString distanceText(std::optional<int> meters);
// "1 шаг", "3 шага", "5 шагов".
QString stepsCount(qint64 n);

}  // namespace route
