// The composer's attachment strip: ready attachments and running uploads,
// and the photo editor over picture chips.

#include <QPointer>

#include "platform/async.h"
#include "composer/attachment_strip.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "photo_editor/photo_editor.h"
#include "reply/pictures.h"
#include "state/uploads_face.h"

// The attachment state of one chat screen.
struct ChatAttachments {
  bool editorOpen = false;
  // The kept picture bytes of ready attachments, one instance per id.
  std::unique_ptr<feed::PictureBytesKeeper> pictures;
};

std::shared_ptr<ChatAttachments> ChatState::_attachmentsState() {
  if (!_attachments) {
    _attachments = std::make_shared<ChatAttachments>();
    QPointer<ChatState> self(this);
    _attachments->pictures = std::make_unique<feed::PictureBytesKeeper>([self](const QString& id) {
      if (!self || !self->_view.state) return false;
      for (const Json& record : UploadsFace(self->_view.state).attachments())
        if (jsonString(record, "id") == id) return true;
      return false;
    });
  }
  return _attachments;
}

ComposerPart* ChatState::_attachmentsStrip(QWidget* parent) {
  QPointer<ChatState> self(this);
  AttachmentStrip::Hooks hooks;
  hooks.uploadChip = [self](QWidget* p, const UploadPtr& upload) -> ComposerPart* {
    return self ? self->_uploadChip(p, upload) : nullptr;
  };
  hooks.pendingChip = [self](QWidget* p, const Json& record) -> ComposerPart* {
    return self ? self->_pendingChip(p, record) : nullptr;
  };
  // The box that holds the strip gives its height.
  auto holder = std::make_shared<QPointer<QWidget>>();
  hooks.maxHeight = [holder]() -> qreal {
    for (QWidget* w = *holder ? (*holder)->parentWidget() : nullptr; w; w = w->parentWidget())
      if (auto* box = qobject_cast<ComposerBox*>(w)) return box->stripSize();
    return 120;
  };
  hooks.narrow = [self] { return self && self->_composerFlags().narrow; };
  auto* strip = new AttachmentStrip(_view.state, std::move(hooks), parent);
  *holder = strip;
  return strip;
}

ComposerPart* ChatState::_uploadChip(QWidget* parent, const UploadPtr& upload, bool sent) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  UploadChip::Hooks hooks;
  hooks.retry = [state](const UploadPtr& u) {
    if (state) state->retryUpload(u);
  };
  hooks.cancel = [state](const UploadPtr& u) {
    if (state) state->cancelUpload(u);
  };
  hooks.edit = [self](const UploadPtr& u) {
    if (!self || !u || !u->bytes) return;
    self->_tasks.start([&] { return self->_editPhoto(u, u->name, *u->bytes); });
  };
  hooks.removeDot = [self](QWidget* p, std::function<void()> action) -> QWidget* {
    return self ? self->_removeDot(p, std::move(action)) : new RemoveDot(std::move(action), p);
  };
  return new UploadChip(state, upload, sent, std::move(hooks), parent);
}

ComposerPart* ChatState::_pendingChip(QWidget* parent, const Json& record) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  const std::shared_ptr<ChatAttachments> kept = _attachmentsState();
  PendingChip::Hooks hooks;
  hooks.unattach = [state](const Json& r) {
    if (state) state->unattach(r);
  };
  hooks.edit = [self](const Json& r, const QByteArray& bytes) {
    if (!self) return;
    self->_tasks.start([&] { return self->_editPhoto(r, jsonString(r, "name").value_or(QStringLiteral("photo.png")), bytes); });
  };
  hooks.picture = [state, kept](const QString& id) -> std::optional<QByteArray> {
    if (auto bytes = kept->pictures->kept(id)) return bytes;
    if (!state) return std::nullopt;
    const std::optional<QByteArray> bytes = state->keptThumb(id);
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    return kept->pictures->stable(id, *bytes);
  };
  hooks.removeDot = [self](QWidget* p, std::function<void()> action) -> QWidget* {
    return self ? self->_removeDot(p, std::move(action)) : new RemoveDot(std::move(action), p);
  };
  // This build has no file viewer: the card does not open.
  return new PendingChip(record, std::move(hooks), parent);
}

QWidget* ChatState::_removeDot(QWidget* parent, std::function<void()> action) {
  return new RemoveDot(std::move(action), parent);
}

QCoro::Task<> ChatState::_editPhoto(std::variant<UploadPtr, Json> target, QString name, QByteArray bytes) {
  const std::shared_ptr<ChatAttachments> a = _attachmentsState();
  if (a->editorOpen) co_return;
  a->editorOpen = true;
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  std::exception_ptr error;
  auto edited = std::make_shared<std::optional<EditedPhoto>>();
  try {
    if (state) {
      std::function<QCoro::Task<>()> open = [self, name, bytes, edited]() -> QCoro::Task<> {
        if (!self) co_return;
        auto editing = self->photoEditor ? self->photoEditor(self.data(), name, bytes)
                                         : editPhoto(self.data(), name, bytes);
        *edited = co_await std::move(editing);
      };
      auto run = state->choosing(std::move(open));
      co_await std::move(run);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (self) a->editorOpen = false;
  if (error) std::rethrow_exception(error);
  // The new upload takes the target's place; its notices are the session's.
  if (*edited && state && self) platform::outliving([&] { return state->reattach(target, (*edited)->name, (*edited)->bytes); });
}
