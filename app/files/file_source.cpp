#include "files/file_source.h"

#include <QStringList>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/file_names.h"
#include "core/js_text.h"
#include "core/link_target.h"
#include "core/url_path.h"
#include "files/file_kinds.h"
#include "files/shown_name.h"
#include "platform/async.h"
#include "platform/hand_out.h"

namespace files {

namespace {

QSet<QString>& busy() {
  static QSet<QString> set;
  return set;
}

// Takes the key for the scope's life; false when it was taken already.
class BusyKey {
 public:
  explicit BusyKey(QString key) : _key(std::move(key)) {
    _owned = !busy().contains(_key);
    if (_owned) busy().insert(_key);
  }
  ~BusyKey() {
    if (_owned) busy().remove(_key);
  }
  BusyKey(const BusyKey&) = delete;
  BusyKey& operator=(const BusyKey&) = delete;
  bool owned() const { return _owned; }

 private:
  QString _key;
  bool _owned = false;
};

QString chatOf(const FilesFace& state, const std::optional<QString>& chatId) {
  if (chatId) return *chatId;
  return state.openChatId().value_or(QString());
}

std::optional<QString> chatArg(const FilesFace& state, const std::optional<QString>& chatId) {
  if (chatId) return chatId;
  return state.openChatId();
}

ProjectFileRef refOf(const QString& path) {
  if (auto ref = splitFileRoot(path)) return *ref;
  // A path leaving its root keeps its text; its requests are refused.
  return ProjectFileRef{QStringLiteral("work"), path};
}

}  // namespace

bool isOfficeName(const QString& name) {
  static const QStringList office = {QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ppt"),
                                     QStringLiteral("pptx"), QStringLiteral("odt"),  QStringLiteral("ods"), QStringLiteral("odp"),  QStringLiteral("rtf")};
  return office.contains(extOf(name));
}

FileSource FileSource::at(const std::optional<QString>& text, const std::optional<int>& atPage) const {
  FileSource copy = *this;
  if (atPage) copy.page = std::max(*atPage, 1);
  if (text) {
    const QString cut = jsTrim(*text);
    if (cut.isEmpty())
      copy.search.reset();
    else
      copy.search = cut.left(200);
  }
  return copy;
}

QString projectFileName(const QString& path) {
  const QString rest = refOf(path).path;
  return rest.mid(rest.lastIndexOf(u'/') + 1);
}

QString attachmentPath(const QString& attachmentId) {
  return QStringLiteral("/v1/attachments/") + pathSegment(attachmentId);
}

FileSource projectFileSource(FilesFace state, const QString& path,
                             const std::optional<QString>& chatId) {
  const std::optional<QString> chat = chatArg(state, chatId);
  const QString project = state.filesProject(chat);
  FileSource src;
  src.name = projectFileName(path);
  src.serverPreview = isOfficeName(src.name);
  std::weak_ptr<Api> api = state.api();
  src.loadView = [api, project, path, chat]() -> QCoro::Task<FileViewData> {
    auto held = api.lock();
    if (!held) throw ApiError(0, QStringLiteral("signed_out"));
    auto view = filesApiOf(held).fileView(project, path, chat);
    FileViewData out = co_await std::move(view);
    co_return out;
  };
  src.loadBytes = [state, path, chat]() -> QCoro::Task<QByteArray> {
    if (!state) throw ApiError(0, QStringLiteral("signed_out"));
    auto fetch = fetchProjectFile(state, path, chat);
    QByteArray out = co_await std::move(fetch);
    co_return out;
  };
  return src;
}

FileSource attachmentSource(FilesFace state, const QString& attachmentId, const QString& name) {
  FileSource src;
  src.name = name;
  src.serverPreview = isOfficeName(name);
  std::weak_ptr<Api> api = state.api();
  src.loadView = [api, attachmentId]() -> QCoro::Task<FileViewData> {
    auto held = api.lock();
    if (!held) throw ApiError(0, QStringLiteral("signed_out"));
    auto view = filesApiOf(held).attachmentView(attachmentId);
    FileViewData out = co_await std::move(view);
    co_return out;
  };
  src.loadBytes = [api, attachmentId]() -> QCoro::Task<QByteArray> {
    auto held = api.lock();
    if (!held) throw ApiError(0, QStringLiteral("signed_out"));
    auto bytes = held->downloadBytes(attachmentPath(attachmentId));
    QByteArray out = co_await std::move(bytes);
    co_return out;
  };
  return src;
}

QCoro::Task<QByteArray> fetchProjectFile(FilesFace state, QString path,
                                         std::optional<QString> chatId) {
  const std::optional<QString> chat = chatArg(state, chatId);
  const std::optional<QString> url =
      FilesApi::route(QStringLiteral("download"), state.filesProject(chat), path, chat);
  if (!url) throw ApiError(400, QStringLiteral("invalid_path"));
  std::shared_ptr<Api> api = state.api();
  if (!api) throw ApiError(0, QStringLiteral("signed_out"));
  auto call = api->raw(QStringLiteral("GET"), *url);
  Api::Answer answer = co_await std::move(call);
  co_return QByteArray(answer.body);
}

QString projectBusyKey(FilesFace state, const QString& path, const std::optional<QString>& chatId) {
  const QString chat = chatOf(state, chatId);
  const ProjectFileRef ref = refOf(path);
  return QStringLiteral("file|") +
         state.filesProject(chat.isEmpty() ? std::nullopt : std::optional(chat)) + u'|' + chat +
         u'|' + ref.root + u'|' + ref.path;
}

const QSet<QString>& busyDownloads() { return busy(); }

QCoro::Task<> downloadProjectFile(QPointer<QWidget> context, FilesFace state, QString path,
                                  std::optional<QString> chatId, bool forceSave, ShowPicture show) {
  Q_UNUSED(forceSave);  // pictures are shown, everything else saved, either way
  const std::optional<QString> chat = chatArg(state, chatId);
  const QString name = projectFileName(path);
  BusyKey key(projectBusyKey(state, path, chat));
  if (!key.owned()) co_return;
  state.say(QStringLiteral("Загружаю «") + shownName(name) + QStringLiteral("»…"));
  try {
    auto fetch = fetchProjectFile(state, path, chat);
    QByteArray bytes = co_await std::move(fetch);
    if (!context || !state) co_return;
    if (viewOf(name) == FileView::picture) {
      auto save = [state, name, bytes] {
        if (state) platform::quietly(saveWithNotice(state, name, bytes));
      };
      auto shown = show(context, name, bytes, save);
      co_await std::move(shown);
    } else {
      auto saving = saveWithNotice(state, name, bytes);
      co_await std::move(saving);
    }
  } catch (...) {
    const auto error = std::current_exception();
    state.say(QStringLiteral("Не открыто «") + shownName(name) + QStringLiteral("». ") +
                  viewErrorText(error), failureKind(error));
  }
}

QCoro::Task<> downloadAttachedFile(QPointer<QWidget> context, FilesFace state, QString attachmentId,
                                   QString name) {
  BusyKey key(QStringLiteral("att|") + attachmentId);
  if (!key.owned()) co_return;
  state.say(QStringLiteral("Загружаю «") + shownName(name) + QStringLiteral("»…"));
  try {
    std::shared_ptr<Api> api = state.api();
    if (!api) throw ApiError(0, QStringLiteral("signed_out"));
    auto fetch = api->downloadBytes(attachmentPath(attachmentId));
    QByteArray bytes = co_await std::move(fetch);
    if (!context || !state) co_return;
    auto saving = saveWithNotice(state, name, bytes);
    co_await std::move(saving);
  } catch (...) {
    const auto error = std::current_exception();
    state.say(QStringLiteral("Не сохранилось «") + shownName(name) + QStringLiteral("». ") +
                  viewErrorText(error), failureKind(error));
  }
}

QCoro::Task<> saveWithNotice(FilesFace state, QString name, QByteArray bytes) {
  try {
    auto saving = saveBytes(safeFileName(name), std::move(bytes), state.desktop());
    const std::optional<QString> path = co_await std::move(saving);
    if (!path || !state) co_return;
    state.say(QStringLiteral("Сохранено: ") + shownName(path->mid(path->lastIndexOf(u'/') + 1)));
  } catch (...) {
    const auto error = std::current_exception();
    state.say(failureLine(FailureKind::saveFailed, humanError(error)), error);
  }
}

QCoro::Task<> saveSource(FilesFace state, FileSource source) {
  try {
    auto bytes = source.loadBytes();
    QByteArray got = co_await std::move(bytes);
    if (!state) co_return;
    auto saving = saveWithNotice(state, source.name, std::move(got));
    co_await std::move(saving);
  } catch (...) {
    const auto error = std::current_exception();
    state.say(QStringLiteral("Не скачалось. ") + viewErrorText(error), failureKind(error));
  }
}

QString viewErrorText(const std::exception_ptr& error) {
  if (const auto api = failureAs<ApiError>(error)) {
    switch (api->status) {
      case 404:
        return QStringLiteral("Файл не найден. Возможно, его уже удалили");
      case 413:
        return QStringLiteral("Файл слишком большой для просмотра. Его можно скачать");
      case 422:
        return QStringLiteral("Не удалось подготовить просмотр этого файла. Его можно скачать");
      case 503:
        return QStringLiteral("Сервер сейчас занят подготовкой других файлов. Попробуйте через минуту");
      default:
        break;
    }
  }
  return humanError(error);
}

}  // namespace files
