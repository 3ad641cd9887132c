#pragma once

// Files met in chats, opened in place: where their bytes come from, the
// viewer and its panes, the document panel beside the chat, artifacts with
// their diffs, file blocks of replies and the media cards. Uses the api and
// state layers for requests and notices, the ui kit for its views, and the
// reply and kinds layers for markdown and highlighting.
//
// This header is the one door for reading, downloading and saving a file:
//   FileSource src = projectFileSource(state, u"/project/a.md"_s);
//   FileViewData view = co_await src.loadView();
//   co_await downloadAttachedFile(widget, state, id, name);  // one at a time per file

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

#include "api/files_api.h"
#include "state/files_face.h"

namespace files {

// The office extensions whose view the server prepares.
bool isOfficeName(const QString& name);

struct FileSource {
  QString name;
  std::function<QCoro::Task<FileViewData>()> loadView;
  std::function<QCoro::Task<QByteArray>()> loadBytes;
  bool serverPreview = false;
  std::optional<int> page;       // never below 1
  std::optional<QString> search;  // 1 to 200 characters

  // A copy opened at the page and searching the text.
  FileSource at(const std::optional<QString>& search = std::nullopt,
                const std::optional<int>& page = std::nullopt) const;
};

FileSource projectFileSource(FilesFace state, const QString& path,
                             const std::optional<QString>& chatId = std::nullopt);
FileSource attachmentSource(FilesFace state, const QString& attachmentId, const QString& name);

// The file name at the end of a project path ("" for a path leaving its root).
QString projectFileName(const QString& path);
// "/v1/attachments/" + the id as one segment.
QString attachmentPath(const QString& attachmentId);

QCoro::Task<QByteArray> fetchProjectFile(FilesFace state, QString path,
                                         std::optional<QString> chatId = std::nullopt);
// How a fetched picture is shown. Completes when it closes.
using ShowPicture = std::function<QCoro::Task<>(QPointer<QWidget> context, QString name, QByteArray bytes,
                                                std::function<void()> save)>;
// The picture viewer over the context's window on one picture (picture_view.h).
QCoro::Task<> showPicture(QPointer<QWidget> context, QString name, QByteArray bytes, std::function<void()> save);

// Both are ignored while a download of the same file runs. A picture is shown by `show`.
QCoro::Task<> downloadProjectFile(QPointer<QWidget> context, FilesFace state, QString path,
                                  std::optional<QString> chatId = std::nullopt,
                                  bool forceSave = false, ShowPicture show = &showPicture);
QCoro::Task<> downloadAttachedFile(QPointer<QWidget> context, FilesFace state, QString attachmentId,
                                   QString name);
QCoro::Task<> saveWithNotice(FilesFace state, QString name, QByteArray bytes);
// Loads the source's bytes and saves them as `saveWithNotice` does; a failure
// is said as "Не скачалось. …".
QCoro::Task<> saveSource(FilesFace state, FileSource source);

QString viewErrorText(const std::exception_ptr& error);

// The downloads running now, by key.
const QSet<QString>& busyDownloads();
QString projectBusyKey(FilesFace state, const QString& path, const std::optional<QString>& chatId);


}  // namespace files
