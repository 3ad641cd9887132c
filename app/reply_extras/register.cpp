#include "reply_extras/register.h"

#include "reply/reply_registry.h"
#include "reply_extras/long_image.h"
#include "reply_extras/magic_menu.h"
#include "forms/checklist_view.h"
#include "reply_extras/magic_sheet.h"
#include "reply_extras/pins.h"
#include "reply_extras/reply_media.h"
#include "reply/reply_slots.h"

namespace reply_extras {

void registerMagic(core::Wiring& wiring) {
  rich::ReplyRegistry& registry = wiring.fill<rich::ReplyRegistry>();
  registry.extras.media = &replyMedia;
  registry.extras.versions = &replyVersions;
  registry.extras.transform = &transformTool;
  MenuHooks::longImage = [](QWidget* context, rich::ReplyInfo info) -> QCoro::Task<> {
    auto sharing = shareLongImage(context, std::move(info));
    co_await std::move(sharing);
  };
  wiring.fill<forms::PinHooks>().make = &pinAction;
  wiring.fill<forms::PinHooks>().widget = [](const feed::RichBlockContext& env, const QString& kind, const QString& body,
                               QWidget* parent) -> QWidget* { return pinToggleWidget(env, kind, body, parent); };
  MenuHooks::myWidgets = [](QWidget* context, feed::RichBlockContext env) -> QCoro::Task<> {
    auto showing = showMyWidgets(context, std::move(env));
    co_await std::move(showing);
  };
  MenuHooks::rewrite = [](QWidget* context, QString action, feed::RichBlockContext env, QString messageId,
                          QString chatId, QString title) -> QCoro::Task<> {
    QPointer<AppState> state = env.appState;
    auto showing = showMagicResultSheet(context, action, std::move(env), messageId, state, chatId, title);
    co_await std::move(showing);
  };
}

}  // namespace reply_extras
