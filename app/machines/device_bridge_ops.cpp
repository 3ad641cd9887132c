#include "machines/device_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/failures.h"
#include "machines/device_search.h"
#include "platform/worker.h"

VELMORA_LOG_AREA("velmora.machines")

namespace machines {

namespace {

constexpr qint64 kTextWindow = 4'194'304;
constexpr qint64 kImageMax = 3'500'000;
constexpr qint64 kGetMax = 20'000'000;
constexpr int kListMax = 500;

// The whole file up to max bytes (max + 1 read tells "longer"); a FIFO or
// device is refused at once instead of blocking.
QByteArray readRegular(const QString& path, qint64 max, qint64* size = nullptr) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileError::fromErrno(errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw FileError::fromErrno(err, path);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw FileError::fromErrno(EISDIR, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FileError(QStringLiteral("Not a regular file: ") + path);
  }
  if (size) *size = st.st_size;
  QByteArray out;
  out.resize(qsizetype(std::min<qint64>(st.st_size, max)));
  qsizetype got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= max) break;
      out.resize(std::min<qsizetype>(max, got + 65536));
    }
    const ssize_t n = ::read(fd, out.data() + got, std::size_t(out.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw FileError::fromErrno(err, path);
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  out.truncate(got);
  return out;
}

const Json* field(const Json& m, const char* key) { return jsonFind(m, key); }

// The integer of a key, or the type error's text.
std::optional<qint64> intField(const Json& m, const char* key) {
  const Json* v = field(m, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) throw std::runtime_error(std::string(key) + " must be an integer");
  const auto whole = jsonWhole(*v);
  if (!whole) throw std::runtime_error(std::string(key) + " must be an integer");
  return *whole;
}

QString textField(const Json& m, const char* key, const QString& fallback = {}) {
  const Json* v = field(m, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_string()) throw std::runtime_error(std::string(key) + " must be a string");
  return QString::fromStdString(v->get<std::string>());
}

bool trueField(const Json& m, const char* key) {
  const Json* v = field(m, key);
  return v && v->is_boolean() && v->get<bool>();
}

QString mimeOf(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == QLatin1String("png")) return QStringLiteral("image/png");
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (ext == QLatin1String("gif")) return QStringLiteral("image/gif");
  if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
  return {};
}

}  // namespace

void writeFileReplacing(const QString& path, const QByteArray& data, const std::function<void()>& beforeRename) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  struct stat old;
  const bool existed = ::stat(QFile::encodeName(path).constData(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) throw FileError::fromErrno(EISDIR, path);
  const QString temp = dir + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                       RootBindings::newId().left(12) + QStringLiteral(".tmp");
  const QByteArray tempName = QFile::encodeName(temp);
  const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError::fromErrno(errno, path);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tempName.constData());
    throw FileError::fromErrno(err, path);
  };
  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    done += n;
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tempName.constData());
    throw FileError::fromErrno(err, path);
  }
  try {
    if (beforeRename) beforeRename();
  } catch (...) {
    ::unlink(tempName.constData());
    throw;
  }
  if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
    const int err = errno;
    ::unlink(tempName.constData());
    throw FileError::fromErrno(err, path);
  }
  if (const int d = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

namespace {

// The files under path whose name or relative path matches the glob, up to a bound.
Json listFolder(const Json& m, const QString& path, const QString& home) {
  const QString glob = textField(m, "glob", QStringLiteral("*"));
  if (!QFileInfo(path).isDir()) throw FileError::fromErrno(ENOTDIR, path);
  Json files = Json::array();
  bool truncated = false;
  FileWalk walk(path, home);
  const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
  while (auto file = walk.next()) {
    const QString rel = file->mid(prefix.size());
    const QString base = file->mid(file->lastIndexOf(QLatin1Char('/')) + 1);
    if (!globMatch(glob, base) && !globMatch(glob, rel)) continue;
    files.push_back(rel.toStdString());
    if (int(files.size()) >= kListMax) {
      truncated = true;
      break;
    }
  }
  return Json{{"files", files}, {"truncated", truncated}};
}

// An image whole, or a window of text lines.
Json readWindow(const Json& m, const QString& path) {
  const qint64 offset = std::max<qint64>(1, intField(m, "offset").value_or(1));
  const qint64 limit = std::clamp<qint64>(intField(m, "limit").value_or(2000), 1, 2000);
  const QString mime = mimeOf(path);
  if (!mime.isEmpty()) {
    const QByteArray bytes = readRegular(path, kImageMax + 1);
    if (bytes.size() > kImageMax) throw Refused(QStringLiteral("image too large"));
    return Json{{"image", bytes.toBase64().toStdString()}, {"mime", mime.toStdString()}};
  }
  const QByteArray bytes = readRegular(path, kTextWindow + 1);
  const QString text = QString::fromUtf8(bytes.left(kTextWindow));
  const QStringList lines = text.split(QLatin1Char('\n'));
  const qint64 count = lines.size();
  QStringList window;
  for (qint64 i = offset - 1; i < count && i < offset - 1 + limit; ++i) window << lines[qsizetype(i)];
  const bool truncated = bytes.size() > kTextWindow || offset + limit - 1 < count;
  return Json{{"raw", window.join(QLatin1Char('\n')).toStdString()},
              {"start", offset},
              {"lines", count},
              {"truncated", truncated}};
}

// Replaces the one (or with "all" every) occurrence of the old text.
Json editFile(const Json& m, const QString& path, const std::function<void()>& check) {
  const QByteArray bytes = readRegular(path, kGetMax + 1);
  if (bytes.size() > kGetMax) throw Refused(QStringLiteral("not a file, or larger than 20 MB"));
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw std::runtime_error("'utf-8' codec can't decode the file");
  check();
  const QString old = textField(m, "old");
  const QString repl = textField(m, "new");
  const bool all = trueField(m, "all");
  qint64 n = 0;
  if (!old.isEmpty()) {
    for (qsizetype at = text.indexOf(old); at >= 0; at = text.indexOf(old, at + old.size())) ++n;
  }
  if (n == 0) throw Refused(QStringLiteral("old text not found"));
  if (n > 1 && !all) throw Refused(QStringLiteral("old text found %1 times").arg(n));
  QString out = text;
  if (all) {
    out.replace(old, repl);
  } else {
    out.replace(out.indexOf(old), old.size(), repl);
  }
  writeFileReplacing(path, out.toUtf8(), check);
  return Json{{"replaced", all ? n : 1}};
}

}  // namespace

QCoro::Task<Json> DeviceBridge::handle(Json m, std::function<bool()> requestActive) {
  QPointer<DeviceBridge> self(this);
  const quint64 g = _generation;
  auto check = [this, self, g, requestActive] {
    if (!self || !_active(g) || !requestActive()) throw Refused(QStringLiteral("bridge stopped"));
  };
  check();
  const Json* folderValue = field(m, "folder");
  const QString alias = folderValue && folderValue->is_string()
                            ? QString::fromStdString(folderValue->get<std::string>())
                            : QString();
  const QString* stored = folderValue && folderValue->is_string() ? _folders.find(alias) : nullptr;
  if (!stored) throw Refused(QStringLiteral("unknown folder"));
  const QString root = *stored;
  if (m.contains("expected_root_id")) {
    const Json* expected = field(m, "expected_root_id");
    const auto id = _roots.idFor(alias, root);
    const bool same = expected->is_string() && id && QString::fromStdString(expected->get<std::string>()) == *id;
    if (!same) throw Refused(QStringLiteral("permission_device_root_changed"));
    if (realPath(root) != root) throw Refused(QStringLiteral("permission_device_root_changed"));
    const QString* now = _folders.find(alias);
    if (!now || *now != root || _roots.idFor(alias, root) != id)
      throw Refused(QStringLiteral("permission_device_root_changed"));
  }
  const QString path = resolve(root, field(m, "path"), _o.home);
  check();
  const QString op = jsonText(m, "op");

  if (op == QLatin1String("list")) {
    co_return listFolder(m, path, _o.home);
  }

  if (op == QLatin1String("read")) {
    co_return readWindow(m, path);
  }

  if (op == QLatin1String("search")) {
    SearchRequest request;
    request.root = root;
    request.dir = path;
    request.pattern = textField(m, "pattern");
    request.ignoreCase = trueField(m, "ignore_case");
    request.glob = textField(m, "glob", QStringLiteral("*"));
    request.home = _o.home;
    request.cancelled = std::make_shared<std::atomic<bool>>(false);
    if (!QFileInfo(path).isDir()) throw FileError::fromErrno(ENOTDIR, path);
    auto result = std::make_shared<SearchResult>();
    auto error = std::make_shared<std::exception_ptr>();
    std::function<void()> job = [request, result, error] {
      try {
        *result = runSearch(request);
      } catch (...) {
        *error = std::current_exception();
      }
    };
    auto cancelled = request.cancelled;
    // A stop ends the search at its next file.
    auto stopWatch = connect(this, &DeviceBridge::changed, this, [cancelled, check] {
      try {
        check();
      } catch (const Refused&) {
        // A refused share ends the search, which the caller reports.
        cancelled->store(true);
      }
    });
    co_await searchWorker().run(std::move(job));
    if (self) disconnect(stopWatch);
    if (*error) std::rethrow_exception(*error);
    check();
    if (result->skippedAtLimit > 0)
      qCInfo(lcArea) << "search left out" << result->skippedAtLimit << "files at the match limit";
    Json matches = Json::array();
    for (const auto& line : result->matches) matches.push_back(line.toStdString());
    co_return Json{{"matches", matches}, {"truncated", result->truncated}};
  }

  if (op == QLatin1String("get")) {
    QByteArray bytes;
    qint64 size = 0;
    try {
      bytes = readRegular(path, kGetMax + 1, &size);
    } catch (const FileError&) {
      throw Refused(QStringLiteral("not a file, or larger than 20 MB"));
    }
    if (bytes.size() > kGetMax) throw Refused(QStringLiteral("not a file, or larger than 20 MB"));
    co_return Json{{"data", bytes.toBase64().toStdString()}};
  }

  if (op == QLatin1String("write") || op == QLatin1String("put")) {
    if (path == realPath(root)) throw Refused(QStringLiteral("not a file path"));
    check();
    const QString content = textField(m, "content");
    QByteArray bytes;
    if (op == QLatin1String("write")) {
      bytes = content.toUtf8();
    } else {
      auto decoded = QByteArray::fromBase64Encoding(content.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) throw std::runtime_error("Invalid base64-encoded string");
      bytes = *decoded;
    }
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) throw FileError::fromErrno(EACCES, parent);
    check();
    writeFileReplacing(path, bytes, check);
    co_return Json{{"written", bytes.size()}};
  }

  if (op == QLatin1String("edit")) {
    co_return editFile(m, path, check);
  }

  if (op == QLatin1String("open")) {
    if (path.contains(QLatin1Char(','))) throw Refused(QStringLiteral("cannot open a path containing a comma on Windows"));
    check();
    const bool started = _o.startDetached ? _o.startDetached(QStringLiteral("xdg-open"), {path})
                                          : QProcess::startDetached(QStringLiteral("xdg-open"), {path});
    if (!started) throw std::runtime_error("could not start xdg-open");
    co_return Json{{"opened", true}};
  }

  if (op == QLatin1String("run")) {
    co_return co_await _run(m, path, root, check);
  }

  throw Refused(QStringLiteral("unknown op"));
}

platform::Worker& DeviceBridge::searchWorker() {
  static platform::Worker* worker = new platform::Worker;
  return *worker;
}

}  // namespace machines
