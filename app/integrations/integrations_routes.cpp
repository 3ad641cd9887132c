// The services whose pages live in the settings layer.

#include "integrations/integrations_docs.h"
#include "integrations/integrations_page.h"
#include "integrations/integrations_phone.h"
#include "integrations/integrations_telegram.h"
#include "state/session_face.h"

namespace integrations {

QWidget* ownServicePage(const SessionFace& session, const QString& id) {
  if (!session) return nullptr;
  if (id == QLatin1String("phone")) return settings::makePhonePage(session);
  if (id == QLatin1String("docs")) return settings::makeGoogleDocsPage(session);
  if (id == QLatin1String("telegram")) return settings::makeTelegramPage(session);
  return nullptr;
}

}  // namespace integrations
