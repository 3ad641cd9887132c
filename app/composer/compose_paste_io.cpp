// Reading the system clipboard: file lists, the picture, plain text.

#include "composer/compose_paste_io.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSet>
#include <QUrl>
#include <filesystem>
#include <system_error>

#include "core/failures.h"
#include "platform/worker.h"

VELMORA_LOG_AREA("velmora.composer")

namespace paste_io {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kPng = QStringLiteral("image/png");

// A list text of file URLs: one a line; "#" lines are comments, and the
// first line of a file manager's list may be its verb ("copy", "cut").
void addUrls(const QByteArray& list, QStringList& out, QSet<QString>& seen) {
  for (const QByteArray& raw : list.split('\n')) {
    if (out.size() >= kMaxClipboardPaths) return;
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) continue;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) continue;
    const QString path = url.toLocalFile();
    if (path.isEmpty() || path.contains(QChar(0)) || seen.contains(path)) continue;
    seen.insert(path);
    out << path;
  }
}

const QMimeData* clipboardData() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

// Only the text format itself: Qt would offer a file list as text too.
QString plainText(const QMimeData* data) {
  return data && data->hasFormat(QStringLiteral("text/plain")) ? data->text() : QString();
}

// The picture's bytes as PNG: the clipboard's own PNG when it has one,
// else its picture encoded; empty when none.
QByteArray pictureOf(const QMimeData* data) {
  if (!data) return {};
  if (data->hasFormat(kPng)) {
    QByteArray png = data->data(kPng);
    if (!png.isEmpty()) return png;
  }
  if (!data->hasImage()) return {};
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

QCoro::Task<QStringList> existingOffThread(QStringList candidates) {
  if (candidates.isEmpty()) co_return QStringList();
  std::function<QStringList()> check = [candidates] { return _existingFilePaths(candidates); };
  auto run = platform::Worker::disk().run<QStringList>(std::move(check));
  co_return co_await std::move(run);
}

}  // namespace

QStringList clipboardPaths(const QMimeData* data) {
  QStringList out;
  if (!data) return out;
  QSet<QString> seen;
  if (data->hasFormat(kUriList)) addUrls(data->data(kUriList), out, seen);
  if (data->hasFormat(kGnomeFiles)) addUrls(data->data(kGnomeFiles), out, seen);
  return out;
}

QString clipboardPlainText() {
  try {
    return plainText(clipboardData());
  } catch (...) {
    logDropped(lcArea(), "reading the clipboard's text");
    return QString();
  }
}

QStringList _existingFilePaths(const QStringList& values) {
  QStringList out;
  for (const QString& value : values) {
    if (value.isEmpty()) continue;
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::path(value.toStdU16String()), error);
    if (!error && std::filesystem::is_regular_file(status)) out << value;
  }
  return out;
}

QString _screenshotName(const QTime& now) {
  return QStringLiteral("screenshot-") + now.toString(QStringLiteral("HHmmss")) + QStringLiteral(".png");
}

QCoro::Task<ClipboardAnswer> readClipboardAttachmentsImpl(bool fileFlag, std::function<QDateTime()> now) {
  ClipboardAnswer answer;
  try {
    QStringList candidates;
    {
      const QMimeData* data = clipboardData();
      candidates = clipboardPaths(data);
      answer.hasPlainText = !plainText(data).isEmpty();
    }
    // The clipboard may change while the disk is asked: it is read again after.
    if (!candidates.isEmpty()) {
      auto check = existingOffThread(candidates);
      answer.paths = co_await std::move(check);
    }
    if (!answer.paths.isEmpty()) co_return answer;
    if (!answer.hasPlainText || fileFlag) {
      QByteArray picture = pictureOf(clipboardData());
      if (!picture.isEmpty()) answer.files.emplace_back(std::move(picture), _screenshotName(now().time()));
    }
    co_return answer;
  } catch (...) {
    logDropped(lcArea(), "reading the clipboard");
    co_return ClipboardAnswer{};
  }
}

QCoro::Task<bool> hasClipboardAttachmentsImpl() {
  try {
    const QStringList candidates = clipboardPaths(clipboardData());
    if (!candidates.isEmpty()) {
      auto check = existingOffThread(candidates);
      const QStringList paths = co_await std::move(check);
      if (!paths.isEmpty()) co_return true;
    }
    const QMimeData* data = clipboardData();
    if (!data) co_return false;
    if (data->hasFormat(kPng) && !data->data(kPng).isEmpty()) co_return true;
    co_return data->hasImage() && !qvariant_cast<QImage>(data->imageData()).isNull();
  } catch (...) {
    // An unreadable clipboard offers nothing to paste.
    co_return false;
  }
}

ClipboardAnswer readClipboardContentUriImpl(const QString&, const QString&) { return {}; }

bool copyExpiringTextImpl(const QString&) { return false; }

}  // namespace paste_io
