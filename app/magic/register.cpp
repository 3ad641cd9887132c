#include "magic/register.h"

#include "magic/magic_menu.h"
#include "magic/magic_sheet.h"
#include "magic/reply_media.h"
#include "reply/reply_slots.h"

namespace magic {

void registerMagic() {
  rich::ReplyExtrasHooks::media = &replyMedia;
  rich::ReplyExtrasHooks::versions = &replyVersions;
  rich::ReplyExtrasHooks::transform = &transformTool;
  MenuHooks::rewrite = [](QWidget* context, QString action, feed::RichBlockContext env, QString messageId,
                          QString chatId, QString title) -> QCoro::Task<> {
    QPointer<AppState> state = env.appState;
    auto showing = showMagicResultSheet(context, action, std::move(env), messageId, state, chatId, title);
    co_await std::move(showing);
  };
}

}  // namespace magic
