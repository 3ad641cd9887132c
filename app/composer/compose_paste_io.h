#pragma once

// The clipboard and disk side of pasting into the composer: what the system
// clipboard holds as files, a picture and text. Nothing here fails: a reading
// that goes wrong answers the empty result.

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>
#include <utility>
#include <vector>

class QMimeData;

namespace paste_io {

struct ClipboardAnswer {
  std::vector<std::pair<QByteArray, QString>> files;  // (bytes, name): the picture, at most one
  bool hasPlainText = false;
  QStringList paths;
};

// File lists on a clipboard beyond this many entries are cut.
inline constexpr int kMaxClipboardPaths = 100;

// The local files a clipboard names ("text/uri-list", then
// "x-special/gnome-copied-files"), decoded, once each, at most
// kMaxClipboardPaths; not checked on disk.
QStringList clipboardPaths(const QMimeData* data);

// The clipboard's plain text ("text/plain" itself, never a file list).
QString clipboardPlainText();

// The values that name existing regular files (symlinks followed), in order;
// folders, pipes, sockets and devices are left out, and so is any value whose
// check fails. Runs on any thread.
QStringList _existingFilePaths(const QStringList& values);

// "screenshot-HHMMSS.png" for a local time.
QString _screenshotName(const QTime& now);

// The system clipboard read for attaching; the file flag lets a picture be
// read although text is there too. The disk is looked at off the UI thread,
// and only when the clipboard names files.
QCoro::Task<ClipboardAnswer> readClipboardAttachmentsImpl(bool fileFlag, std::function<QDateTime()> now);
// The clipboard names an existing file or holds a picture.
QCoro::Task<bool> hasClipboardAttachmentsImpl();
// Content handed over by address; this platform has none: empty.
ClipboardAnswer readClipboardContentUriImpl(const QString& address, const QString& type);
// Copies a text the clipboard forgets by itself; this platform cannot: false.
bool copyExpiringTextImpl(const QString& text);

}  // namespace paste_io
