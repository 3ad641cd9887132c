#include "state/outbox_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/failures.h"
#include "platform/atomic_file.h"
#include "platform/disk_saves.h"
#include "platform/secrets.h"
#include "platform/worker.h"
#include "state/outbox.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

constexpr int kMaxHexName = 200;

QByteArray digest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// A free name for a file set aside.
QString asideName(const QString& path) {
  const QString base = path + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = base;
  for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
    name = base + QLatin1Char('-') + QString::number(n);
  return name;
}

void syncDir(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool makeFolder(const QString& dir) {
  return QDir().mkpath(QFileInfo(dir).absolutePath()) && platform::makePrivateDir(dir);
}

using Records = std::vector<std::pair<QString, Json>>;

}  // namespace

// Shared with the jobs on the disk worker. `m` guards the hand-over fields;
// the record map is the worker's alone.
struct OutboxFile::Disk : platform::DiskSaves<OutboxFile::Disk, Records> {
  QString dir;

  struct Kept {
    qint64 seq = 0;
    QByteArray hash;  // of the file's bytes
  };
  std::map<QString, Kept> onDisk;  // by id
  qint64 nextSeq = 1;
  QSet<QString> notKept;  // under m
  bool failing = false;   // the last write failed

  QString pathOf(const QString& id) const {
    return dir + QLatin1Char('/') + OutboxFile::fileName(id);
  }

  Loaded read() {
    Loaded out;
    struct Found {
      qint64 seq;
      QString name;
      QString id;
      Json item;
      QByteArray hash;
    };
    std::vector<Found> found;
    const QDir folder(dir);
    // Folders too: one in a record's place is set aside like a cut file.
    const QStringList names = folder.entryList(
        {QStringLiteral("*.json")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
      const QString path = folder.filePath(name);
      const auto id = OutboxFile::idOf(name);
      std::optional<Found> record;
      const QFileInfo info(path);
      if (info.isFile() && info.size() <= kMaxRecordBytes) {
        if (auto bytes = platform::readWholeFile(path, false)) {
          Json parsed = jsonParseOrDiscarded(*bytes);
          const auto seq = jsonWhole(parsed, "seq");
          if (seq && jsonIsMap(parsed, "item") && OutboxItem::fromJson(parsed["item"]))
            record = Found{*seq, name, jsonString(parsed["item"], "id").value_or(QString()),
                           std::move(parsed["item"]), digest(*bytes)};
        }
      }
      // The name is made from the id: a record under another name is not ours.
      if (!record || OutboxFile::fileName(record->id) != name) {
        const QString aside = asideName(path);
        std::error_code ec;
        std::filesystem::rename(QFile::encodeName(path).constData(),
                                QFile::encodeName(aside).constData(), ec);
        qCWarning(lcOutbox) << "an unsent message could not be read and was kept as" << aside
                            << "id:" << id.value_or(name);
        out.damaged << id.value_or(name);
        out.aside << (ec ? path : aside);
        continue;
      }
      found.push_back(std::move(*record));
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.seq != b.seq ? a.seq < b.seq : a.name < b.name;
    });
    for (Found& f : found) {
      onDisk[f.id] = Kept{f.seq, f.hash};
      nextSeq = std::max(nextSeq, f.seq + 1);
      out.items.push_back(std::move(f.item));
    }
    return out;
  }

  // On the disk worker: rewrites the records that changed, removes the
  // ones no longer listed.
  bool write(const Records& items) {
    bool ok = makeFolder(dir);
    // Items are only appended, so their numbers rise; should they not, the
    // whole order is written again.
    qint64 last = 0;
    bool inOrder = true;
    for (const auto& [id, item] : items)
      if (auto it = onDisk.find(id); it != onDisk.end()) {
        inOrder = inOrder && it->second.seq > last;
        last = it->second.seq;
      }
    std::map<QString, Kept> next;
    for (const auto& [id, item] : items) {
      if (!ok) break;
      auto it = onDisk.find(id);
      const qint64 seq = inOrder && it != onDisk.end() ? it->second.seq : nextSeq++;
      QByteArray bytes;
      try {
        bytes = QByteArray::fromStdString(Json{{"seq", seq}, {"item", item}}.dump(
            -1, ' ', false, Json::error_handler_t::replace));
      } catch (...) {
        logDropped(lcArea(), "writing the outbox");
        ok = false;
        break;
      }
      const QByteArray hash = digest(bytes);
      if (it != onDisk.end() && it->second.seq == seq && it->second.hash == hash) {
        next[id] = it->second;
        continue;
      }
      if (!platform::writeFileAtomic(pathOf(id), bytes)) {
        ok = false;
        break;
      }
      next[id] = Kept{seq, hash};
    }
    if (ok) {
      bool removed = false;
      for (const auto& [id, kept] : onDisk)
        if (!next.contains(id)) {
          ok = (::unlink(QFile::encodeName(pathOf(id)).constData()) == 0 || errno == ENOENT) && ok;
          removed = true;
        }
      if (removed) syncDir(dir);
    }
    // What was written counts as on the disk, also after a failure.
    for (const auto& [id, kept] : next) onDisk[id] = kept;
    {
      QSet<QString> missing;
      for (const auto& [id, item] : items)
        if (!onDisk.contains(id)) missing.insert(id);
      std::lock_guard lock(m);
      notKept = std::move(missing);
    }
    if (ok) {
      for (auto it = onDisk.begin(); it != onDisk.end();)
        it = next.contains(it->first) ? std::next(it) : onDisk.erase(it);
      if (std::exchange(failing, false)) qCWarning(lcOutbox) << "the unsent messages are saved again:" << dir;
      return true;
    }
    // Once per run of failures: the retries come every few seconds.
    if (!std::exchange(failing, true))
      qCWarning(lcOutbox) << "the unsent messages were not all saved; they wait in memory and are tried again:"
                          << dir;
    return false;
  }
};

OutboxFile::OutboxFile(QString dir) : _dir(std::move(dir)), _disk(std::make_shared<Disk>()) {
  _disk->dir = _dir;
}

QCoro::Task<OutboxFile::Loaded> OutboxFile::load() {
  auto disk = _disk;
  std::function<Loaded()> job = [disk] { return disk->read(); };
  co_return co_await platform::Worker::disk().run<Loaded>(std::move(job));
}

void OutboxFile::save(const std::list<OutboxItem>& items) {
  Records next;
  next.reserve(items.size());
  for (const OutboxItem& item : items) next.emplace_back(item.id, item.toJson());
  std::lock_guard lock(_disk->m);
  Disk::change(_disk, std::move(next));
}

QCoro::Task<bool> OutboxFile::flush() { return Disk::flush(_disk); }

QSet<QString> OutboxFile::notKept() const {
  std::lock_guard lock(_disk->m);
  return _disk->notKept;
}

void OutboxFile::keepAside(const QString& label, QByteArray bytes) {
  platform::Worker::disk().post([dir = _dir, label, bytes = std::move(bytes)] {
    const QString path = asideName(QDir(dir).filePath(label));
    if (!makeFolder(dir) || !platform::writeFileAtomic(path, bytes))
      qCWarning(lcOutbox) << "unreadable unsent messages could not be kept aside:" << path;
  });
}

QString OutboxFile::rootFor(const QString& prefsPath) {
  const QFileInfo info(prefsPath);
  return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral("-outbox"));
}

QString OutboxFile::folderFor(const QString& prefsPath, const QString& server,
                              const QString& userId) {
  const QByteArray key = (platform::canonicalServerUrl(server) + u'|' + userId).toUtf8();
  return QDir(rootFor(prefsPath)).filePath(QString::fromLatin1(digest(key).toHex().left(20)));
}

QCoro::Task<bool> OutboxFile::removeAll(const QString& prefsPath) {
  std::function<bool()> job = [root = rootFor(prefsPath)] {
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(root).constData(), ec);
    return !ec;
  };
  co_return co_await platform::Worker::disk().run<bool>(std::move(job));
}

QString OutboxFile::fileName(const QString& id) {
  const QByteArray hex = id.toUtf8().toHex();
  if (!hex.isEmpty() && hex.size() <= kMaxHexName)
    return QStringLiteral("m-%1.json").arg(QString::fromLatin1(hex));
  return QStringLiteral("h-%1.json").arg(QString::fromLatin1(digest(id.toUtf8()).toHex()));
}

std::optional<QString> OutboxFile::idOf(const QString& fileName) {
  if (!fileName.startsWith(QLatin1String("m-")) || !fileName.endsWith(QLatin1String(".json")))
    return std::nullopt;
  const QString hex = fileName.mid(2, fileName.size() - 7);
  if (hex.isEmpty() || hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), [](QChar c) {
        return QStringLiteral("0123456789abcdef").contains(c);
      }))
    return std::nullopt;
  return QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
}
