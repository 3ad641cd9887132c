#include "widgets/register.h"

#include "reply/reply_slots.h"
#include "reply/rich_blocks.h"
#include "widgets/calc_view.h"
#include "widgets/html_card.h"
#include "widgets/mcp_apps.h"

namespace widgets {

void registerWidgets() {
  rich::setRichKindBuilder(QStringLiteral("velmora-html"), &buildHtmlBlock);
  rich::setRichKindBuilder(QStringLiteral("html"),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return buildHtmlFence(QStringLiteral("html"), env, body);
                           });
  rich::setRichKindBuilder(QStringLiteral("svg"),
                           [](const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
                             return buildHtmlFence(QStringLiteral("svg"), env, body);
                           });
  rich::setRichKindBuilder(QStringLiteral("velmora-ui"), &buildUiBlock);
  rich::replyExtras().mcpApps = &mcpAppsSlot;
}

}  // namespace widgets
