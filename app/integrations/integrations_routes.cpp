// The services whose pages live in the settings layer.

#include "integrations/integrations_docs.h"
#include "integrations/integrations_page.h"
#include "integrations/integrations_phone.h"
#include "integrations/integrations_telegram.h"
#include "state/session_face.h"

namespace integrations {

QWidget* ownServicePage(AppState* state, const QString& id) {
  if (!state) return nullptr;
  if (id == QLatin1String("phone")) return settings::makePhonePage(state);
  if (id == QLatin1String("docs")) return settings::makeGoogleDocsPage(SessionFace(*state));
  if (id == QLatin1String("telegram")) return settings::makeTelegramPage(SessionFace(*state));
  return nullptr;
}

}  // namespace integrations
