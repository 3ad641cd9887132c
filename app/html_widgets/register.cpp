#include "html_widgets/register.h"

#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "reply/rich_blocks.h"
#include "html_widgets/calc_view.h"
#include "html_widgets/html_card.h"
#include "html_widgets/mcp_apps.h"

namespace html_widgets {

void registerWidgets(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-html"), &buildHtmlBlock);
  registry.setKind(QStringLiteral("html"),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return buildHtmlFence(QStringLiteral("html"), env, body);
                           });
  registry.setKind(QStringLiteral("svg"),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return buildHtmlFence(QStringLiteral("svg"), env, body);
                           });
  registry.setKind(QStringLiteral("velmora-ui"), &buildUiBlock);
  registry.extras.mcpApps = &mcpAppsSlot;
}

}  // namespace html_widgets
