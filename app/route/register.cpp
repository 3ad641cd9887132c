#include "route/register.h"

#include "agentask/card_block.h"
#include "reply/block_parse_cache.h"
#include "reply/reply_registry.h"
#include "route/route_view.h"

namespace route {

namespace {

feed::BlockPtr buildRouteBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto block = rich::cachedBlockParse<RouteBlock>(QStringLiteral("route"), body, &RouteBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<agentask::WidgetBlock>([env, block]() -> QWidget* { return new RouteBlockView(env, block); });
}

}  // namespace

void registerRoute(rich::ReplyRegistry& registry) { registry.setKind(QStringLiteral("velmora-route"), &buildRouteBlock); }

}  // namespace route
