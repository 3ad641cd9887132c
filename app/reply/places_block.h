#pragma once

// The parsed body of a "velmora-places" fence: what the entity links, the
// place sheet and the resolve request read of it.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

namespace rich {

struct RichPlace {
  QString name;
  std::optional<QString> address;
  std::optional<QString> photo;  // http or https
  std::optional<QString> url;
  std::optional<QString> note;
  std::optional<double> lat, lon;  // both or neither; WGS-84 unless the block says GCJ-02

  static std::optional<RichPlace> parse(const Json& value);
  // Every field; the entity key is made of it.
  Json toFullJson() const;
  // The fields the resolve call reads.
  Json toJson() const;
};

struct PlacesBlock {
  static constexpr int kMaxPlaces = 60;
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
