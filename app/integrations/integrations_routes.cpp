// The services with pages of their own. Google documents and the Telegram
// bot show the older integrations block until their pages land.

#include <QVBoxLayout>

#include "integrations/integrations_page.h"
#include "settings/integrations_phone.h"
#include "settings/settings_integrations.h"
#include "settings_kit/tools_common.h"

namespace integrations {

QWidget* ownServicePage(AppState* state, const QString& id) {
  if (!state) return nullptr;
  if (id == QLatin1String("phone")) return settings::makePhonePage(state);
  if (id == QLatin1String("docs") || id == QLatin1String("telegram")) {
    auto* body = new settings::PageFill;
    settings::scrollColumn(body, 0)->addWidget(new settings::RemindersPage(state, settings::RemPart::integrations));
    auto* page = new settings::SubScreen(id == QLatin1String("docs") ? QStringLiteral("Google Документы")
                                                                       : QStringLiteral("Telegram"),
                                         body);
    page->setObjectName(QStringLiteral("integration-own-") + id);
    return page;
  }
  return nullptr;
}

}  // namespace integrations
