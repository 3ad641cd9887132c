#pragma once

// The parsed body of a "velmora-places" fence: what the entity links, the
// place sheet and the resolve request read of it.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

namespace rich {

// A labelled web link of a place.
struct RichLink {
  QString label;
  QString url;
  Json toJson() const;
};

// One place of a reply block, read leniently: a field of the wrong type, out
// of range or empty is dropped; only a place without a name is refused.
struct RichPlace {
  QString name;
  std::optional<double> lat, lon;  // both or neither; WGS-84 unless the block says GCJ-02
  std::optional<QString> address, city, note;
  std::optional<QString> photo;  // http or https
  std::optional<QString> price, hours;
  std::optional<QString> url;
  std::optional<QString> phone;
  std::optional<double> rating;  // 0 ... 5
  QString kind = QStringLiteral("other");  // hotel, food, sight, shop, transport, other
  std::optional<QString> category, district, reviewSummary, source;
  std::optional<qint64> reviews;
  std::vector<std::pair<QString, double>> scores;  // taste, env, service: 0 ... 10
  QStringList deals, tags, amenities;
  std::vector<RichLink> links, booking;
  std::optional<int> stars;  // 1 ... 5
  std::optional<QString> priceNight, checkin, checkout, nameLocal, addressLocal, time;

  static std::optional<RichPlace> parse(const Json& value);
  // The short form the resolve call reads, in its fixed key order.
  Json toJson() const;
  // Every field: the identity of a place.
  Json toFullJson() const;
  bool isHotel() const;
  bool hasExtra() const;
};

struct PlacesBlock {
  static constexpr int kMaxPlaces = 30;
  std::optional<QString> title;
  bool gcj02 = false;
  std::optional<QString> routeMode;  // "walk", "bike", "drive" or "transit"
  std::vector<RichPlace> places;

  static std::shared_ptr<const PlacesBlock> parse(const QString& body);
  // The resolve request.
  Json toJson() const;
  // The key text of the block's entities, made once per block.
  const QString& keyText() const;

 private:
  mutable std::optional<QString> _keyText;
};

}  // namespace rich
