#include "reply_extras/register.h"

#include "reply/reply_registry.h"
#include "reply_extras/magic_menu.h"
#include "forms/checklist_view.h"
#include "reply_extras/pins.h"
#include "reply_extras/podcast_view.h"
#include "reply_extras/reply_media.h"
#include "reply/reply_slots.h"

namespace reply_extras {

void registerMagic(core::Wiring& wiring) {
  rich::ReplyRegistry& registry = wiring.fill<rich::ReplyRegistry>();
  registry.extras.media = &replyMedia;
  registry.extras.versions = &replyVersions;
  registry.extras.transform = &transformTool;
  registry.setKind(QStringLiteral("velmora-podcast"), &buildPodcastBlock);
  wiring.fill<forms::PinHooks>().make = &pinAction;
  wiring.fill<forms::PinHooks>().widget = [](const feed::RichBlockContext& env, const QString& kind, const QString& body,
                               QWidget* parent) -> QWidget* { return pinToggleWidget(env, kind, body, parent); };
}

}  // namespace reply_extras
