#include "api/files_api.h"

#include <QStringList>
#include <algorithm>

#include "api/api.h"
#include "api/per_api.h"
#include "api/api_error.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "core/link_target.h"

std::optional<QString> FilesApi::route(const QString& operation, const QString& project,
                                       const QString& path, const std::optional<QString>& chatId) {
  const std::optional<ProjectFileRef> ref = splitFileRoot(path);
  if (!ref) return std::nullopt;
  QString url;
  if (operation == QLatin1String("list") || operation == QLatin1String("delete"))
    url = QStringLiteral("/v1/files");
  else if (operation == QLatin1String("view") || operation == QLatin1String("download") ||
           operation == QLatin1String("upload") || operation == QLatin1String("reset-box"))
    url = QStringLiteral("/v1/files/") + operation;
  else
    url = QStringLiteral("/v1/files/") + pathSegment(operation);
  QStringList query{QStringLiteral("project=") + queryComponent(project)};
  if (chatId && !chatId->isEmpty()) query << QStringLiteral("thread_id=") + queryComponent(*chatId);
  if (ref->root != QLatin1String("work"))
    query << QStringLiteral("root=") + queryComponent(ref->root);
  if (operation != QLatin1String("reset-box"))
    query << QStringLiteral("path=") + queryComponent(ref->path);
  return url + u'?' + query.join(u'&');
}

// ---- The files client of one Api ------------------------------------------

namespace {

// One files client per Api, dropped once its Api is gone (a new Api may
// reuse the address).
std::shared_ptr<Api> needApi(const std::weak_ptr<Api>& weak) {
  auto api = weak.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  return api;
}

ApiError refusedPath() { return ApiError(400, QStringLiteral("invalid_path")); }

}  // namespace

struct FilesApi::Listing {
  std::shared_ptr<platform::Completion> done;
  std::optional<QMap<QString, FileMeta>> files;  // none until it succeeded

  static QCoro::Task<> fill(std::shared_ptr<Listing> self,
                            QCoro::Task<QMap<QString, FileMeta>> list) {
    self->files = co_await std::move(list);
  }
};

FilesApi& FilesApi::of(const std::shared_ptr<Api>& api) { return perApi<FilesApi>(api); }

FilesApi::FilesApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

FilesApi::~FilesApi() { *_alive = false; }

QCoro::Task<std::optional<FileMeta>> FilesApi::fileInfo(QString project, QString path,
                                                        std::optional<QString> chatId) {
  const std::optional<ProjectFileRef> ref = splitFileRoot(path);
  if (!ref) co_return std::nullopt;
  const QString chat = chatId.value_or(QString());
  const Key fileKey{project, chat, ref->root, ref->path};
  if (auto it = _metas.find(fileKey); it != _metas.end()) co_return it->second;

  const qsizetype slash = ref->path.lastIndexOf(u'/');
  const QString folder = slash < 0 ? QStringLiteral(".") : ref->path.left(slash);
  const QString name = slash < 0 ? ref->path : ref->path.mid(slash + 1);
  const Key folderKey{project, chat, ref->root, folder};

  std::shared_ptr<Listing> listing;
  if (auto it = _listings.find(folderKey); it != _listings.end()) {
    listing = it->second;
  } else {
    listing = std::make_shared<Listing>();
    _listings[folderKey] = listing;
    auto list = _list(project, folder, ref->root, chatId);
    listing->done = platform::Completion::start(Listing::fill(listing, std::move(list)));
  }
  auto alive = _alive;
  auto done = listing->done;
  co_await done->settle();
  if (!*alive) co_return std::nullopt;

  // A listing forgotten meanwhile still answers, but is not kept.
  auto current = _listings.find(folderKey);
  const bool stillKept = current != _listings.end() && current->second == listing;
  if (!listing->files) {
    if (stillKept) _listings.erase(current);
    co_return std::nullopt;
  }
  std::optional<FileMeta> meta;
  if (auto it = listing->files->constFind(name); it != listing->files->constEnd())
    meta = it.value();
  if (stillKept) _metas[fileKey] = meta;
  co_return meta;
}

QCoro::Task<QMap<QString, FileMeta>> FilesApi::_list(QString project, QString folder, QString root,
                                                     std::optional<QString> chatId) {
  if (root != QLatin1String("work")) folder = u'/' + root + u'/' + folder;
  const std::optional<QString> url = route(QStringLiteral("list"), project, folder, chatId);
  if (!url) throw refusedPath();
  auto api = needApi(_api);
  auto call = api->call(QStringLiteral("GET"), *url);
  const Json answer = co_await std::move(call);

  QMap<QString, FileMeta> files;
  const Json* entries = jsonFind(answer, "entries");
  if (!entries || !entries->is_array()) co_return files;
  for (const Json& entry : *entries) {
    if (!entry.is_object() || jsonTrue(entry, "dir")) continue;
    const std::optional<QString> name = jsonString(entry, "name");
    if (!name) continue;
    files.insert(*name, FileMeta{std::max<qint64>(0, jsonWhole(entry, "size").value_or(0))});
  }
  co_return files;
}

QCoro::Task<FileViewData> FilesApi::fileView(QString project, QString path,
                                             std::optional<QString> chatId) {
  const std::optional<QString> url = route(QStringLiteral("view"), project, path, chatId);
  if (!url) throw refusedPath();
  auto view = _view(*url);
  FileViewData out = co_await std::move(view);
  co_return out;
}

QCoro::Task<FileViewData> FilesApi::attachmentView(QString attachmentId) {
  auto view = _view(QStringLiteral("/v1/attachments/") + pathSegment(attachmentId) +
                    QStringLiteral("/view"));
  FileViewData out = co_await std::move(view);
  co_return out;
}

QCoro::Task<FileViewData> FilesApi::_view(QString urlPath) {
  auto api = needApi(_api);
  auto call = api->raw(QStringLiteral("GET"), urlPath);
  Api::Answer answer = co_await std::move(call);
  FileViewData out{std::move(answer.body), QStringLiteral("raw")};
  for (const auto& [name, value] : answer.headers) {
    if (name.compare("x-kavri-view", Qt::CaseInsensitive) != 0) continue;
    if (QString::fromLatin1(value).trimmed().toLower() == QLatin1String("pdf"))
      out.kind = QStringLiteral("pdf");
    break;
  }
  co_return out;
}

void FilesApi::forget(const QString& project, const std::optional<QString>& chatId) {
  const auto matches = [&](const Key& key) {
    return std::get<0>(key) == project && (!chatId || std::get<1>(key) == *chatId);
  };
  std::erase_if(_metas, [&](const auto& entry) { return matches(entry.first); });
  std::erase_if(_listings, [&](const auto& entry) { return matches(entry.first); });
}

// ---- The folders of a chat -------------------------------------------------------

QString ChatFolder::at(const QString& path) const {
  if (root == QLatin1String("work")) return path;
  return u'/' + root + u'/' + path;
}

std::vector<ChatFolder> chatFolders(const Json& chat, const std::optional<QString>& projectId) {
  std::optional<QString> project = projectId;
  if (!chat.is_null()) project = jsonString(chat, "project_id");
  if (project && project->isEmpty()) project.reset();

  if (jsonString(chat, "space_mode") == QLatin1String("per_chat")) {
    std::vector<ChatFolder> out{
        {QStringLiteral("work"), QStringLiteral("Чат"), QStringLiteral("папка чата"),
         QStringLiteral("Файлы этого чата: другие чаты их не видят."), false}};
    if (jsonTrue(chat, "shared")) return out;
    if (project)
      out.push_back(
          {QStringLiteral("project"), QStringLiteral("Проект"),
           QStringLiteral("общая папка проекта"),
           QStringLiteral("Общие файлы проекта: их видят все его чаты. Агент обращается к "
                          "ним как /project/…."),
           false});
    const std::optional<QString> legacy = jsonNonEmpty(chat, "legacy_space");
    if (legacy && legacy != project)
      out.push_back(
          {QStringLiteral("legacy"), QStringLiteral("Прежняя"),
           QStringLiteral("прежняя общая папка"),
           QStringLiteral("Только чтение: общая папка, в которой чат работал раньше (/legacy)."),
           true});
    if (jsonNonEmpty(chat, "parent_space"))
      out.push_back(
          {QStringLiteral("parent"), QStringLiteral("Исходный"),
           QStringLiteral("папка исходного чата"),
           QStringLiteral("Только чтение: папка чата, от которого сделана эта ветка (/parent)."),
           true});
    return out;
  }
  if (project)
    return {{QStringLiteral("work"), QStringLiteral("Проект"), QStringLiteral("папка проекта"),
             std::nullopt, false}};
  return {{QStringLiteral("work"), QStringLiteral("Общая"), QStringLiteral("общая папка"),
           std::nullopt, false}};
}
