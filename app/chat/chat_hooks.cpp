#include "chat/chat_hooks.h"

#include "core/failures.h"
#include "core/wiring.h"
#include "agentask/agent_access.h"
#include "chat/chat_state.h"
#include "platform/async.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "sharing/collab_share.h"
#include "sharing/share_link.h"
#include "terminal/terminal_entry.h"

QStringList ChatHooks::missing() const {
  QStringList out;
  if (!sharing) out << QStringLiteral("sharing");
  if (!panels) out << QStringLiteral("panels");
  if (!assistant) out << QStringLiteral("assistant");
  if (!media) out << QStringLiteral("media");
  if (!live) out << QStringLiteral("live");
  return out;
}

void SharingScreens::showCollabShareDialog(QWidget* context, AppState& state, const QString& kind, const QString& id,
                                           const QString& title, bool owner, int initialTab) {
  platform::quietly(sharing::showCollabShareDialog(context, state, owner, kind, id, title, initialTab));
}

void SharingScreens::showShareDialog(QWidget* context, AppState& state, const QString& chatId) {
  platform::quietly(sharing::showShareDialog(context, state, chatId));
}

void SharingScreens::exportChat(QWidget*, AppState& state, const QString& chatId, const QString& format,
                                const QString& title) {
  platform::quietly(sharing::exportChat(state, chatId, format, title.isEmpty() ? std::nullopt : std::optional(title)));
}

void ChatPanels::openTerminal(QWidget* context, AppState& state, bool sandbox) {
  const auto& open = core::faceOf<terminal::TerminalEntry>(state.wiring().get()).open;
  if (SOFT_CHECK(open)) open(context, state, sandbox);
}

void ChatPanels::openChatTasksSheet(QWidget* context, AppState& state) {
  const auto open = rich::registryOf(state.wiring().get()).extras.openChatTasks;
  if (SOFT_CHECK(open)) open(context, state);
}

void ChatPanels::permissions(QWidget* context, AppState& state) {
  const auto& dialog = core::faceOf<ChatScreens>(state.wiring().get()).permissionDialog;
  if (!dialog) return;
  // The chat screen the dialog was opened from; the dialog's requests stop once it goes.
  QPointer<ChatState> screen;
  for (QWidget* w = context; w && !screen; w = w->parentWidget()) screen = qobject_cast<ChatState*>(w);
  QPointer<QWidget> from(context);
  const bool inScreen = !screen.isNull();
  std::function<bool()> mounted = [screen, from, inScreen] {
    return inScreen ? screen && screen->mounted() : !from.isNull();
  };
  auto access = std::make_shared<agentask::AgentAccess>(state, mounted);
  if (access->chatId().isEmpty()) return;
  machines::PermCalls calls;
  calls.load = [access] { return access->load(); };
  calls.save = [access](Json body) { return access->save(std::move(body)); };
  calls.revoke = [access](qint64 revision) { return access->revoke(Json(revision)); };
  calls.isCurrent = [access] { return access->stillCurrent(); };
  platform::quietly(dialog(context, std::move(calls)));
}

bool ChatPanels::openLinkHere(QWidget* context, AppState& state, const QString& link) {
  const auto& open = core::faceOf<ChatScreens>(state.wiring().get()).openLinkHere;
  return open && open(context, state, link);
}
