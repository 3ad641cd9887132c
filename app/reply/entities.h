#pragma once

// Places and products that a reply declares in its "velmora-places" and
// "velmora-products" fences, linked at their first free mention in the prose
// as "[Name](velmora-entity:kind:id)". The ids point into one registry of the
// session; a tap on the name finds the thing again (`entityFor`).
//
//   QString linked = rich::entityTransform(text, true);  // declared in reply_slots.h
//   if (auto e = rich::entityFor("velmora-entity:products:3")) show(*e);
//
// UI thread only. A sign-out (a new session epoch of AppState) empties the
// registry and the remembered transforms before their next use.

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "reply/places_block.h"

namespace rich {

struct RichProduct {
  QString name;
  std::optional<QString> image, price, store, url, note;

  static std::optional<RichProduct> parse(const Json& value);
};

struct RichEntity {
  QString kind;  // "places" or "products"
  std::optional<RichProduct> product;
  std::shared_ptr<const PlacesBlock> block;
  int index = 0;

  QString name() const;
  const RichPlace* place() const;
};

// The entities the text's fences declare, in text order.
std::vector<RichEntity> entitiesOf(const QString& text);

// True when the prepared reply made from `entityInput` may be shown again; its
// remembered entities are registered again.
bool warmCachedEntities(const QString& entityInput);

// The entity a "velmora-entity:kind:id" target names, when it is still known
// and of that kind.
std::optional<RichEntity> entityFor(const QString& target);

// Empties the registry and the remembered transforms (a sign-out does it too).
void forgetEntities();

namespace entity_detail {

using Range = std::pair<qsizetype, qsizetype>;  // [start, end)

// Where no name may be linked: code, links, addresses, tags, headings,
// table rules; sorted and merged.
std::vector<Range> blocked(const QString& text);
// The first free mention of `name`; `lower` is the text in lower case when
// that keeps its length (the plain search), else null (the pattern).
std::optional<Range> findFirstMatch(const QString& text, const QString* lower, const QString& name,
                                    const std::vector<Range>& blocked, const std::vector<Range>& links);

// The text in lower case as QString::toLower gives it, when that keeps its
// length; none otherwise.
std::optional<QString> lowerSameLength(const QString& text);

struct Stats {
  int entities = 0;
  int transforms = 0;
  qint64 chars = 0;
};
Stats stats();

}  // namespace entity_detail

}  // namespace rich
