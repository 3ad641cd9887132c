#pragma once

// What the chat screen calls of the screens around it: sharing, the
// side panels and sheets and the assistant's header (the media composer has
// media/media_hooks.h, its studio media_studio/chat_studio.h); each is a small
// interface. What the screen calls of the layers above it is the face
// ChatScreens of the state's wiring.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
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
class ChatStudio;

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

// What the chat screen calls of the layers above it, reached through the
// state's wiring.
struct ChatScreens {
  static constexpr const char* kName = "chat.screens";
  // Opens a link inside the app when it is one of the app's own; true when it did.
  std::function<bool(QWidget* context, AppState& state, const QString& link)> openLinkHere;
  // Opens a link in the user's browser; false when it did not open.
  std::function<bool(const QString& link)> openOutside;
  // The chat's agent permission dialog.
  std::function<QCoro::Task<>(QWidget* context, machines::PermCalls calls)> permissionDialog;
  // The assistant's skills page pushed over context's window.
  std::function<void(QWidget* context, AppState& state)> openAssistantSkills;

  template <class V>
  void slots(V&& v) const {
    v("openLinkHere", openLinkHere);
    v("openOutside", openOutside);
    v("permissionDialog", permissionDialog);
    v("openAssistantSkills", openAssistantSkills);
  }
};

// The voice talk with the assistant, opened from its header's talk button.
struct AssistantTalk {
  static constexpr const char* kName = "chat.assistant_talk";
  // Shows the talk page over the context's window; completes when it closes.
  std::function<QCoro::Task<>(QWidget* context, AppState& state)> open;

  template <class V>
  void slots(V&& v) const {
    v("open", open);
  }
};

// The chat's panels as the session's wiring opens them: the terminal, the
// chat's task summary, bookmarks, permissions and in-app links. No artifact
// panel (the files layer's FilePanels adds it).
class ChatPanels : public ChatPanelHooks {
 public:
  void openTerminal(QWidget* context, AppState& state, bool sandbox) override;
  void openChatTasksSheet(QWidget*, AppState& state) override;
  void showBookmarks(QWidget* context, AppState& state) override {
    platform::quietly(feed::showBookmarks(context, state));
  }
  // The chat's agent permission dialog.
  void permissions(QWidget* context, AppState& state) override;
  bool openLinkHere(QWidget* context, AppState& state, const QString& link) override;
  QWidget* artifactPanel(AppState&, const QString&, std::function<void()>, bool) override { return nullptr; }
  void loadMarks(AppState&, const QString&, std::function<void()>) override {}
};

// What the assistant's header asks of the chat screen; empty: not offered.
struct AssistantScreenCalls {
  std::function<void()> talk, refresh, settings, skills, reconnectGoogle, markUnread;
  std::function<void(const Json& task)> openTask;  // the task's own chat
};

// Each call's default: no chat is the assistant's (AssistantChatHooks tells).
class ChatAssistantHooks {
 public:
  virtual ~ChatAssistantHooks() = default;
  // The personal assistant's chat is open.
  virtual bool assistantMode(const AppState&) const { return false; }
  // The assistant's own header in place of the chat header; none: the chat header.
  virtual QWidget* header(AppState&, QWidget* /*leading*/, bool /*narrow*/, AssistantScreenCalls) { return nullptr; }
  // Google sign-in to fix: "gmail", "calendar", something else or empty.
  virtual QString googleFix(const AppState&) const { return {}; }
  // Reloads the assistant's info (not awaited).
  virtual void reload(AppState&) {}
};

class ChatLiveHooks {
 public:
  virtual ~ChatLiveHooks() = default;
  // The line under the feed while something runs without the user; none: nothing.
  virtual QWidget* autoLine(AppState& state) = 0;
};

// Every hook of a chat screen, all from the wiring's ChatScreenParts; a screen
// made without one of them fails loudly.
struct ChatHooks {
  std::shared_ptr<ChatSharingHooks> sharing{};
  std::shared_ptr<ChatPanelHooks> panels{};
  std::shared_ptr<ChatAssistantHooks> assistant{};
  std::shared_ptr<ChatMediaHooks> media{};
  std::shared_ptr<ChatLiveHooks> live{};
  // The studio over the same composer as `media`; none for a composer that
  // stays in text mode.
  std::shared_ptr<ChatStudio> studio{};

  // The names of the hooks left empty.
  QStringList missing() const;
};

// The chat screen as the app makes it: its hooks and the page of side
// panels it stands in. Every chat screen is made through it (makeChatPage).
struct ChatScreenParts {
  static constexpr const char* kName = "chat.screen_parts";
  // The hooks of a chat screen over `state`.
  std::function<ChatHooks(AppState& state)> hooks;
  // The page holding `screen` with the side panels beside it, in `parent`.
  std::function<QWidget*(AppState& state, QWidget* screen, QWidget* parent)> page;

  template <class V>
  void slots(V&& v) const {
    v("hooks", hooks);
    v("page", page);
  }
};
