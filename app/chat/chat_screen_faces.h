#pragma once

// What the chat screen's own pieces ask of it, one small interface per piece:
// the header band and the bars under it, the voice parts of the composer, and
// the composer's media plate. The chat screen is the one host; each piece
// holds its face, not the screen.
//
//   ChatHeader(ChatHeaderHost& host, QWidget* parent);
//   host.toggleSearch();

#include <QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QPointF>
#include <QString>
#include <functional>
#include <memory>

#include "core/json.h"
#include "state/app_state.h"

class ComposerField;
class ComposerPart;
class QObject;
class QSinglePointEvent;
class QWidget;
struct ChatHooks;
struct ChatVoice;

// The header band, the federation and branch bars and the sponsor bar.
class ChatHeaderHost {
 public:
  virtual ~ChatHeaderHost() = default;
  // The session shown; null once it went away.
  virtual AppState* state() const = 0;
  virtual ChatHooks& hooks() = 0;
  // The screen itself: the context of what the pieces open, and a guard.
  virtual QWidget* screenWidget() = 0;
  // The host's chat list drawer: whether there is one; opening it takes the
  // focus out of the composer.
  virtual bool hasChatList() const = 0;
  virtual void openChatList() = 0;
  // A section of the settings, when the host has them.
  virtual void openSettings(const QString& section, int toolsTab) = 0;
  // The in-chat search bar.
  virtual bool searchOpen() const = 0;
  virtual void toggleSearch() = 0;
  // The vertical drag on the header that pulls the chat to refresh.
  virtual void beginHeaderPull() = 0;
  virtual void updateHeaderPull(qreal delta) = 0;
  virtual QCoro::Task<> endHeaderPull() = 0;
  // The actions of the header's buttons.
  virtual QCoro::Task<> pickNotifyMode(QWidget* context, Json chat) = 0;
  virtual QCoro::Task<> moreMenu(QWidget* anchor, bool withSearch) = 0;
  virtual QCoro::Task<> renameChat(QWidget* context, Json chat) = 0;
  virtual QCoro::Task<> chooseProject() = 0;
  virtual QCoro::Task<> reconnectGoogle() = 0;
  virtual QCoro::Task<> markUnread(Json chat) = 0;
  virtual void openTaskChat(const Json& task) = 0;
};

// The microphone, the recording strip and the dictation lines.
class ChatVoiceHost {
 public:
  virtual ~ChatVoiceHost() = default;
  virtual AppState* state() const = 0;
  // The screen the parts sit in: the enlarged microphone is drawn over it.
  virtual QWidget* screenWidget() = 0;
  // Calls `slot` after every build of the column while `context` lives.
  virtual QMetaObject::Connection onBuilt(QObject* context, std::function<void()> slot) = 0;
  // The voice state, made on first use; `heldVoice` is null until then and
  // once the screen is torn down.
  virtual ChatVoice& voice() = 0;
  virtual std::shared_ptr<ChatVoice> heldVoice() const = 0;
  // The draft the composer edits; its dictations are shown.
  virtual QString composerDraftKey() const = 0;
  virtual bool mediaOn() const = 0;
  // The screen's local time.
  virtual QDateTime now() const = 0;
  // The microphone's raw pointer events and the recording's start and end.
  virtual void voiceDown(QSinglePointEvent* event) = 0;
  virtual void voiceMove(QSinglePointEvent* event) = 0;
  virtual void voiceUp(QSinglePointEvent* event) = 0;
  virtual void voiceLost() = 0;
  virtual QCoro::Task<> voiceBegin(QPointF at, bool handsFree) = 0;
  virtual QCoro::Task<> voiceStop(bool send) = 0;
  virtual ComposerPart* makeDictationLine(QWidget* parent, const AppState::DictationPtr& dictation) = 0;
};

// The composer's plate in media mode.
class MediaPlateHost {
 public:
  virtual ~MediaPlateHost() = default;
  virtual AppState* state() const = 0;
  virtual ChatHooks& hooks() = 0;
  virtual void scheduleBuild() = 0;
  virtual bool mediaOn() const = 0;
  // The media composer is bound to the chat the composer shows.
  virtual bool mediaBoundHere() const = 0;
  // Why the media job cannot go now (the composer's attachments counted).
  virtual std::optional<QString> mediaWhy() const = 0;
  // The composer's attachments hold a picture, a video, an audio file.
  virtual bool attachedImage() const = 0;
  virtual bool attachedVideo() const = 0;
  virtual bool attachedAudio() const = 0;
  // The composer's text field; null before the first build.
  virtual ComposerField* composerField() const = 0;
  // A prompt improvement is under way.
  virtual bool improvingPrompt() = 0;
  virtual QCoro::Task<> enhanceMediaPrompt() = 0;
  virtual void undoMediaPrompt() = 0;
  // The studio's attach action for the kind.
  virtual QCoro::Task<> attachPhotoForStudio() = 0;
  virtual QCoro::Task<> attachMediaForVideoStudio() = 0;
  virtual QCoro::Task<> attachAudioForStudio() = 0;
  // The studio bars' paste (pictures and files first, else the text) and
  // the sheet of the chat's text model for the dialog modes.
  virtual QCoro::Task<> pasteForStudio() = 0;
  virtual QCoro::Task<> openTextModelSheet() = 0;
};
