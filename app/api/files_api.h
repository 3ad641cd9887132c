#pragma once

// The server's file area of a chat or project: the URL of every files
// operation, file sizes from folder listings (one listing per folder, kept
// until forget), viewable forms of files and attachments, and the folders a
// chat can use. One FilesApi per Api.
//
//   auto& files = filesApiOf(api);
//   auto meta = co_await files.fileInfo(QStringLiteral("general"),
//   QStringLiteral("/project/a.pdf"), chatId); FileViewData view = co_await files.fileView(project,
//   path, chatId);  // throws as Api does

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "core/json.h"

class Api;

struct FileMeta {
  qint64 size = 0;  // bytes; 0 when the listing gives none
  bool operator==(const FileMeta&) const = default;
};

struct FileViewData {
  QByteArray bytes;
  QString kind;  // "pdf" or "raw"
};

// A folder a chat can use.
struct ChatFolder {
  QString root;                 // "work", "project", "legacy" or "parent"
  QString title;                // the label of the folder switch
  QString subtitle;             // the link text of the folder
  std::optional<QString> hint{};  // shown under the switch
  bool readOnly = false;        // no upload, no delete
  bool operator==(const ChatFolder&) const = default;

  // The path as the file operations take it.
  QString at(const QString& path) const;
};

// The folders of a chat record (null for none; its "project_id" then
// replaces the given project id), the main one first.
std::vector<ChatFolder> chatFolders(const Json& chat, const std::optional<QString>& projectId);

class FilesApi {
 public:
  // Made on first use for the Api; it goes when the Api goes.
  static FilesApi& of(const std::shared_ptr<Api>& api);

  explicit FilesApi(std::weak_ptr<Api> api);
  ~FilesApi();
  FilesApi(const FilesApi&) = delete;
  FilesApi& operator=(const FilesApi&) = delete;

  // The URL path with query of a files operation ("list", "view",
  // "download", "upload", "delete", "reset-box" or another): project,
  // chat id when given, root when not "work", and the path inside it. None
  // for a path that would leave its root.
  static std::optional<QString> route(const QString& operation, const QString& project,
                                      const QString& path,
                                      const std::optional<QString>& chatId = std::nullopt);

  // The file's size from its folder's listing; none for a file the listing
  // lacks, a folder, a refused path or a failed listing (asked again next
  // time). Never fails.
  QCoro::Task<std::optional<FileMeta>> fileInfo(QString project, QString path,
                                                std::optional<QString> chatId = std::nullopt);
  // The files of a folder of a root, by name; sub-folders are left out.
  QCoro::Task<QMap<QString, FileMeta>> _list(QString project, QString folder, QString root,
                                             std::optional<QString> chatId);

  // The viewable form of a file, of an attachment, of a URL path; failures
  // are the Api's.
  QCoro::Task<FileViewData> fileView(QString project, QString path,
                                     std::optional<QString> chatId = std::nullopt);
  QCoro::Task<FileViewData> attachmentView(QString attachmentId);
  QCoro::Task<FileViewData> _view(QString urlPath);

  // Drops the cached answers of the project, and of that chat when given.
  void forget(const QString& project, const std::optional<QString>& chatId = std::nullopt);

 private:
  struct Listing;
  // (project, chat id or "", root, path or folder)
  using Key = std::tuple<QString, QString, QString, QString>;

  std::weak_ptr<Api> _api;
  std::map<Key, std::optional<FileMeta>> _metas;
  std::map<Key, std::shared_ptr<Listing>> _listings;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);  // false once destroyed
};

inline FilesApi& filesApiOf(const std::shared_ptr<Api>& api) { return FilesApi::of(api); }
