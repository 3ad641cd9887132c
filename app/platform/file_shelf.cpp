#include "platform/file_shelf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/failures.h"
#include "platform/atomic_file.h"
#include "platform/secrets.h"

namespace fs = std::filesystem;

Q_LOGGING_CATEGORY(lcShelf, "velmora.shelf")

namespace {

// Runs work on the global thread pool and resumes the awaiting coroutine on
// the event loop with its result. Keep the job a named local and await
// `job.run()`: the awaiter is a plain pointer, so it is never copied or
// destroyed twice.
template <typename T>
class Worker {
 public:
  explicit Worker(std::function<T()> work) : _work(std::move(work)) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  struct Run {
    Worker* job;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { job->start(h); }
    T await_resume() { return std::move(*job->_result); }
  };
  Run run() { return Run{this}; }

 private:
  void start(std::coroutine_handle<> h) {
    // The job lives in the suspended frame until h resumes. What the work
    // holds (a written value, blob bytes) is let go here, on the thread that
    // has just read it: freed on the caller's thread, a large value costs it
    // up to a millisecond when the two threads run on far cores.
    QThreadPool::globalInstance()->start([this, h] {
      _result.emplace(_work());
      _work = nullptr;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    });
  }

  std::function<T()> _work;
  std::optional<T> _result;
};

class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  bool closeOk() { return ::close(std::exchange(_fd, -1)) == 0; }

 private:
  int _fd;
};

bool writeAll(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  return true;
}

// Makes a finished rename survive a crash; a failure here loses nothing.
void syncDir(const QString& file) {
  const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
  Fd fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Replaces path with data through path + ".new", flushed and then renamed
// over path. Writers of one path, in any process, take turns on a lock of the
// ".new" file, so no writer ever renames another's half-written file; one
// killed mid-write leaves its ".new" behind, and the next writer reuses it.
bool replaceFile(const QString& path, const char* data, size_t size,
                 const FileShelf::SyncHook& beforeSync) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temp = target + ".new";
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return false;
    int locked;
    do {
      locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return false;
    // While this writer waited, the holder may have renamed or removed it.
    struct stat held {};
    struct stat now {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
    if (::lstat(temp.constData(), &now) != 0 || now.st_ino != held.st_ino ||
        now.st_dev != held.st_dev) {
      continue;
    }
    bool ok = ::ftruncate(fd.get(), 0) == 0 && writeAll(fd.get(), data, size);
    if (ok && beforeSync) beforeSync(QFile::decodeName(temp));
    ok = ok && ::fsync(fd.get()) == 0;
    if (ok) {
      std::error_code ec;
      fs::rename(temp.constData(), target.constData(), ec);
      ok = !ec;
    }
    if (!ok) ::unlink(temp.constData());
    ok = fd.closeOk() && ok;
    if (ok) syncDir(path);
    return ok;
  }
  return false;
}

// The whole regular file at path, or none when it is not one or holds more
// than limit bytes.
std::optional<std::string> readFile(const QByteArray& path, bool touch,
                                    size_t limit = std::numeric_limits<size_t>::max() / 4) {
  Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || uint64_t(st.st_size) > limit) return std::nullopt;
  // Read straight into the text, one byte past the size the file had, so
  // that a file which grew meanwhile is still read whole.
  std::string all(size_t(st.st_size) + 1, '\0');
  size_t at = 0;
  for (;;) {
    if (at > limit) return std::nullopt;
    if (at == all.size()) all.resize(std::min(all.size() * 2, limit + 1));
    const ssize_t n = ::read(fd.get(), all.data() + at, all.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    at += size_t(n);
  }
  all.resize(at);
  if (touch) ::futimens(fd.get(), nullptr);
  return all;
}

Json readJsonFile(const QString& path, bool touch) {
  try {
    const auto text = readFile(QFile::encodeName(path), touch);
    if (!text) return Json();
    Json value = jsonParseOrDiscarded(*text);
    if (value.is_discarded()) return Json();
    return value;
  } catch (...) {
    ::logDropped(lcShelf(), "reading a kept file");
    return Json();
  }
}

bool writeJsonFile(const QString& folder, const QString& path, const Json& value,
                   const FileShelf::SyncHook& beforeSync) {
  try {
    if (!platform::makePrivateDir(folder)) return false;
    const std::string text = value.dump();
    return replaceFile(path, text.data(), text.size(), beforeSync);
  } catch (...) {
    return false;  // text that is not UTF-8, or no memory
  }
}

bool removeTree(const QString& dir) {
  std::error_code ec;
  fs::remove_all(QFile::encodeName(dir).constData(), ec);
  return !ec;
}

struct Entry {
  fs::path path;
  fs::file_time_type time;
  qint64 size = 0;
};

// Deletes the entries past the first `count` of a newest-first list, or once
// the running size (deleted entries included) passes `bytes`.
bool trim(std::vector<Entry>& entries, int count, qint64 bytes) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time > b.time; });
  qint64 total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    total += entries[i].size;
    if (int(i) + 1 <= count && total <= bytes) continue;
    std::error_code ec;
    fs::remove(entries[i].path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
  }
  return true;
}

void pruneFolder(const QString& folder) {
  const fs::path dir(QFile::encodeName(folder).constData());
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  const auto now = fs::file_time_type::clock::now();
  std::vector<Entry> chats, blobs, tiles;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return;
    if (!fs::is_regular_file(st)) continue;
    const std::string name = it->path().filename().string();
    const auto time = it->last_write_time(ec);
    if (ec) return;
    auto endsWith = [&name](std::string_view s) { return name.ends_with(s); };
    if (endsWith(".new")) {
      if (now - time > std::chrono::seconds(FileShelf::kStaleNewSeconds)) {
        fs::remove(it->path(), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return;
        ec.clear();
      }
      continue;
    }
    const bool chat = name.starts_with("chat-") && endsWith(".json") && name != "chat-index.json";
    const bool bin = endsWith(".bin");
    if (!chat && !bin) continue;
    const auto size = it->file_size(ec);
    if (ec) return;
    Entry e{it->path(), time, qint64(size)};
    if (chat)
      chats.push_back(std::move(e));
    else if (name.starts_with("tile-"))
      tiles.push_back(std::move(e));
    else
      blobs.push_back(std::move(e));
  }
  if (ec) return;
  if (!trim(chats, FileShelf::kKeptChats, std::numeric_limits<qint64>::max())) return;
  if (!trim(blobs, FileShelf::kKeptBlobs, FileShelf::kKeptBlobBytes)) return;
  trim(tiles, FileShelf::kKeptTiles, FileShelf::kKeptTileBytes);
}

}  // namespace

void FileShelf::Step::finish() {
  done = true;
  auto ready = std::move(waiters);
  waiters.clear();
  for (auto h : ready) h.resume();
}

QString FileShelf::platformSupportDir() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::shared_ptr<FileShelf> FileShelf::of(const QString& server, const QString& userId,
                                         const QString& supportDir, SyncHook beforeSync) {
  const QString root = _root(supportDir);
  QString folder;
  if (!root.isEmpty()) {
    const QByteArray key = (platform::canonicalServerUrl(server) + u'|' + userId).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    folder = QDir(root).filePath(QString::fromLatin1(digest.left(20)));
  }
  std::shared_ptr<FileShelf> shelf(new FileShelf(folder, std::move(beforeSync)));
  _open().emplace(shelf.get(), shelf);
  return shelf;
}

bool FileShelf::safeName(const QString& name) {
  if (name.isEmpty() || name.size() > 120) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
           u == '_' || u == '-';
  });
}

FileShelf::FileShelf(QString folder, SyncHook beforeSync)
    : _folder(std::move(folder)), _beforeSync(std::move(beforeSync)) {}

FileShelf::~FileShelf() { _open().erase(this); }

QString FileShelf::_root(const QString& supportDir) {
  if (supportDir.isEmpty()) return {};
  return QDir(supportDir).filePath(QStringLiteral("offline"));
}

std::map<FileShelf*, std::weak_ptr<FileShelf>>& FileShelf::_open() {
  static std::map<FileShelf*, std::weak_ptr<FileShelf>> open;
  return open;
}

std::optional<QString> FileShelf::_file(const QString& name, const char* ext) const {
  if (!safeName(name) || _folder.isEmpty()) return std::nullopt;
  return _folder + u'/' + name + u'.' + QLatin1String(ext);
}

QCoro::Task<> FileShelf::write(QString name, Json value) {
  if (_closed) co_return;
  StepPtr before;
  if (auto it = _chains.find(name); it != _chains.end()) before = it->second;
  auto step = std::make_shared<Step>();
  _chains[name] = step;
  _chain(shared_from_this(), std::move(before), step, name, std::move(value));
  co_await step->wait();
}

QCoro::Task<> FileShelf::_chain(std::shared_ptr<FileShelf> self, StepPtr before, StepPtr step,
                                QString name, Json value) {
  if (before) co_await before->wait();
  co_await self->_write(name, std::move(value));
  auto it = self->_chains.find(name);
  if (it != self->_chains.end() && it->second == step) self->_chains.erase(it);
  step->finish();
}

QCoro::Task<> FileShelf::_write(QString name, Json value) {
  if (_closed) co_return;
  const auto file = _file(name, "json");
  if (!file) co_return;
  if (value.is_null()) {
    QFile::remove(*file);
    co_return;
  }
  Worker<bool> job([folder = _folder, path = *file, value = std::move(value), sync = _beforeSync] {
    return writeJsonFile(folder, path, value, sync);
  });
  if (!co_await job.run()) qCWarning(lcShelf, "%s was not written; the disk keeps the older copy", qPrintable(name));
}

QCoro::Task<Json> FileShelf::read(QString name) {
  const auto file = _file(name, "json");
  if (!file) co_return Json();
  if (auto it = _chains.find(name); it != _chains.end()) {
    StepPtr queued = it->second;
    co_await queued->wait();
  }
  const bool touch = name.startsWith(QLatin1String("chat-")) && name != u"chat-index";
  Worker<Json> job([path = *file, touch] { return readJsonFile(path, touch); });
  Json value = co_await job.run();
  co_return value;
}

QCoro::Task<> FileShelf::putBytes(QString name, QByteArray bytes) {
  if (_closed) co_return;
  StepPtr before;
  if (auto it = _blobChains.find(name); it != _blobChains.end()) before = it->second;
  auto step = std::make_shared<Step>();
  _blobChains[name] = step;
  _track(shared_from_this(), std::move(before), step, name, std::move(bytes));
  co_await step->wait();
}

QCoro::Task<> FileShelf::_track(std::shared_ptr<FileShelf> self, StepPtr before, StepPtr step,
                                QString name, QByteArray bytes) {
  if (before) co_await before->wait();
  co_await self->_put(name, std::move(bytes));
  auto it = self->_blobChains.find(name);
  if (it != self->_blobChains.end() && it->second == step) self->_blobChains.erase(it);
  step->finish();
}

QCoro::Task<> FileShelf::_put(QString name, QByteArray bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxBlobBytes) co_return;
  const auto file = _file(name, "bin");
  if (!file || _closed) co_return;
  Worker<bool> job([folder = _folder, path = *file, bytes = std::move(bytes), sync = _beforeSync] {
    return platform::makePrivateDir(folder) &&
           replaceFile(path, bytes.constData(), size_t(bytes.size()), sync);
  });
  if (!co_await job.run()) qCWarning(lcShelf, "%s was not written; the disk keeps the older copy", qPrintable(name));
}

QCoro::Task<std::optional<QByteArray>> FileShelf::bytes(QString name) {
  const auto file = _file(name, "bin");
  if (!file) co_return std::nullopt;
  if (auto it = _blobChains.find(name); it != _blobChains.end()) {
    StepPtr queued = it->second;
    co_await queued->wait();
  }
  Worker<std::optional<QByteArray>> job([path = *file]() -> std::optional<QByteArray> {
    try {
      auto all = readFile(QFile::encodeName(path), /*touch=*/true, size_t(kMaxBlobBytes));
      if (!all || all->empty()) return std::nullopt;
      return QByteArray(all->data(), qsizetype(all->size()));
    } catch (...) {
      ::logDropped(lcShelf(), "reading kept bytes");
      return std::nullopt;
    }
  });
  auto blob = co_await job.run();
  co_return blob;
}

QCoro::Task<> FileShelf::prune() {
  if (_folder.isEmpty()) co_return;
  // Held while the sweep runs, so that closing every open shelf waits for it.
  auto self = shared_from_this();
  auto step = std::make_shared<Step>();
  _pruning = step;
  Worker<bool> job([folder = _folder] {
    try {
      pruneFolder(folder);
    } catch (const std::exception& e) {
      qCWarning(lcShelf, "the sweep of %s stopped: %s", qPrintable(folder), e.what());
    } catch (...) {
      qCWarning(lcShelf, "the sweep of %s stopped", qPrintable(folder));
    }
    return true;
  });
  co_await job.run();
  step->finish();
}

std::vector<FileShelf::StepPtr> FileShelf::_pending() const {
  std::vector<StepPtr> pending;
  for (const auto& [name, step] : _chains) pending.push_back(step);
  for (const auto& [name, step] : _blobChains) pending.push_back(step);
  if (_pruning && !_pruning->done) pending.push_back(_pruning);
  return pending;
}

QCoro::Task<> FileShelf::_awaitAll(std::vector<StepPtr> steps) {
  for (const auto& step : steps) co_await step->wait();
}

QCoro::Task<> FileShelf::_close() {
  _closed = true;
  _open().erase(this);
  auto done = _awaitAll(_pending());
  co_await std::move(done);
}

QCoro::Task<> FileShelf::flush() {
  auto done = _awaitAll(_pending());
  co_await std::move(done);
}

QCoro::Task<> FileShelf::flushAll() {
  std::vector<StepPtr> pending;
  for (const auto& [raw, weak] : _open()) {
    if (auto shelf = weak.lock()) {
      auto steps = shelf->_pending();
      pending.insert(pending.end(), steps.begin(), steps.end());
    }
  }
  auto done = _awaitAll(std::move(pending));
  co_await std::move(done);
}

void FileShelf::finishWrites(std::chrono::milliseconds limit) {
  auto all = flushAll();
  if (all.isReady()) return;
  QEventLoop loop;
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  // Past the limit the loop is gone and the writes go on unwatched.
  auto quit = [](QCoro::Task<> all, QPointer<QEventLoop> loop) -> QCoro::Task<> {
    co_await std::move(all);
    if (loop) loop->quit();
  };
  auto watch = quit(std::move(all), QPointer<QEventLoop>(&loop));
  if (!watch.isReady()) loop.exec();
}

QCoro::Task<> FileShelf::clear() {
  auto self = shared_from_this();
  co_await _close();
  if (_folder.isEmpty()) co_return;
  Worker<bool> job([folder = _folder] { return removeTree(folder); });
  co_await job.run();
}

QCoro::Task<> FileShelf::wipeAll(QString supportDir) {
  std::vector<std::shared_ptr<FileShelf>> shelves;
  for (const auto& [raw, weak] : _open()) {
    if (auto shelf = weak.lock()) shelves.push_back(std::move(shelf));
  }
  for (const auto& shelf : shelves) co_await shelf->_close();
  const QString root = _root(supportDir);
  if (root.isEmpty()) co_return;
  Worker<bool> job([root] { return removeTree(root); });
  co_await job.run();
}
