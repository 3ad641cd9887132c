#include "platform/local_socket.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// What one readable turn takes at most; the rest waits for the next turn.
constexpr qsizetype kReadTurn = 1 << 20;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The address of `path`, or none when it does not fit.
bool addressOf(const QString& path, sockaddr_un& address) {
  const QByteArray name = QFile::encodeName(path);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path)) return false;
  std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
  return true;
}

int newSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

LocalSocket::LocalSocket(QObject* parent) : QObject(parent) {}

LocalSocket::~LocalSocket() { _drop(); }

void LocalSocket::connectToServer(const QString& path) {
  _drop();
  _error.clear();
  sockaddr_un address{};
  if (!addressOf(path, address)) {
    _error = QStringLiteral("socket name too long or empty");
    QMetaObject::invokeMethod(this, [this] { Q_EMIT errorOccurred(); }, Qt::QueuedConnection);
    return;
  }
  const int fd = newSocket();
  if (fd < 0) {
    _fail(errno);
    return;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    closeQuietly(fd);
    _fail(error);
    return;
  }
  _adopt(fd);
  QPointer<LocalSocket> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->isConnected()) Q_EMIT self->connected();
      },
      Qt::QueuedConnection);
}

void LocalSocket::_adopt(int fd) {
  _fd = fd;
  _connected = true;
  _watch();
}

void LocalSocket::_watch() {
  _read = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
  connect(_read, &QSocketNotifier::activated, this, [this] { _readable(); });
  _write = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Write, this);
  _write->setEnabled(false);
  connect(_write, &QSocketNotifier::activated, this, [this] { _flush(); });
}

qint64 LocalSocket::write(const QByteArray& bytes) {
  if (!isConnected()) return -1;
  _out.append(bytes);
  _flush();
  return bytes.size();
}

bool LocalSocket::_flush() {
  while (isConnected() && _outSent < _out.size()) {
    const ssize_t n = ::send(_fd, _out.constData() + _outSent, std::size_t(_out.size() - _outSent), MSG_NOSIGNAL);
    if (n > 0) {
      _outSent += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (_write) _write->setEnabled(true);
      // Sent bytes are dropped now and then, not at every send.
      if (_outSent > (1 << 20) && _outSent * 2 > _out.size()) {
        _out.remove(0, _outSent);
        _outSent = 0;
      }
      return true;
    }
    _fail(n < 0 ? errno : EPIPE);
    return false;
  }
  _out.clear();
  _outSent = 0;
  if (_write) _write->setEnabled(false);
  return isConnected();
}

QByteArray LocalSocket::readAll() { return std::exchange(_in, QByteArray()); }

void LocalSocket::_readable() {
  bool ended = false;
  int error = 0;
  qsizetype got = 0;
  char chunk[65536];
  while (got < kReadTurn) {
    const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      _in.append(chunk, qsizetype(n));
      got += n;
      continue;
    }
    if (n == 0) {
      ended = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ended = true;
      error = errno;
    }
    break;
  }
  QPointer<LocalSocket> self(this);
  if (got > 0) Q_EMIT readyRead();
  if (!self || !ended || _fd < 0) return;
  _drop();
  if (error) {
    _error = errorText(error);
    Q_EMIT errorOccurred();
    if (!self) return;
  }
  Q_EMIT disconnected();
}

void LocalSocket::_fail(int error) {
  const bool wasConnected = isConnected();
  _drop();
  _error = errorText(error);
  // From the event loop: the caller may be writing in the middle of its own work.
  QPointer<LocalSocket> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, wasConnected] {
        if (!self) return;
        Q_EMIT self->errorOccurred();
        if (self && wasConnected) Q_EMIT self->disconnected();
      },
      Qt::QueuedConnection);
}

bool LocalSocket::waitForBytesWritten(int ms) {
  const QDeadlineTimer deadline(ms);
  while (isConnected()) {
    if (!_flush()) return false;
    if (_outSent >= _out.size()) return true;
    pollfd p{_fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    if (rc == 0) return false;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

void LocalSocket::abort() { _drop(); }

void LocalSocket::_drop() {
  delete std::exchange(_read, nullptr);
  delete std::exchange(_write, nullptr);
  closeQuietly(std::exchange(_fd, -1));
  _connected = false;
  _out.clear();
  _outSent = 0;
}

LocalServer::LocalServer(QObject* parent) : QObject(parent) {}

LocalServer::~LocalServer() { close(); }

bool LocalServer::listen(const QString& path) {
  close();
  sockaddr_un address{};
  if (!addressOf(path, address)) {
    _error = QStringLiteral("socket name too long or empty");
    return false;
  }
  const int fd = newSocket();
  if (fd < 0) {
    _error = errorText(errno);
    return false;
  }
  const QByteArray name = QFile::encodeName(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    _error = errorText(errno);
    closeQuietly(fd);
    return false;
  }
  // Readable and writable by this user alone (its folder is private too).
  if (::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 64) != 0) {
    _error = errorText(errno);
    closeQuietly(fd);
    ::unlink(name.constData());
    return false;
  }
  _fd = fd;
  _path = path;
  _error.clear();
  _notifier = new QSocketNotifier(qintptr(_fd), QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, [this] { _accept(); });
  return true;
}

void LocalServer::_accept() {
  bool any = false;
  for (;;) {
    const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto* socket = new LocalSocket(this);
    socket->_adopt(fd);
    _pending.push_back(socket);
    any = true;
  }
  if (any) Q_EMIT newConnection();
}

LocalSocket* LocalServer::nextPendingConnection() {
  if (_pending.empty()) return nullptr;
  LocalSocket* socket = _pending.front();
  _pending.pop_front();
  return socket;
}

void LocalServer::close() {
  delete std::exchange(_notifier, nullptr);
  if (_fd >= 0) {
    closeQuietly(std::exchange(_fd, -1));
    ::unlink(QFile::encodeName(_path).constData());
  }
  _path.clear();
}

}  // namespace platform
