// Pasting from the clipboard into the composer: files, pictures, text.

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "platform/async.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/composer_box.h"

namespace {

// The files copied in the file manager.
QStringList localFiles(const QMimeData* data) {
  QStringList paths;
  if (data)
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

bool holdsFile(const QMimeData* data) { return data && (data->hasImage() || !localFiles(data).isEmpty()); }

}  // namespace

void ChatState::_refreshClipboardAvailability() {
  _clipboardHasFile = holdsFile(QGuiApplication::clipboard()->mimeData());
}

void ChatState::_handleSmartPaste() {
  if (_recording || !_input) return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return;
  if (holdsFile(data)) {
    platform::quietly(_pasteFromClipboard(true));
    return;
  }
  if (data->hasText()) _input->textCursor().insertText(data->text());
}

QCoro::Task<> ChatState::_pasteFromClipboard(bool) {
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  if (!state) co_return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) co_return;
  const QStringList paths = localFiles(data);
  if (!paths.isEmpty()) {
    auto attached = state->attachPaths(paths);
    co_await std::move(attached);
  } else if (data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (bytes.isEmpty()) co_return;
    const QString name = QStringLiteral("Скриншот ") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) +
                         QStringLiteral(".png");
    auto attached = state->attach(name, bytes);
    co_await std::move(attached);
  }
  if (self && self->_mounted() && self->_input) self->_input->setFocus(Qt::OtherFocusReason);
}

