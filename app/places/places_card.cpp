#include "places/places_card.h"

#include <QStringList>

#include "places/places_view.h"
#include "reply/block_parse_cache.h"

namespace places {

PlacesCard::PlacesCard(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block)
    : agentask::WidgetBlock([env, block]() -> QWidget* { return new PlacesBlockView(env, block, nullptr, true); }), _block(block) {
  QStringList names;
  for (const rich::RichPlace& p : _block->places) names << p.name;
  const QString title = _block->title.value_or(_block->routeMode ? QStringLiteral("Маршрут") : QStringLiteral("Места"));
  _summary = title + QStringLiteral(": ") + names.join(QStringLiteral(", "));
}

PlacesBlockView* PlacesCard::view() const { return dynamic_cast<PlacesBlockView*>(widget()); }

bool PlacesCard::settled() const {
  const PlacesBlockView* v = view();
  return v && v->settled();
}

feed::BlockPtr buildPlacesBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto model = rich::cachedBlockParse<rich::PlacesBlock>(
      QStringLiteral("places"), body, [](const QString& text) -> std::optional<rich::PlacesBlock> {
        auto parsed = rich::PlacesBlock::parse(text);
        return parsed ? std::optional<rich::PlacesBlock>(*parsed) : std::nullopt;
      });
  if (!model || model->places.empty()) return nullptr;
  return std::make_shared<PlacesCard>(env, model);
}

}  // namespace places
