#include "chat/assistant_hooks.h"

#include <QPointer>

#include "assistant/assistant_header.h"
#include "assistant/assistant_pages.h"
#include "platform/async.h"
#include "state/app_state.h"
#include "state/assistant_hub.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"

namespace {

assistant::HeaderInputs inputsOf(AppState& state, bool narrow, const AssistantScreenCalls& calls,
                                 QPointer<QWidget> header) {
  assistant::HeaderInputs in;
  in.busy = !state.liveTurn.is_null() || state.sending();
  in.narrow = narrow;
  in.offline = state.linkIsDown;
  in.muted = state.isThreadMuted();
  in.notifyMode = state.threadNotifyMode();
  in.looks = state.prefs;
  in.onTalk = calls.talk;
  in.onSettings = calls.settings;
  in.onRefresh = calls.refresh;
  in.onSkills = calls.skills;
  in.onReconnectGoogle = calls.reconnectGoogle;
  in.onMarkUnread = calls.markUnread;
  if (calls.openTask)
    in.onOpenTask = [open = calls.openTask](const AssistantTask& task) {
      Json row = Json::object();
      if (task.threadId) row["thread_id"] = task.threadId->toStdString();
      row["title"] = task.title.toStdString();
      open(row);
    };
  QPointer<AppState> session(&state);
  if (state.currentThread.is_object()) {
    in.onNotifyMode = [session](const QString& mode) {
      if (session && !session->disposed) platform::quietly(session->setThreadNotifyMode(mode, session->currentThread));
    };
    in.onToggleMute = [session] {
      if (session && !session->disposed) platform::quietly(session->toggleThreadMute());
    };
  }
  in.say = [session](const QString& text, NoticeMark mark) {
    if (session && !session->disposed) session->say(text, mark);
  };
  in.onActivity = [session, header] {
    if (!session || session->disposed || !header) return;
    auto* page = assistant::makeActivityPage(session->api, session->assistant().name());
    settings::PageStack::over(header->window())->push(page);
  };
  return in;
}

}  // namespace

bool AssistantChatHooks::assistantMode(const AppState& state) const {
  const AssistantHub* hub = state.assistantIfMade();
  return hub && !hub->disabled() && hub->isThread(state.currentThreadId());
}

QWidget* AssistantChatHooks::header(AppState& state, QWidget* leading, bool narrow, AssistantScreenCalls calls) {
  auto* header = new assistant::AssistantHeader(state.assistant(), leading, {});
  QPointer<QWidget> self(header);
  header->setInputs(inputsOf(state, narrow, calls, self));
  QPointer<AppState> session(&state);
  QObject::connect(&state, &AppState::changed, header, [header, session, narrow, calls, self] {
    if (session && !session->disposed) header->setInputs(inputsOf(*session, narrow, calls, self));
  });
  return header;
}

QString AssistantChatHooks::googleFix(const AppState& state) const {
  const AssistantHub* hub = state.assistantIfMade();
  if (!hub || !hub->info()) return {};
  return hub->info()->state.googleFix().value_or(QString());
}

void AssistantChatHooks::reload(AppState& state) {
  if (!state.disposed) platform::quietly(state.assistant().load());
}
