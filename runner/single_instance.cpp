#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QSocketNotifier>
#include <QLoggingCategory>
#include <QFile>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "instance_frame.h"
#include "notify_channel.h"
#include "platform/run_folders.h"

namespace single_instance {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "velmora.runner.instance")

const QString kName = QString::fromLatin1(instance_frame::kSocketName);

// A stopped process that goes on gets SIGCONT. Its handler runs before any
// other code of the process does: when the socket was taken over meanwhile
// and a live instance answers there, it hands the window over and exits
// right there, with system calls only, so that no timer of the paused work
// writes anything first. Otherwise the check runs at the loop's next turn.
struct Continued {
  int pipe[2] = {-1, -1};
  const instance_frame::SocketAddress* address = nullptr;
  const SingleInstance* owner = nullptr;
  volatile sig_atomic_t armed = 0;
  volatile dev_t dev = 0;
  volatile ino_t ino = 0;
} continued;

// A folder of this user's only: nobody else may put a socket or a lock there.
bool privateFolder(const QString& path, QString* why) {
  const char* problem = QDir::isAbsolutePath(path) ? instance_frame::notPrivate(QFile::encodeName(path).constData())
                                                   : "no absolute path";
  if (problem && why) *why = QString::fromLocal8Bit(problem);
  return !problem;
}

// Removes what stands at `path` unless it is a folder.
void removeLeftover(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(native.constData());
}

}  // namespace

bool isBackgroundFlag(const QString& arg) { return arg == QLatin1String("--background"); }

QString requestOf(const QStringList& args) {
  const std::optional<QString> target = findOpenArgument(args);
  return target ? QStringLiteral("open:") + *target : QStringLiteral("activate");
}

std::optional<QByteArray> frameOf(const QStringList& args) {
  std::vector<QByteArray> utf8;
  utf8.reserve(std::size_t(args.size()));
  for (const QString& arg : args) utf8.push_back(arg.toUtf8());
  std::vector<std::string_view> views;
  for (const QByteArray& arg : utf8) views.emplace_back(arg.constData(), std::size_t(arg.size()));
  const std::optional<std::string> frame = instance_frame::frameOf(views);
  if (!frame) return std::nullopt;
  return QByteArray::fromStdString(*frame);
}

std::optional<QString> requestOfFrame(const QByteArray& frame) {
  if (frame.size() < kTagSize || frame.size() > kTagSize + kMaxRequest) return std::nullopt;
  if (!frame.startsWith(QByteArray(kTag, kTagSize))) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString request = utf8.decode(QByteArrayView(frame).sliced(kTagSize));
  if (utf8.hasError()) return std::nullopt;
  return request;
}

QString runtimeFolder(QString* why) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString runtimeWhy = QStringLiteral("unset");
  if (!runtime.isEmpty() && privateFolder(runtime, &runtimeWhy)) return runtime;
  // Qt's own fallback for a missing runtime folder is the same idea.
  const QString own = QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::getuid());
  ::mkdir(QFile::encodeName(own).constData(), 0700);
  QString ownWhy;
  if (privateFolder(own, &ownWhy)) return own;
  const QString cached = platform::cacheRunFolder();
  QString cachedWhy;
  if (privateFolder(cached, &cachedWhy)) return cached;
  if (why)
    *why = QStringLiteral("XDG_RUNTIME_DIR (%1): %2; %3: %4; %5: %6")
               .arg(runtime, runtimeWhy, own, ownWhy, cached, cachedWhy);
  return QString();
}

SingleInstance::SingleInstance(Options options, QObject* parent) : QObject(parent), _o(std::move(options)) {
  if (!_o.pause) _o.pause = [](int ms) { QThread::msleep(ulong(ms)); };
}

SingleInstance::~SingleInstance() {
  if (continued.owner == this) continued.armed = 0;
  if (_listenFd >= 0) {
    delete _listener;
    ::close(_listenFd);
    ::unlink(QFile::encodeName(socketPath()).constData());
  }
  // The lock file stays: removing it would race with a start taking it.
  if (_lockFd >= 0) ::close(_lockFd);
}

QString SingleInstance::socketPath() const {
  return _o.folder.isEmpty() ? QString() : QDir(_o.folder).filePath(kName);
}

QString SingleInstance::lockPath() const {
  return _o.folder.isEmpty() ? QString() : QDir(_o.folder).filePath(QString::fromLatin1(instance_frame::kLockName));
}

bool SingleInstance::listening() const { return _listenFd >= 0; }

Start SingleInstance::start(const QStringList& args) {
  using instance_frame::Reach;
  if (_o.folder.isEmpty()) _o.folder = runtimeFolder(&_problem);
  if (_o.folder.isEmpty()) {
    qCWarning(lcInstance).noquote() << "no folder for the single-instance lock, starting alone:" << _problem;
    return Start::first;
  }
  if (_lock()) {
    // An instance that started beside a hung one runs without the lock; once
    // that one has ended the lock is free, and the request still goes to it.
    if (_forward(args, false) == Reach::delivered) {
      qCInfo(lcInstance) << "an instance without the lock answered; the request went to it";
      ::close(_lockFd);
      _lockFd = -1;
      return Start::forwarded;
    }
    _mayListen = true;
    return Start::first;
  }
  if (errno == EWOULDBLOCK) {
    // A live process holds the lock: the first instance, maybe still
    // starting. One that never listens or never answers (hung) does not keep
    // this start out: it starts beside it and takes the socket over.
    const Reach reach = _forward(args, true);
    if (reach == Reach::delivered) return Start::forwarded;
    _problem = reach == Reach::nobody ? QStringLiteral("the instance holding %1 does not listen").arg(lockPath())
                                      : QStringLiteral("the instance holding %1 does not answer").arg(lockPath());
    qCWarning(lcInstance).noquote() << _problem << "- starting as the first without the lock";
    _mayListen = true;
    return Start::first;
  }
  _problem = QStringLiteral("the lock %1 cannot be taken: %2")
                 .arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno)));
  if (_forward(args, false) == Reach::delivered) return Start::forwarded;
  qCWarning(lcInstance).noquote() << _problem << "and no first instance answers: starting as the first";
  _mayListen = true;
  return Start::first;
}

bool SingleInstance::listen() {
  if (!_mayListen || listening()) return listening();
  if (_listen()) {
    _watch();
    return true;
  }
  qCWarning(lcInstance).noquote() << "not listening for second starts:" << _problem;
  return false;
}

bool SingleInstance::_lock() {
  const QByteArray path = QFile::encodeName(lockPath());
  for (int attempt = 0; attempt < 2; ++attempt) {
    _lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    if (_lockFd >= 0 && ::fstat(_lockFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) break;
    const int why = _lockFd >= 0 ? EINVAL : errno;
    if (_lockFd >= 0) ::close(_lockFd);
    _lockFd = -1;
    // A link or some other thing in the lock's place is not ours to follow.
    if (attempt == 0 && (why == ELOOP || why == EINVAL)) {
      removeLeftover(lockPath());
      continue;
    }
    errno = why;
    return false;
  }
  if (_lockFd < 0) return false;
  if (::flock(_lockFd, LOCK_EX | LOCK_NB) == 0) return true;
  const int why = errno;
  ::close(_lockFd);
  _lockFd = -1;
  errno = why;
  return false;
}

bool SingleInstance::_listen() {
  const instance_frame::SocketAddress address(QFile::encodeName(_o.folder).toStdString(), instance_frame::kSocketName);
  if (!address.ok()) {
    _problem = QStringLiteral("no address for the socket in %1").arg(_o.folder);
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    _problem = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  const auto bound = [&] { return ::bind(fd, address.get(), address.size()) == 0; };
  // The lock is ours, or nobody answered there: what stands at the path is
  // left over from an instance that ended, or a listener that is not ours.
  bool ok = bound();
  if (!ok && errno == EADDRINUSE) {
    if (instance_frame::handOver(address, std::nullopt, 0, 0) != instance_frame::Reach::nobody)
      qCWarning(lcInstance).noquote() << "a process listening on" << socketPath() << "without answering is replaced";
    removeLeftover(socketPath());
    ok = bound();
  }
  // Only this user may connect (the folder is private too).
  ok = ok && ::chmod(address.path(), 0600) == 0 && ::listen(fd, 16) == 0;
  if (!ok) {
    _problem = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return false;
  }
  _listenFd = fd;
  _listener = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(_listener, &QSocketNotifier::activated, this, &SingleInstance::_accept);
  struct stat st {};
  _socketIno = 0;
  if (::lstat(QFile::encodeName(socketPath()).constData(), &st) == 0) {
    _socketDev = quint64(st.st_dev);
    _socketIno = quint64(st.st_ino);
  }
  if (continued.owner == this) {
    continued.dev = dev_t(_socketDev);
    continued.ino = ino_t(_socketIno);
  }
  return true;
}

namespace {

constexpr char kStandDown[] =
    "velmora.runner.instance: another instance took the socket over while this one was stopped: it has the "
    "window now, and this one stands down, quitting without saving\n";

bool handedOverWhileStopped() {
  const instance_frame::SocketAddress& to = *continued.address;
  struct stat st {};
  if (continued.ino == 0 || !to.ok() || ::lstat(to.path(), &st) != 0 ||
      (st.st_dev == continued.dev && st.st_ino == continued.ino))
    return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool done = false;
  if (::connect(fd, to.get(), to.size()) == 0 && instance_frame::peerRunsAs(fd, ::getuid())) {
    char answer[4];
    std::size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof answer && ::poll(&p, 1, 3000) > 0) {
      const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    static constexpr char kFrame[] = "VELXactivate";
    done = got == sizeof answer && std::memcmp(answer, kFrame, sizeof answer) == 0 &&
           ::send(fd, kFrame, sizeof kFrame - 1, MSG_NOSIGNAL) == ssize_t(sizeof kFrame - 1);
  }
  ::close(fd);
  return done;
}

void onContinued(int) {
  const int saved = errno;
  if (continued.armed && handedOverWhileStopped()) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kStandDown, sizeof kStandDown - 1);
    ::_exit(0);
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(continued.pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void SingleInstance::onReplaced(std::function<void()> handler) {
  _replaced = std::move(handler);
  if (continued.owner == this) continued.armed = _replaced ? 1 : 0;
}

void SingleInstance::_watch() {
  if (_o.watchMs <= 0) return;
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &SingleInstance::check);
  timer->start(_o.watchMs);
  if (continued.owner || ::pipe2(continued.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Made once and kept: the handler may not make it.
  continued.address =
      new instance_frame::SocketAddress(QFile::encodeName(_o.folder).toStdString(), instance_frame::kSocketName);
  continued.owner = this;
  continued.dev = dev_t(_socketDev);
  continued.ino = ino_t(_socketIno);
  continued.armed = _replaced ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = onContinued;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCONT, &action, nullptr);
  auto* notifier = new QSocketNotifier(continued.pipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (::read(continued.pipe[0], buffer, sizeof buffer) > 0) {
    }
    qCInfo(lcInstance) << "continued after a stop";
    check();
  });
}

void SingleInstance::check() {
  if (_standingDown || !listening() || _socketIno == 0) return;
  if (_lockFd < 0 && _lock())
    qCInfo(lcInstance).noquote() << "the instance holding" << lockPath() << "ended; the lock is ours";
  struct stat st {};
  const QByteArray path = QFile::encodeName(socketPath());
  const bool ours = ::lstat(path.constData(), &st) == 0 && quint64(st.st_dev) == _socketDev &&
                    quint64(st.st_ino) == _socketIno;
  if (ours) return;
  // Another socket stands there: when a live instance answers on it, it took
  // over while this one did not answer, and it gets the window.
  const instance_frame::SocketAddress address(QFile::encodeName(_o.folder).toStdString(), instance_frame::kSocketName);
  _standingDown = true;
  const std::string activate = std::string(instance_frame::kTag) + "activate";
  const instance_frame::Reach reach =
      instance_frame::handOver(address, activate, _o.answerTimeoutMs, _o.sendTimeoutMs, _o.meanwhile);
  if (reach == instance_frame::Reach::delivered) {
    qCWarning(lcInstance).noquote() << "another instance took" << socketPath() << "over while this one did not"
                                    << "answer: it has the window now, and this one stands down";
    if (_replaced) _replaced();
    return;
  }
  // Gone, or nobody answers there: the socket is this instance's again.
  qCWarning(lcInstance).noquote() << "the socket" << socketPath() << "was not this instance's any more; listening again";
  _standingDown = false;
  delete std::exchange(_listener, nullptr);
  ::close(std::exchange(_listenFd, -1));
  removeLeftover(socketPath());
  if (!_listen()) qCWarning(lcInstance).noquote() << "not listening for second starts:" << _problem;
}

instance_frame::Reach SingleInstance::_forward(const QStringList& args, bool tryHard) {
  using instance_frame::Reach;
  const std::optional<QByteArray> frame = frameOf(args);
  const std::optional<std::string> bytes = frame ? std::optional(frame->toStdString()) : std::nullopt;
  const instance_frame::SocketAddress address(QFile::encodeName(_o.folder).toStdString(), instance_frame::kSocketName);
  // Plain sockets: a second start sends before, and without, any Qt event machinery.
  const int tries = tryHard ? std::max(_o.tries, 1) : 1;
  Reach reach = Reach::nobody;
  for (int i = 0; i < tries; ++i) {
    reach = instance_frame::handOver(address, bytes, _o.answerTimeoutMs, _o.sendTimeoutMs, _o.meanwhile);
    // Only a listener that is not there yet is worth another try.
    if (reach != Reach::nobody) break;
    if (i + 1 < tries) _o.pause(_o.spacingMs);
  }
  return reach;
}

// One connected second start: its bytes until it closes, or the time-out.
class SingleInstance::Peer : public QObject {
 public:
  Peer(int fd, SingleInstance* owner) : QObject(owner), _fd(fd), _owner(owner), _notifier(fd, QSocketNotifier::Read) {
    connect(&_notifier, &QSocketNotifier::activated, this, &Peer::_read);
    // A peer that sends nothing, or never closes, is dropped.
    QTimer::singleShot(owner->_o.peerTimeoutMs, this, [this] { _drop("timed out"); });
  }
  ~Peer() override { ::close(_fd); }

 private:
  void _read() {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        _frame.append(buffer, qsizetype(n));
        const qsizetype tagged = std::min(_frame.size(), kTagSize);
        if (_frame.size() > kTagSize + kMaxRequest || _frame.left(tagged) != QByteArray(kTag, tagged))
          return _drop("not a request of ours");
        continue;
      }
      if (n == 0) return _finish();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return _drop("failed to read");
    }
  }
  void _finish() {
    _notifier.setEnabled(false);
    const std::optional<QString> request = requestOfFrame(_frame);
    if (request)
      _owner->_deliver(*request);
    else if (!_frame.isEmpty())
      qCInfo(lcInstance) << "a request that is not ours was dropped," << _frame.size() << "bytes";
    deleteLater();
  }
  void _drop(const char* why) {
    _notifier.setEnabled(false);
    qCInfo(lcInstance) << "a peer was dropped:" << why;
    deleteLater();
  }

  int _fd;
  SingleInstance* _owner;
  QSocketNotifier _notifier;
  QByteArray _frame;
};

void SingleInstance::_accept() {
  for (;;) {
    const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!instance_frame::peerRunsAs(fd, ::getuid())) {
      qCInfo(lcInstance) << "a peer of another user was turned away";
      ::close(fd);
      continue;
    }
    // The answer that this instance is alive; a peer that already left is
    // seen by its reader.
    if (::send(fd, kTag, std::size_t(kTagSize), MSG_NOSIGNAL | MSG_DONTWAIT) != kTagSize)
      qCInfo(lcInstance) << "a peer left before the answer";
    new Peer(fd, this);
  }
}

void SingleInstance::onRequest(std::function<void(const QString&)> handler) {
  _handler = std::move(handler);
  if (!_handler) return;
  for (const QString& request : std::exchange(_waiting, {})) _handler(request);
}

void SingleInstance::_deliver(const QString& request) {
  if (_handler)
    _handler(request);
  else
    _waiting << request;
}

}  // namespace single_instance
