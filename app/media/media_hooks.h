#pragma once

// What the chat screen's composer and senders call of the media composer
// (media_composer.h), the hooks the screen installs on it, and a composer
// that stays in text mode for screens without a studio.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "api/media_records.h"
#include "state/sending_face.h"

// What the chat screen installs while it shows the bound chat, and sets back
// to none when it closes.
struct MediaScreenHooks {
  // Stores the chat draft and captures the field; false (with a notice)
  // while an upload runs or an unsent upload remains.
  std::function<bool()> changeGuard;
  // No upload running and no unsent upload left.
  std::function<bool()> filesSettled;
  // The model id the chat sends text replies with, or none.
  std::function<std::optional<QString>()> currentTextModel;
  std::function<QString(const QString& modelId)> modelLabelOf;
  // The chat's media mode was saved on the server (chat id, kind).
  std::function<void(const QString& chatId, const QString& kind)> onModeSaved;
  // Saves the session, then reloads the chat's messages when it is open.
  std::function<QCoro::Task<>(QString chatId)> afterSubmit;
  // The revision of the session's chat draft of a key, carried with the
  // text mode's draft to the server; none: the draft carries none.
  std::function<qint64(const QString& key)> draftRevision;
  // The server's text-mode draft of a key, made at a revision: true when it
  // may replace the session's draft (which then holds it); none: it may.
  std::function<bool(const QString& key, const QString& text, qint64 revision)> adoptDraft;
  // Whether the text went out from the key (a sent text is no draft); none:
  // nothing counts as sent.
  std::function<bool(const QString& key, const QString& text)> draftSent;
  // A media job of the chat is armed: from now on its outcome is the
  // marker's to tell (called before the session is saved with it).
  std::function<void(const QString& chatId)> armed;
  // Runs a bound draft's workspace load when the screen has painted; none:
  // at once.
  std::function<void(std::function<void()> load)> afterPaint;
};

class ChatMediaHooks {
 public:
  virtual ~ChatMediaHooks() = default;
  // Binds the media composer to the draft key; a new space starts with the
  // composer's text and attachments.
  virtual void bind(SendingFace sending, const QString& draftKey, const QString& initialText,
                    const Json& initialFiles) = 0;
  // Takes every callback back.
  virtual void unbind(SendingFace sending) = 0;
  // What the composer reads of the media composer.
  virtual std::optional<QString> boundKey() const = 0;
  virtual bool active() const = 0;  // a media mode is on
  virtual quint64 revision() const = 0;
  virtual QString draft() const = 0;
  virtual Json files() const = 0;
  // The screen's text and attachments mirrored into the media draft; no notify.
  virtual void capture(const QString& text, const Json& attachments) = 0;
  virtual void applyDeferred() = 0;
  // The notice about the chat's media workspace on the server; none when all is well.
  virtual std::optional<QString> syncError() const { return std::nullopt; }
  // Why the media job cannot go now; none when it can.
  virtual std::optional<QString> blocked(bool audio, bool picture, bool video) const = 0;
  // The media space of a "new:" key moves to the created chat.
  virtual void rekey(SendingFace sending, const QString& from, const QString& chatId) = 0;
  // The screen's hooks; `unbind` sets them back to none.
  MediaScreenHooks hooks;

  // ---- What the plus popover and the media senders read ----
  // Told on every change (catalogue, mode, draft); the id drops the listener.
  virtual int listen(std::function<void()> listener) { (void)listener; return 0; }
  virtual void unlisten(int id) { (void)id; }
  // The catalogue: loaded, answered (possibly without one), failed before any answer.
  virtual const std::optional<MediaCatalog>& catalog() const { static const std::optional<MediaCatalog> none; return none; }
  virtual bool catalogAnswered() const { return false; }
  virtual bool catalogFailed() const { return false; }
  virtual void refresh(SendingFace sending) { (void)sending; }
  // Makes the mode active for the draft key; false when the guard refuses.
  virtual bool pick(SendingFace sending, const MediaMode& mode, const QString& draftKey,
                    const std::optional<QString>& stylePreset = std::nullopt,
                    const std::optional<QString>& withModel = std::nullopt) {
    (void)sending, (void)mode, (void)draftKey, (void)stylePreset, (void)withModel;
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
  // The text mode's attachments that fit the task, and taking them over.
  virtual Json reusableTextFiles() const { return Json::array(); }
  virtual void reuseTextFiles() {}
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
  virtual QCoro::Task<std::optional<EngineeredPrompt>> engineerPrompt(SendingFace sending,
                                                                      EngineerRequest request);
  virtual std::optional<QString> undoEngineeredPrompt() { return std::nullopt; }
  // The banner of the last improvement and what it changed; cleared by its close.
  virtual std::optional<QString> promptBanner() const { return std::nullopt; }
  virtual QStringList promptApplied() const { return {}; }
  virtual void clearPromptBanner() {}
  // An improvement of the active kind can be taken back.
  virtual bool canUndoEngineeredPrompt() const { return false; }
  // The price line and the quote message under the plate.
  virtual QString priceLabel() const { return QString(); }
  virtual std::optional<QString> quoteError() const { return std::nullopt; }
  // The bound chat holds a submission whose outcome is not known.
  virtual bool uncertain() const { return false; }
  // Asks the server for it without paying; or lets the next send be a new job.
  virtual QCoro::Task<> recoverSubmission() { co_return; }
  virtual QCoro::Task<> allowSeparateSubmission() { co_return; }
  // The model pill's text, and the model choice of the active task.
  virtual QString modelLabel() const { return QString(); }
  virtual void setModel(const QString& id) { (void)id; }
  // Back to text mode for the bound key; false when the guard refuses.
  virtual bool leave(SendingFace sending) {
    (void)sending;
    return false;
  }
};

inline QCoro::Task<std::optional<ChatMediaHooks::EngineeredPrompt>> ChatMediaHooks::engineerPrompt(
    SendingFace, EngineerRequest) {
  co_return std::nullopt;
}
