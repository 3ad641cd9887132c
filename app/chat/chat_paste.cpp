// Pasting into the composer: the files and the picture on the clipboard are
// attached, text goes in at the selection.

#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>
#include <QUrl>

#include "core/js_text.h"
#include "platform/async.h"
#include "chat/chat_state.h"
#include "composer/compose_paste.h"
#include "composer/compose_paste_io.h"
#include "chat/composer_box.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.chat")

// The paste state of one chat screen.
struct ChatPaste {
  bool checking = false;  // an availability check runs
};

namespace {

QCoro::Task<> ignoring(QCoro::Task<bool> task) { co_await std::move(task); }

}  // namespace

std::shared_ptr<ChatPaste> ChatState::_pasteState() {
  if (!_paste) {
    _paste = std::make_shared<ChatPaste>();
    // Coming back to the app: the clipboard may hold something new.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) _refreshClipboardAvailability();
      });
  }
  return _paste;
}

void ChatState::_refreshClipboardAvailability() {
  const std::shared_ptr<ChatPaste> paste = _pasteState();
  if (paste->checking || !_mounted()) return;
  paste->checking = true;
  [](QPointer<ChatState> self, std::shared_ptr<ChatPaste> paste) -> QCoro::Task<> {
    bool has = false;
    try {
      auto ask = paste_io::hasClipboardAttachmentsImpl();
      has = co_await std::move(ask);
    } catch (...) {
      // An unreadable clipboard offers no attachment to paste.
      has = false;
    }
    paste->checking = false;
    if (!self || !self->_mounted() || has == self->_clipboardHasFile) co_return;
    self->_clipboardHasFile = has;
    self->scheduleBuild();
  }(QPointer<ChatState>(this), paste);
}

void ChatState::_handleSmartPaste() {
  if (_recording) return;
  _tasks.start([&] { return ignoring(_pasteFromClipboard(false)); });
}

QCoro::Task<> ChatState::pasteForStudio() {
  auto pasting = _pasteFromClipboard(true);
  co_await std::move(pasting);
}

QCoro::Task<bool> ChatState::_pasteFromClipboard(bool fileFlag) {
  QPointer<ChatState> self(this);
  try {
    auto read = readClipboardAttachments(fileFlag, clock);
    ClipboardAttachmentResult found = co_await std::move(read);
    if (!self || !self->_mounted()) co_return false;
    AppState* state = self->_view.state;
    if (state && !found.paths.isEmpty()) {
      platform::outliving([&] { return state->attachPaths(found.paths); });
      co_return true;
    }
    if (state && !found.files.empty() && (!found.hasPlainText || fileFlag)) {
      std::vector<AppState::PickedItem> items;
      for (auto& [bytes, name] : found.files)
        items.push_back(AppState::PickedItem{bytes, name, std::nullopt, nullptr});
      platform::outliving([&] { return state->attachPicked(std::move(items)); });
      co_return true;
    }
  } catch (...) {
    // Not reported: the text is tried next.
    logDropped(lcArea(), "readClipboardAttachments");
  }
  if (!self || !self->_mounted()) co_return false;
  try {
    const QString text = paste_io::clipboardPlainText();
    if (!text.isEmpty() && self->_input) {
      self->_insertTextAtSelection(text);
      co_return true;
    }
  } catch (...) {
    logDropped(lcArea(), "clipboardPlainText");
  }
  if (fileFlag && self && self->_mounted() && self->_view.state)
    self->_view.state->say(QStringLiteral("Буфер обмена пуст"));
  co_return false;
}

void ChatState::_insertTextAtSelection(const QString& text) {
  if (!_input) return;
  QTextCursor cursor = _input->textCursor();
  const int n = _input->document()->characterCount() - 1;
  int from = cursor.anchor(), to = cursor.position();
  if (from < 0 || to < 0) from = to = n;
  from = std::clamp(from, 0, n);
  to = std::clamp(to, 0, n);
  if (from > to) std::swap(from, to);
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  // One edit: the replaced span and the caret after the pasted text.
  cursor.insertText(text);
  _input->setTextCursor(cursor);
}

void ChatState::_onKeyboardContentInserted(QByteArray bytes, QString address, QString type) {
  AppState* state = _view.state;
  if (!_mounted() || _recording || !state) return;
  if (!bytes.isEmpty()) {
    platform::outliving([&] { return state->attach(_pastedContentName(address, type, clock().time()), std::move(bytes)); });
    return;
  }
  if (address.isEmpty()) return;
  const ClipboardAttachmentResult found = readClipboardContentUri(address, type);
  if (!found.paths.isEmpty()) platform::outliving([&] { return state->attachPaths(found.paths); });
}

QString ChatState::_pastedContentName(const QString& address, const QString& type, const QTime& now) {
  QString kind = type.toLower();
  if (const qsizetype semi = kind.indexOf(u';'); semi >= 0) kind.truncate(semi);
  kind = jsTrim(kind);
  static const QList<std::pair<QString, QString>> kExtensions = {
      {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/webp", "webp"},     {"image/gif", "gif"},
      {"image/heic", "heic"}, {"image/heif", "heif"}, {"image/png", "png"},       {"application/pdf", "pdf"},
      {"text/plain", "txt"},
  };
  QString ext;
  for (const auto& [t, e] : kExtensions)
    if (t == kind) ext = e;
  const bool image = kind.startsWith(QLatin1String("image/"));
  if (ext.isEmpty()) ext = image ? QStringLiteral("png") : QStringLiteral("bin");
  const QString stamp = now.toString(QStringLiteral("HHmmss"));

  const QUrl url(address, QUrl::StrictMode);
  if (!address.isEmpty() && url.isValid()) {
    const QStringList segments = url.path(QUrl::FullyDecoded).split(u'/');
    QString last;
    for (auto it = segments.crbegin(); it != segments.crend(); ++it)
      if (!jsTrim(*it).isEmpty()) {
        last = *it;
        break;
      }
    for (QChar& c : last)
      if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control) c = u'_';
    last = jsTrim(last);
    // A name of dots alone ("..") is no file name.
    if (!last.isEmpty() && last.count(u'.') != last.size())
      return last.contains(u'.') ? last : last + u'.' + ext;
  }
  return (image ? QStringLiteral("screenshot-") : QStringLiteral("pasted-")) + stamp + u'.' + ext;
}
