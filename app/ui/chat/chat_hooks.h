#pragma once

// What the chat screen calls of screens that are not built yet: sharing, the
// side panels and sheets, the assistant's header, the media composer and the
// picture viewer. Each is a small interface; the present implementations do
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
#include "ui/feed/bookmarks.h"
#include "ui/media/media_catalog.h"

class AppState;

class ChatSharingHooks {
 public:
  virtual ~ChatSharingHooks() = default;
  // The share-and-access dialog of a chat ("thread") or project.
  virtual void showCollabShareDialog(QWidget* context, AppState& state, const QString& kind,
                                     const QString& id, const QString& title, bool owner) = 0;
  // The public link dialog of a chat.
  virtual void showShareDialog(QWidget* context, AppState& state, const QString& chatId) = 0;
  // Export of a chat as "md" or "pdf".
  virtual void exportChat(QWidget* context, AppState& state, const QString& chatId,
                          const QString& format, const QString& title) = 0;
};

class SharingNotBuiltYet : public ChatSharingHooks {
 public:
  void showCollabShareDialog(QWidget*, AppState&, const QString&, const QString&, const QString&,
                             bool) override {}
  void showShareDialog(QWidget*, AppState&, const QString&) override {}
  void exportChat(QWidget*, AppState&, const QString&, const QString&, const QString&) override {}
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

class PanelsNotBuiltYet : public ChatPanelHooks {
 public:
  void openTerminal(QWidget*, AppState&, bool) override {}
  void openChatTasksSheet(QWidget*, AppState&) override {}
  void showBookmarks(QWidget* context, AppState& state) override {
    platform::quietly(feed::showBookmarks(context, state));
  }
  void permissions(QWidget*, AppState&) override {}
  bool openLinkHere(QWidget*, AppState&, const QString&) override { return false; }
  QWidget* artifactPanel(AppState&, const QString&, std::function<void()>, bool) override { return nullptr; }
  void loadMarks(AppState&, const QString&, std::function<void()>) override {}
};

class ChatAssistantHooks {
 public:
  virtual ~ChatAssistantHooks() = default;
  // The personal assistant's chat is open.
  virtual bool assistantMode(const AppState& state) const = 0;
  // The assistant's own header in place of the chat header; none: the chat header.
  virtual QWidget* header(AppState& state, QWidget* leading, bool narrow) = 0;
  // Google sign-in to fix: "gmail", "calendar", something else or empty.
  virtual QString googleFix(const AppState& state) const = 0;
  // Reloads the assistant's info (not awaited).
  virtual void reload(AppState& state) = 0;
};

class AssistantNotBuiltYet : public ChatAssistantHooks {
 public:
  bool assistantMode(const AppState&) const override { return false; }
  QWidget* header(AppState&, QWidget*, bool) override { return nullptr; }
  QString googleFix(const AppState&) const override { return {}; }
  void reload(AppState&) override {}
};

class ChatMediaHooks {
 public:
  virtual ~ChatMediaHooks() = default;
  // Binds the media composer to the draft key; a new space starts with the
  // composer's text and attachments.
  virtual void bind(AppState& state, const QString& draftKey, const QString& initialText,
                    const Json& initialFiles) = 0;
  // Takes every callback back.
  virtual void unbind(AppState& state) = 0;
  // What the composer reads of the media composer.
  virtual std::optional<QString> boundKey() const = 0;
  virtual bool active() const = 0;  // a media mode is on
  virtual quint64 revision() const = 0;
  virtual QString draft() const = 0;
  virtual Json files() const = 0;
  // The screen's text and attachments mirrored into the media draft; no notify.
  virtual void capture(const QString& text, const Json& attachments) = 0;
  virtual void applyDeferred() = 0;
  // Why the media job cannot go now; none when it can.
  virtual std::optional<QString> blocked(bool audio, bool picture, bool video) const = 0;
  // The media space of a "new:" key moves to the created chat.
  virtual void rekey(AppState& state, const QString& from, const QString& chatId) = 0;
  // The guard asked before the media composer changes mode or files.
  std::function<bool()> beforeChange;

  // ---- What the plus popover and the media senders read ----
  // Told on every change (catalogue, mode, draft); the id drops the listener.
  virtual int listen(std::function<void()> listener) { (void)listener; return 0; }
  virtual void unlisten(int id) { (void)id; }
  // The catalogue: loaded, answered (possibly without one), failed before any answer.
  virtual const std::optional<MediaCatalog>& catalog() const { static const std::optional<MediaCatalog> none; return none; }
  virtual bool catalogAnswered() const { return false; }
  virtual bool catalogFailed() const { return false; }
  virtual void refresh(AppState& state) { (void)state; }
  // Makes the mode active for the draft key; false when the guard refuses.
  virtual bool pick(AppState& state, const MediaMode& mode, const QString& draftKey,
                    const std::optional<QString>& stylePreset = std::nullopt,
                    const std::optional<QString>& withModel = std::nullopt) {
    (void)state, (void)mode, (void)draftKey, (void)stylePreset, (void)withModel;
    return false;
  }
  // "direct" or "dialog" for the active kind; other values are ignored.
  virtual void setChatMode(const QString& value) { (void)value; }
  virtual QString activeKind() const { return QStringLiteral("text"); }
  virtual std::optional<MediaMode> mode() const { return std::nullopt; }
  virtual bool isVideoDialog() const { return false; }
  virtual bool isPhotoDialog() const { return false; }
  virtual bool isAudioDialog() const { return false; }
  virtual bool songWriting() const { return false; }
  virtual QString model() const { return QStringLiteral("auto"); }
  virtual Json options() const { return Json::object(); }
  virtual Json sources() const { return Json::array(); }
  virtual QString lyrics() const { return QString(); }
  virtual Json profile() const { return Json::object(); }
  virtual void clearSources() {}
  virtual void lyricsSent(const QString& draftKey, const QString& chatId, const QString& task) {
    (void)draftKey, (void)chatId, (void)task;
  }
  // The improved prompt (applied to the draft) or none; throws on server errors.
  struct EngineeredPrompt {
    QString text, summary, model;
    QStringList changes;
    QString lyrics, style;
    Json options;
  };
  struct EngineerRequest {
    std::optional<QString> chatId;
    QString text;
    std::function<bool()> stillCurrent;
    QString restore;
    bool picture = false, video = false;
    int pictures = 0;
    std::optional<QString> chatModel;
  };
  virtual QCoro::Task<std::optional<EngineeredPrompt>> engineerPrompt(AppState& state, EngineerRequest request);
  virtual std::optional<QString> undoEngineeredPrompt() { return std::nullopt; }
  // An improvement of the active kind can be taken back.
  virtual bool canUndoEngineeredPrompt() const { return false; }
  // Back to text mode for the bound key; false when the guard refuses.
  virtual bool leave(AppState& state) { (void)state; return false; }
};

inline QCoro::Task<std::optional<ChatMediaHooks::EngineeredPrompt>> ChatMediaHooks::engineerPrompt(
    AppState&, EngineerRequest) {
  co_return std::nullopt;
}

// The media composer until its studio is built: it stays in text mode, so the
// composer never mirrors into it and sends every message as text.
class MediaNotBuiltYet : public ChatMediaHooks {
 public:
  // Keeps no spaces of its own: every binding starts from the composer.
  void bind(AppState&, const QString& draftKey, const QString& initialText, const Json& initialFiles) override {
    _key = draftKey;
    _draft = initialText;
    _files = initialFiles;
    ++_revision;
  }
  void unbind(AppState&) override { beforeChange = nullptr; }
  std::optional<QString> boundKey() const override { return _key; }
  bool active() const override { return false; }
  quint64 revision() const override { return _revision; }
  QString draft() const override { return _draft; }
  Json files() const override { return _files; }
  void capture(const QString& text, const Json& attachments) override {
    _draft = text;
    _files = attachments;
  }
  void applyDeferred() override {}
  std::optional<QString> blocked(bool, bool, bool) const override { return std::nullopt; }
  void rekey(AppState&, const QString& from, const QString& chatId) override {
    if (_key == from) _key = chatId;
  }

 private:
  std::optional<QString> _key;
  quint64 _revision = 0;
  QString _draft;
  Json _files = Json::array();
};

class ChatLiveHooks {
 public:
  virtual ~ChatLiveHooks() = default;
  // The line under the body while an autopilot or admin run works; none: nothing.
  virtual QWidget* autoLine(AppState& state) = 0;
};

class LiveRowsNotBuiltYet : public ChatLiveHooks {
 public:
  QWidget* autoLine(AppState&) override { return nullptr; }
};

// The picture viewer's one "ask about this picture" hook of the process.
struct PictureAsk {
  static inline std::function<void(const QByteArray& picture, const QString& name)> hook;
  static inline const void* owner = nullptr;
};

struct ChatHooks {
  std::shared_ptr<ChatSharingHooks> sharing = std::make_shared<SharingNotBuiltYet>();
  std::shared_ptr<ChatPanelHooks> panels = std::make_shared<PanelsNotBuiltYet>();
  std::shared_ptr<ChatAssistantHooks> assistant = std::make_shared<AssistantNotBuiltYet>();
  std::shared_ptr<ChatMediaHooks> media = std::make_shared<MediaNotBuiltYet>();
  std::shared_ptr<ChatLiveHooks> live = std::make_shared<LiveRowsNotBuiltYet>();
};
