// Media-mode sends of the composer: dialogs, lyrics, prompt improvement and
// the studio's file pickers; the plate that offers them.

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "chat/chat_state.h"
#include "chat/chat_texts.h"
#include "chat/composer_box.h"
#include "composer/composer_part.h"
#include "composer/quoting.h"
#include "feed/reply_labels.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "core/failures.h"
#include "media_studio/chat_studio.h"
#include "media_studio/media_plate.h"
#include "media_studio/media_send.h"
#include "media_studio/media_sheet.h"
#include "media_studio/music_connection.h"
#include "media_studio/workspace_sync_notice.h"
#include "state/uploads_face.h"

VELMORA_LOG_AREA("velmora.chat")

// What the screen keeps for the media senders: its listener on the media
// composer (dropped with the screen) and the running improvement.
struct ChatMediaSend {
  std::shared_ptr<ChatMediaHooks> media;
  int listener = 0;
  bool improving = false;
  ~ChatMediaSend() {
    if (media && listener) media->unlisten(listener);
  }
};

namespace {

constexpr int kMaxLyricsTask = 8000;

MediaDialogKind dialogKind(ChatState::MediaDialog kind) {
  switch (kind) {
    case ChatState::MediaDialog::video:
      return MediaDialogKind::video;
    case ChatState::MediaDialog::photo:
      return MediaDialogKind::photo;
    case ChatState::MediaDialog::audio:
      break;
  }
  return MediaDialogKind::audio;
}

// The session sends the studio's message as any other, posting it as it was made.
AppState::SendOptions sendOptionsOf(const MediaSend& send) {
  AppState::SendOptions options;
  options.media = send;
  return options;
}

// A picture among the composer's attachment records.
bool isPicture(const Json& a) {
  return jsonString(a, "kind") == QStringLiteral("image") ||
         jsonString(a, "mime").value_or(QString()).startsWith(QLatin1String("image/"));
}

// Sizes and texts of the media plate.
struct MediaPlateStyle {
  int bottom = 10;
  static const MediaPlateStyle& standard() {
    static const MediaPlateStyle s;
    return s;
  }
};

}  // namespace

namespace chat_parts {

// The composer's slot for the media plate: hands the plate the composer,
// what is attached and typed, and the screen's actions.
class MediaPlate : public ComposerPart {
 public:
  MediaPlate(MediaPlateHost& screen, QWidget* parent) : ComposerPart(parent), _screen(screen) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, MediaPlateStyle::standard().bottom);
    // In text mode the plate is away; a conflict of the chat's media space
    // still needs its way out, above the field.
    _sync = new WorkspaceSyncNotice(this);
    _sync->hide();
    column->addWidget(_sync);
    _plate = new ::MediaPlate(this);
    column->addWidget(_plate);
    hide();
  }

  void refresh() override {
    const bool on = _screen.mediaOn();
    const std::shared_ptr<ChatStudio> studio = _screen.hooks().studio;
    const bool conflict = !on && studio && _screen.mediaBoundHere() && studio->conflicted();
    if (conflict) {
      if (!_syncWatching) {
        _syncWatching = true;
        studio->watch(*_sync);
      } else {
        _sync->refresh();
      }
    }
    _sync->setVisible(conflict);
    _plate->setVisible(on);
    setVisible(on || conflict);
    if (!on) return;
    ComposerField* input = _screen.composerField();
    if (!_watching && input) {
      // The improve action follows the text as it is typed.
      _watching = true;
      QObject::connect(input, &QPlainTextEdit::textChanged, this, [this] {
        if (isVisible()) refresh();
      });
    }
    MediaPlateHost* host = &_screen;
    QPointer<MediaPlate> self(this);
    MediaPlateInputs in;
    in.hasImage = _screen.attachedImage();
    in.hasVideo = _screen.attachedVideo();
    in.hasAudio = _screen.attachedAudio();
    in.hasText = input && !jsTrim(input->toPlainText()).isEmpty();
    in.improving = _screen.improvingPrompt();
    in.openPicker = [self, host, studio] {
      if (self && studio && host->state())
        platform::outliving([&] { return studio->pickWorkspace(self, *host->state()); });
    };
    in.songEditor = [self, host, studio] {
      if (self && studio && host->state())
        platform::outliving([&] { return studio->editSong(self, *host->state()); });
    };
    in.connectMusic = [self, host] {
      if (self && host->state())
        platform::outliving([&] { return MusicConnectionPage::open(self, host->state()->api); });
    };
    in.attachPhoto = [self, host] {
      if (self) platform::outliving([&] { return host->attachPhotoForStudio(); });
    };
    in.attachMediaForVideo = [self, host] {
      if (self) platform::outliving([&] { return host->attachMediaForVideoStudio(); });
    };
    in.attachAudio = [self, host] {
      if (self) platform::outliving([&] { return host->attachAudioForStudio(); });
    };
    in.paste = [self, host] {
      if (self) platform::outliving([&] { return host->pasteForStudio(); });
    };
    in.textModel = [self, host] {
      if (self) platform::outliving([&] { return host->openTextModelSheet(); });
    };
    if (AppState* state = host->state()) in.chatModelLabel = modelLabel(state->modelList(), state->composerModel);
    in.improve = [self, host] {
      if (self) platform::outliving([&] { return host->enhanceMediaPrompt(); });
    };
    in.undo = [self, host] {
      if (self) host->undoMediaPrompt();
    };
    in.leave = [self, host] {
      if (!self || !host->state()) return;
      if (host->hooks().media->leave(*host->state())) host->scheduleBuild();
    };
    _plate->setInputs(studio ? studio->onPlate(std::move(in)) : std::move(in));
  }

  ::MediaPlate* plate() const { return _plate; }

 private:
  MediaPlateHost& _screen;
  WorkspaceSyncNotice* _sync;
  bool _syncWatching = false;
  ::MediaPlate* _plate;
  bool _watching = false;
};

}  // namespace chat_parts

ChatMediaSend& ChatState::_mediaSendState() {
  if (!_mediaSend) {
    _mediaSend = std::make_shared<ChatMediaSend>();
    _mediaSend->media = _hooks.media;
    QPointer<ChatState> self(this);
    _mediaSend->listener = _hooks.media->listen([self] {
      if (self && self->_mounted()) self->_mediaChanged();
    });
  }
  return *_mediaSend;
}

bool ChatState::improvingPrompt() { return _mediaSendState().improving; }

ComposerPart* ChatState::_mediaPlate(QWidget* parent) {
  _mediaSendState();
  return new chat_parts::MediaPlate(*this, parent);
}

// ---- Giving a failed send's text back ---------------------------------------------

void ChatState::_giveBack(const QString& key, const QString& text, const std::optional<QString>& shownIn) {
  if (!_emptiedByShown || !_input) return;
  const bool own = _draftKey == key || (shownIn && _draftKey == *shownIn);
  if (own && _mounted()) {
    if (_input->toPlainText().isEmpty()) {
      _input->setValue(text);
      _input->setFocus(Qt::OtherFocusReason);
    }
  } else if (AppState* state = _view.state) {
    const QString home = shownIn.value_or(key);
    const QString kept = state->drafts.get(home);
    state->drafts.put(home, kept.isEmpty() ? text : text + QStringLiteral("\n\n") + kept);
  }
}

// ---- Dialog messages -----------------------------------------------------------------

QCoro::Task<> ChatState::_sendVideoDialog(QString text) { return _sendMediaDialog(MediaDialog::video, std::move(text)); }
QCoro::Task<> ChatState::_sendPhotoDialog(QString text) { return _sendMediaDialog(MediaDialog::photo, std::move(text)); }
QCoro::Task<> ChatState::_sendAudioDialog(QString text) { return _sendMediaDialog(MediaDialog::audio, std::move(text)); }

QCoro::Task<> ChatState::_sendMediaDialog(MediaDialog kind, QString text) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state || !_input) co_return;
  const std::shared_ptr<ChatMediaHooks> media = _hooks.media;
  const auto reply = _assistantMode() ? _quotes->replyOf(_draftKey) : std::nullopt;
  const Json sources = media->sources();
  if (_nothingToSend(*state, text, !sources.empty(), bool(reply))) co_return;
  const QString key = _draftKey;
  const QString message = _quotes->compose(key, mediaDialogText(dialogKind(kind), text));
  const MediaSend send = mediaDialogSend(state, *media, dialogKind(kind), message, sources,
                                         reply ? std::optional<QString>(reply->id) : std::nullopt);
  auto sending = _sendOrGiveBack(state, key, text, send.text, reply, sendOptionsOf(send));
  const std::optional<QString> chatId = co_await std::move(sending);
  if (!self || !state || !chatId) co_return;
  self->_mediaDialogSent(*state, *media, key, text, *chatId, *send.sent, sources);
}

// After a dialog message went: its quote, files and media inputs go; the
// composer shows what is left.
void ChatState::_mediaDialogSent(AppState& state, ChatMediaHooks& media, const QString& key, const QString& text,
                                 const QString& chatId, const Json& sent, const Json& sources) {
  _quotes->clear(key);
  // The message took its files along; the client state keeps a media send's
  // files in the composer, so they would go again with the next message.
  if (sent.is_array())
    for (const Json& a : sent)
      if (jsonRowWithId(UploadsFace(state).attachments(), jsonString(a, "id").value_or(QString()))) state.unattach(a);
  // Only the sent chat's inputs are dropped, not those of a chat shown since.
  const auto bound = media.boundKey();
  if (!sources.empty() && (bound == key || bound == chatId)) media.clearSources();
  media.rekey(state, key, chatId);
  // A space moved from the new chat's key holds the text as it was sent:
  // it takes what the composer shows now.
  if (_draftKey == chatId) {
    _captureMedia();
    scheduleBuild();
  }
  if (!_emptiedByShown && _input && state.drafts.sent(key, chatId, _draftKey, text) && _input->toPlainText() == text)
    _input->clear();
}

// ---- Priced media jobs -----------------------------------------------------------------

QCoro::Task<> ChatState::_sendMediaJob(QString text) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state || !_input) co_return;
  const std::shared_ptr<ChatStudio> studio = _hooks.studio;
  const std::shared_ptr<ChatMediaHooks> media = _hooks.media;
  if (!SOFT_CHECK(studio)) co_return;
  if (const auto why = _mediaWhy()) {
    state->say(*why);
    co_return;
  }
  const auto reply = _assistantMode() ? _quotes->replyOf(_draftKey) : std::nullopt;
  const QString key = _draftKey;
  const QString message = _quotes->compose(key, studio->jobText(text));
  QPointer<QWidget> view(this);
  auto settings = [view] {
    if (auto* screen = qobject_cast<ChatState*>(view.data())) screen->openSettings(QStringLiteral("media"), 0);
  };
  const MediaSend send = studio->job(view, state, message, UploadsFace(state).attachments(), settings);
  // Until the job is armed a crash has posted nothing: the prompt is held
  // for the next start.
  if (!jsTrim(text).isEmpty()) state->drafts.held.insert(key, text);
  auto sending = _sendOrGiveBack(state, key, text, send.text, reply, sendOptionsOf(send));
  const std::optional<QString> chatId = co_await std::move(sending);
  // One job goes at a time: the held prompt is this one's, under its draft
  // key or the chat made from it.
  if (state) state->drafts.held.clear();
  if (!self || !state || !chatId) co_return;
  self->_mediaDialogSent(*state, *media, key, text, *chatId, *send.sent, Json::array());
}

// ---- Song lyrics ------------------------------------------------------------------

QCoro::Task<> ChatState::_writeLyrics(QString text) {
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  const std::shared_ptr<ChatMediaHooks> media = _hooks.media;
  const auto lyricist = jsonNonEmpty(media->profile(), "text_model");
  if (!lyricist || jsTrim(text).isEmpty()) {
    state->say(QStringLiteral("Выберите автора слов и напишите задание в поле чата"));
    co_return;
  }
  QString request = text;
  const QString lyrics = media->lyrics();
  if (!lyrics.isEmpty()) request += QStringLiteral("\n\nТекущий текст для редактирования:\n") + lyrics;
  if (request.size() > kMaxLyricsTask) {
    state->say(QStringLiteral("Задание вместе со словами — до 8000 знаков"));
    co_return;
  }
  const QString key = _draftKey;
  const MediaSend send = mediaLyricsSend(request, *lyricist);
  try {
    auto sending = state->send(send.text, sendOptionsOf(send));
    const auto chatId = co_await std::move(sending);
    if (chatId) media->lyricsSent(key, *chatId, text);
  } catch (...) {
    // The client state has reported it.
    logDropped(lcArea(), "sending the lyrics request");
  }
}

// ---- Prompt improvement --------------------------------------------------------------

QCoro::Task<> ChatState::_enhanceMediaPrompt() {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state || !_input) co_return;
  const std::shared_ptr<ChatMediaHooks> media = _hooks.media;
  const QString typed = jsTrim(_input->toPlainText());
  QString source = typed;
  const auto mode = media->mode();
  if (source.isEmpty() && mode && mode->id == QLatin1String("audio.song")) source = jsTrim(media->lyrics());
  if (source.isEmpty()) co_return;
  const QString key = _draftKey;
  int pictures = int(media->sources().size());
  for (const Json& a : UploadsFace(state).attachments())
    if (isPicture(a)) ++pictures;

  ChatMediaHooks::EngineerRequest request;
  request.chatId = state->currentThreadId();
  request.text = source;
  request.stillCurrent = [self, key, typed] {
    return self && self->_mounted() && self->_draftKey == key && self->_input &&
           jsTrim(self->_input->toPlainText()) == typed;
  };
  request.restore = typed;
  request.picture = _hasImage();
  request.video = _hasVideo();
  request.pictures = pictures;
  request.chatModel = state->composerModel;

  ChatMediaSend& kept = _mediaSendState();
  kept.improving = true;
  scheduleBuild();
  std::optional<ChatMediaHooks::EngineeredPrompt> result;
  try {
    auto asked = media->engineerPrompt(*state, std::move(request));
    result = co_await std::move(asked);
  } catch (...) {
    const QString why = humanError(std::current_exception());
    if (!self) co_return;
    self->_mediaSendState().improving = false;
    self->scheduleBuild();
    if (self->_mounted() && state) state->say(why, FailureKind::other);
    co_return;
  }
  if (!self) co_return;
  self->_mediaSendState().improving = false;
  self->scheduleBuild();
  if (!self->_mounted() || self->_draftKey != key || !self->_input || !state) co_return;
  if (!result) {
    if (jsTrim(self->_input->toPlainText()) != typed)
      state->say(QStringLiteral("Промпт готов, но текст уже изменён — нажмите «Промпт» ещё раз"));
    co_return;
  }
  if (!result->text.isEmpty()) self->_input->setValue(result->text);
  const QString banner = result->summary.isEmpty() ? QStringLiteral("Промпт собран") : result->summary;
  state->say(result->changes.isEmpty() ? banner : banner + QStringLiteral(" · ") + result->changes.join(QStringLiteral(", ")));
  self->_input->setFocus(Qt::OtherFocusReason);
}

void ChatState::_undoMediaPrompt() {
  AppState* state = _view.state;
  if (!state || !_input) return;
  const auto text = _hooks.media->undoEngineeredPrompt();
  if (!text) return;
  _input->setValue(*text);
  state->say(QStringLiteral("Возвращён исходный текст"));
  _input->setFocus(Qt::OtherFocusReason);
  scheduleBuild();
}

// ---- The studio's file pickers --------------------------------------------------------

QCoro::Task<> ChatState::_attachPhotoForStudio() {
  return _attachForStudio(QStringLiteral("Изображения"),
                          {"png", "jpg", "jpeg", "webp", "gif", "heic", "avif"});
}

QCoro::Task<> ChatState::_attachMediaForVideoStudio() {
  return _attachForStudio(QStringLiteral("Кадры и видео"), {"png", "jpg", "jpeg", "webp", "mp4", "mov", "m4v", "webm"});
}

QCoro::Task<> ChatState::_attachAudioForStudio() {
  return _attachForStudio(QStringLiteral("Аудио и видео"),
                          {"mp3", "m4a", "wav", "ogg", "oga", "opus", "aac", "flac", "mp4", "mov", "webm"});
}

QCoro::Task<> ChatState::_attachForStudio(QString label, QStringList extensions) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  QStringList patterns;
  for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
  try {
    auto hook = studioFilesHook;
    QPointer<QWidget> parent(this);
    QStringList paths;
    auto pick = [hook, parent, label, patterns, &paths]() -> QCoro::Task<> {
      if (hook) {
        auto chosen = hook(label, patterns);
        paths = co_await std::move(chosen);
        co_return;
      }
      const QString filter = label + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")");
      paths = platform::askOpenFiles(parent, QString(), filter);
    };
    std::function<QCoro::Task<>()> task = pick;
    auto chosen = state->choosing(std::move(task));
    co_await std::move(chosen);
    if (!state || paths.isEmpty()) co_return;
    auto attached = state->attachPaths(paths);
    co_await std::move(attached);
    if (self && self->_mounted() && self->_input) self->_input->setFocus(Qt::OtherFocusReason);
  } catch (...) {
    if (state)
      state->say(QStringLiteral("Не получилось приложить. ") + humanError(std::current_exception()),
                 std::current_exception());
  }
}
