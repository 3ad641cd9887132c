#include "state/drafts_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/failures.h"
#include "platform/atomic_file.h"
#include "platform/secrets.h"
#include "platform/worker.h"

VELMORA_LOG_AREA("velmora.state")

namespace DraftsFile {

namespace {

// Far past any drafts a person keeps; a larger file is not ours.
constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

}  // namespace

QString rootFor(const QString& prefsPath) {
  const QFileInfo info(prefsPath);
  return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral("-drafts"));
}

QString pathFor(const QString& prefsPath, const QString& server, const QString& userId) {
  const QByteArray key = (platform::canonicalServerUrl(server) + u'|' + userId).toUtf8();
  const QString name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(20));
  return QDir(rootFor(prefsPath)).filePath(name + QStringLiteral(".json"));
}

void write(const QString& path, const Json& record) {
  const QByteArray bytes =
      QByteArray::fromStdString(record.dump(-1, ' ', false, Json::error_handler_t::replace));
  platform::Worker::disk().post([path, bytes] {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(QFileInfo(dir).absolutePath()) || !platform::makePrivateDir(dir) ||
        !platform::writeFileAtomic(path, bytes))
      qCWarning(lcArea()) << "the drafts were not saved beside the preferences:" << path;
  });
}

QCoro::Task<std::optional<Json>> read(QString path) {
  std::function<std::optional<Json>()> job = [path]() -> std::optional<Json> {
    if (QFileInfo(path).size() > kMaxBytes) return std::nullopt;
    auto bytes = platform::readWholeFile(path, false);
    if (!bytes) return std::nullopt;
    Json record = jsonParseOrDiscarded(*bytes);
    if (!record.is_object()) return std::nullopt;
    return record;
  };
  co_return co_await platform::Worker::disk().run<std::optional<Json>>(std::move(job));
}

QCoro::Task<bool> removeAll(const QString& prefsPath) {
  std::function<bool()> job = [root = rootFor(prefsPath)] {
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(root).constData(), ec);
    return !ec;
  };
  co_return co_await platform::Worker::disk().run<bool>(std::move(job));
}

}  // namespace DraftsFile
