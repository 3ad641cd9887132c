#pragma once

// What the chat screen calls of screens that are not built yet: sharing, the
// side panels and sheets, the assistant's header (the media composer has
// media/media_hooks.h) and the picture viewer. Each is a small interface; the present implementations do
// nothing and say so in their names.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "platform/async.h"
#include "feed/bookmarks.h"
#include "machines/permission_doc.h"
#include "media/media_hooks.h"

class AppState;

class ChatSharingHooks {
 public:
  virtual ~ChatSharingHooks() = default;
  // The share-and-access dialog of a chat ("thread") or project; tab 1 is a
  // chat's public link.
  virtual void showCollabShareDialog(QWidget* context, AppState& state, const QString& kind,
                                     const QString& id, const QString& title, bool owner, int initialTab = 0) = 0;
  // The public link dialog of a chat.
  virtual void showShareDialog(QWidget* context, AppState& state, const QString& chatId) = 0;
  // Export of a chat as "md" or "pdf".
  virtual void exportChat(QWidget* context, AppState& state, const QString& chatId,
                          const QString& format, const QString& title) = 0;
};

// The sharing screens and export of the sharing folder.
class SharingScreens : public ChatSharingHooks {
 public:
  void showCollabShareDialog(QWidget* context, AppState& state, const QString& kind, const QString& id,
                             const QString& title, bool owner, int initialTab = 0) override;
  void showShareDialog(QWidget* context, AppState& state, const QString& chatId) override;
  void exportChat(QWidget*, AppState& state, const QString& chatId, const QString& format, const QString& title) override;
};

class ChatPanelHooks {
 public:
  virtual ~ChatPanelHooks() = default;
  // A terminal; the chat's sandbox terminal when `sandbox`.
  virtual void openTerminal(QWidget* context, AppState& state, bool sandbox) = 0;
  // The whole chat's task summary.
  virtual void openChatTasksSheet(QWidget* context, AppState& state) = 0;
  virtual void showBookmarks(QWidget* context, AppState& state) = 0;
  // The chat's agent permission dialog.
  virtual void permissions(QWidget* context, AppState& state) = 0;
  // Opens a link inside the app when it is one of the app's own; true when it did.
  virtual bool openLinkHere(QWidget* context, AppState& state, const QString& link) = 0;
  // The artifact panel of a chat; none while artifacts cannot be shown.
  virtual QWidget* artifactPanel(AppState& state, const QString& chatId, std::function<void()> close,
                                 bool over) = 0;
  // Bookmarks of a chat, loaded after a chat switch; `done` runs when they arrived.
  virtual void loadMarks(AppState& state, const QString& chatId, std::function<void()> done) = 0;
};

// Set by the in-app browser at start-up: opening a link inside the app
// (none: never) and outside in the user's browser (none: the system's).
struct InAppLinks {
  static inline std::function<bool(QWidget* context, AppState& state, const QString& link)> open;
  static inline std::function<bool(const QString& link)> openOutside;
};

// The terminal and the chat's task summary say in the status line that they
// are not built yet.
class PanelsNotBuiltYet : public ChatPanelHooks {
 public:
  void openTerminal(QWidget* context, AppState& state, bool sandbox) override;
  void openChatTasksSheet(QWidget*, AppState& state) override;
  void showBookmarks(QWidget* context, AppState& state) override {
    platform::quietly(feed::showBookmarks(context, state));
  }
  // The chat's agent access dialog: the permission dialog once it is
  // registered, the small access dialog before.
  void permissions(QWidget* context, AppState& state) override;
  static inline std::function<QCoro::Task<>(QWidget* context, machines::PermCalls calls)> permissionDialog;
  bool openLinkHere(QWidget* context, AppState& state, const QString& link) override {
    return InAppLinks::open && InAppLinks::open(context, state, link);
  }
  QWidget* artifactPanel(AppState&, const QString&, std::function<void()>, bool) override { return nullptr; }
  void loadMarks(AppState&, const QString&, std::function<void()>) override {}
};

// What the assistant's header asks of the chat screen; empty: not offered.
struct AssistantScreenCalls {
  std::function<void()> talk, refresh, settings, skills, reconnectGoogle, markUnread;
  std::function<void(const Json& task)> openTask;  // the task's own chat
};

// The assistant's talk page, once it exists; until then the talk button says so.
struct AssistantTalk {
  static inline std::function<void(QWidget* context, AppState& state)> open;
};

class ChatAssistantHooks {
 public:
  virtual ~ChatAssistantHooks() = default;
  // The personal assistant's chat is open.
  virtual bool assistantMode(const AppState& state) const = 0;
  // The assistant's own header in place of the chat header; none: the chat header.
  virtual QWidget* header(AppState& state, QWidget* leading, bool narrow, AssistantScreenCalls calls) = 0;
  // Google sign-in to fix: "gmail", "calendar", something else or empty.
  virtual QString googleFix(const AppState& state) const = 0;
  // Reloads the assistant's info (not awaited).
  virtual void reload(AppState& state) = 0;
};

class AssistantNotBuiltYet : public ChatAssistantHooks {
 public:
  bool assistantMode(const AppState&) const override { return false; }
  QWidget* header(AppState&, QWidget*, bool, AssistantScreenCalls) override { return nullptr; }
  QString googleFix(const AppState&) const override { return {}; }
  void reload(AppState&) override {}
};


class ChatLiveHooks {
 public:
  virtual ~ChatLiveHooks() = default;
  // The line under the feed while something runs without the user; none: nothing.
  virtual QWidget* autoLine(AppState& state) = 0;
};

// The chat's auto line (chat_auto_line.h).
std::shared_ptr<ChatLiveHooks> autoLineHooks();

// The picture viewer's one "ask about this picture" hook of the process.
struct PictureAsk {
  static inline std::function<void(const QByteArray& picture, const QString& name)> hook;
  static inline const void* owner = nullptr;
};

// The app's assistant hooks, set once at start; none: no chat is the assistant's.
struct AssistantHooksMaker {
  static inline std::function<std::shared_ptr<ChatAssistantHooks>()> make;
  static std::shared_ptr<ChatAssistantHooks> made() {
    return make ? make() : std::make_shared<AssistantNotBuiltYet>();
  }
};

struct ChatHooks {
  std::shared_ptr<ChatSharingHooks> sharing = std::make_shared<SharingScreens>();
  std::shared_ptr<ChatPanelHooks> panels = std::make_shared<PanelsNotBuiltYet>();
  std::shared_ptr<ChatAssistantHooks> assistant = AssistantHooksMaker::made();
  std::shared_ptr<ChatMediaHooks> media = std::make_shared<MediaNotBuiltYet>();
  std::shared_ptr<ChatLiveHooks> live = autoLineHooks();
};
