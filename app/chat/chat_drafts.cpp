// The composer's text per chat, the media mirror, and what other views hand
// to the composer: dictations, inserted texts, compose actions, pictures.

#include <QFileDialog>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>

#include "api/human_error.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "platform/next_paint.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "composer/quoting.h"
#include "state/uploads_face.h"

namespace {

bool spaceOrBreak(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

}  // namespace

QString ChatState::_currentDraftKey() const {
  AppState* state = _view.state;
  if (!state) return QStringLiteral("new:");
  return Drafts::keyFor(state->currentThreadId(), state->projectId());
}

QString ChatState::_restored(const QString& key) const {
  AppState* state = _view.state;
  return state ? state->drafts.get(key) : QString();
}

void ChatState::_flush() {
  AppState* state = _view.state;
  if (!state || !_input) return;
  state->drafts.put(_draftKey, _input->toPlainText());
  _captureMedia();
}

void ChatState::_saveDraftsSoon() {
  if (!_draftSave) {
    _draftSave = new QTimer(this);
    _draftSave->setSingleShot(true);
    connect(_draftSave, &QTimer::timeout, this, [this] {
      // A pause in typing writes the drafts' own small file; the session
      // record follows at the next chat switch, send, focus loss or quit.
      AppState* state = _view.state;
      if (state && !state->disposed) platform::outliving([&] { return state->saveDrafts(); });
      _typedSinceSave = true;
    });
  }
  _draftSave->start(draftPause);
}

void ChatState::_saveDraftsIfTyped() {
  if ((_draftSave && _draftSave->isActive()) || _typedSinceSave) _saveDrafts();
}

void ChatState::_saveDrafts() {
  if (_draftSave) _draftSave->stop();
  _typedSinceSave = false;
  AppState* state = _view.state;
  if (!state || state->disposed) return;
  // Saving calls back into _flush first.
  platform::outliving([&] { return state->saveSession(); });
}

void ChatState::_captureMedia() {
  AppState* state = _view.state;
  if (!state || !_input || _restoring) return;
  if (_hooks.media->boundKey() != _draftKey) return;
  if (_currentDraftKey() != _draftKey) return;
  _hooks.media->capture(_input->toPlainText(), UploadsFace(state).attachments());
  _hooks.media->applyDeferred();
}

void ChatState::_switchDraft() {
  AppState* state = _view.state;
  if (!state || !_input) return;
  const QString key = _currentDraftKey();
  if (key == _draftKey) return;
  const auto shown = state->drafts.switchTo(_draftKey, key, _input->toPlainText());
  _draftKey = key;
  // Another chat's composer takes the typing (in a window not in front it
  // only loses the focus); the chat just made from this draft is the same
  // conversation, and the user goes on typing.
  if (shown) {
    _input->setValue(_restored(key));
    if (isVisible() && window()->isActiveWindow())
      _input->setFocus(Qt::OtherFocusReason);
    else
      _input->clearFocus();
  }
  _hooks.media->bind(*state, _draftKey, _input->toPlainText(), UploadsFace(state).attachments());
  _restoreMediaField();
  // The chat switched to paints first; the drafts are saved and its plus
  // facts read after (the drafts in memory already hold the switch).
  QPointer<ChatState> self(this);
  platform::afterNextPaint(this, [self] {
    if (!self) return;
    self->_saveDrafts();
    if (self->_mounted()) self->_prefetchPlus();
  });
}

void ChatState::_restoreMediaField() {
  AppState* state = _view.state;
  if (!state || !_input) return;
  if (_hooks.media->boundKey() != _draftKey) return;
  const quint64 revision = _hooks.media->revision();
  if (_mediaRevisionSeen == revision) return;
  _mediaRevisionSeen = revision;
  _restoring = true;
  const QString draft = _hooks.media->draft();
  if (_input->toPlainText() != draft) _input->setValue(draft);
  const Json files = _hooks.media->files();
  // Nothing to put back when the media draft holds the composer's own files.
  if (files.is_array() && files != UploadsFace(state).attachments()) state->restoreMediaAttachments(files);
  _restoring = false;
}

void ChatState::_mediaChanged() {
  if (!_mounted()) return;
  _restoreMediaField();
  if (_composer) _composer->box()->tellStudio(_mediaOn() ? _studioName() : QString());
  scheduleBuild();
}

bool ChatState::_beforeMediaChange() {
  AppState* state = _view.state;
  if (!state) return false;
  if (UploadsFace(state).settled()) {
    _flush();
    return true;
  }
  state->say(QStringLiteral("Дождитесь загрузки или удалите незагруженный файл перед сменой режима"));
  return false;
}

void ChatState::_takeDictated() {
  AppState* state = _view.state;
  if (!state || !_input) return;
  const auto dictated = state->takeDictated(_draftKey);
  if (!dictated) return;
  const QString text = _input->toPlainText();
  const QTextCursor cursor = _input->textCursor();
  int start = cursor.selectionStart(), end = cursor.selectionEnd();
  if (!(start >= 0 && end >= 0 && end <= text.size() && start <= end)) start = end = int(text.size());
  const QString before = text.left(start), after = text.mid(end);
  QString inserted;
  if (!before.isEmpty() && !spaceOrBreak(before.back())) inserted += QLatin1Char(' ');
  inserted += *dictated;
  const int caret = int(before.size() + inserted.size());
  if (!after.isEmpty() && !spaceOrBreak(after.front())) inserted += QLatin1Char(' ');
  _input->setValue(before + inserted + after, caret);
  if (_mounted()) _input->setFocus(Qt::OtherFocusReason);
}

void ChatState::focusComposer() {
  if (_input && _input->isVisible()) _input->setFocus(Qt::OtherFocusReason);
}

void ChatState::_takeInsert() {
  AppState* state = _view.state;
  if (!state || !_input || !state->insertedText) return;
  const QString pending = *std::exchange(state->insertedText, std::nullopt);
  const QString now = _input->toPlainText();
  const QString result = jsTrim(now).isEmpty() ? pending : now + QLatin1Char('\n') + pending;
  _input->setValue(result);
}

void ChatState::_takeCompose() {
  AppState* state = _view.state;
  if (!state || !state->composeText) return;
  const QString action = *std::exchange(state->composeText, std::nullopt);
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self, action] {
    if (!self || !self->_mounted()) return;
    AppState* state = self->_view.state;
    if (!state) return;
    if (action == QLatin1String("camera")) {
      self->_tasks.start([&] { return self->_camera(); });
    } else if (self->_input) {
      self->_input->setFocus(Qt::OtherFocusReason);
    }
  });
}

QCoro::Task<> ChatState::_camera() {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  try {
    auto hook = cameraHook;
    std::vector<PickedFilePtr> files;
    auto pick = [hook, &files]() -> QCoro::Task<> {
      // This desktop has no camera picker: the pick fails as the platform's would.
      if (!hook) throw std::runtime_error("camera_unavailable");
      files = co_await hook();
    };
    std::function<QCoro::Task<>()> task = pick;
    auto chosen = state->choosing(std::move(task));
    co_await std::move(chosen);
    if (!state) co_return;
    const bool any = !files.empty();
    auto attached = state->attachXFiles(std::move(files));
    co_await std::move(attached);
    if (any && self && self->_mounted() && self->_input) self->_input->setFocus(Qt::OtherFocusReason);
  } catch (...) {
    if (state)
      state->say(QStringLiteral("Не получилось приложить. ") + humanError(std::current_exception()),
                 std::current_exception());
  }
}

void ChatState::_quoteChanged() {
  if (_mounted()) scheduleBuild();
}

void ChatState::_onComposerFocus() {
  if (_input && _input->hasFocus()) _refreshClipboardAvailability();
}

void ChatState::_onComposerBlur() {
  if (_mounted()) _saveDraftsIfTyped();
}

// ---- Derived flags ----------------------------------------------------------

bool ChatState::_assistantMode() const {
  AppState* state = _view.state;
  if (!state || !state->currentThreadId()) return false;
  return _hooks.assistant->assistantMode(*state);
}

bool ChatState::_mediaOn() const { return _hooks.media->active() && _hooks.media->boundKey() == _draftKey; }

QString ChatState::_studioName() const {
  const ChatMediaHooks& media = *_hooks.media;
  const std::optional<MediaMode> mode = media.mode();
  QString name = QStringLiteral("Студия");
  if (mode && !mode->title.isEmpty()) name += QStringLiteral(": ") + mode->title;
  if (media.isPhotoDialog() || media.isVideoDialog() || media.isAudioDialog()) name += QStringLiteral(", диалог");
  return name;
}

bool ChatState::_leaveStudio() {
  AppState* state = _view.state;
  if (!state || !_mediaOn() || !_hooks.media->leave(*state)) return false;
  scheduleBuild();
  return true;
}

std::optional<QString> ChatState::_mediaWhy() const {
  if (!_mediaOn()) return std::nullopt;
  return _hooks.media->blocked(_hasAudio(), _hasImage(), _hasVideo());
}

namespace {

template <class Test>
bool anyAttachment(const UploadsFace& files, Test test) {
  for (const Json& a : files.attachments())
    if (test(jsonString(a, "name").value_or(QString()), jsonString(a, "mime").value_or(QString()),
             jsonString(a, "kind").value_or(QString())))
      return true;
  return false;
}

}  // namespace

bool ChatState::_hasAudio() const {
  static const QRegularExpression audio(QStringLiteral("\\.(mp3|wav|ogg|m4a|flac|opus)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  return anyAttachment(UploadsFace(_view.state), [](const QString& name, const QString& mime, const QString&) {
    return mime.startsWith(QLatin1String("audio/")) || audio.match(name).hasMatch();
  });
}

bool ChatState::_hasVideo() const {
  static const QRegularExpression video(QStringLiteral("\\.(mp4|mov|m4v|webm)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  return anyAttachment(UploadsFace(_view.state), [](const QString& name, const QString& mime, const QString&) {
    return mime.startsWith(QLatin1String("video/")) || video.match(name).hasMatch();
  });
}

bool ChatState::_hasImage() const {
  return anyAttachment(UploadsFace(_view.state),
                       [](const QString&, const QString&, const QString& kind) { return kind == QLatin1String("image"); });
}

QCoro::Task<> ChatState::_askPicture(QString name, QByteArray bytes) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  auto attached = state->attach(std::move(name), std::move(bytes));  // refuses over 20 MB with its notice
  co_await std::move(attached);
  if (self && self->_mounted() && self->_input) self->_input->setFocus(Qt::OtherFocusReason);
}
