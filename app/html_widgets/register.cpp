#include "html_widgets/register.h"

#include "reply/reply_slots.h"
#include "reply/rich_blocks.h"
#include "html_widgets/calc_view.h"
#include "html_widgets/html_card.h"
#include "html_widgets/mcp_apps.h"

namespace html_widgets {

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

}  // namespace html_widgets
