#include "platform/process_windows.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/libcrypto.h"
#include "platform/async.h"
#include "platform/local_socket.h"
#include "platform/run_folders.h"
#include "platform/window_frames.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcWindows, "velmora.windows")

const QString kMainId = QStringLiteral("0");
const QString kChannelMain = QStringLiteral("main");
const QString kChannelWindow = QStringLiteral("window");
const QString kChannelFacility = QStringLiteral("facility");

QString randomHex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  std::vector<quint32> words((bytes + 3) / 4);
  QRandomGenerator::system()->generate(words.begin(), words.end());
  std::memcpy(raw.data(), words.data(), std::size_t(bytes));
  return QString::fromLatin1(raw.toHex());
}

bool sameSecret(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8();
  const QByteArray y = b.toUtf8();
  if (x.size() != y.size() || x.isEmpty()) return false;
  return libcrypto::api().memcmp(x.constData(), y.constData(), std::size_t(x.size())) == 0;
}

// The peer's process when it runs as this user, else none.
std::optional<qint64> peerOfUs(LocalSocket* socket) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  const int fd = int(socket->descriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return std::nullopt;
  if (cred.uid != ::getuid() || cred.pid <= 0) return std::nullopt;
  return qint64(cred.pid);
}

const QString kSocketPrefix = QStringLiteral("main-");

// The pid in a main window's socket name "main-<pid>-<random>".
std::optional<pid_t> pidOfSocket(const QString& name) {
  if (!name.startsWith(kSocketPrefix)) return std::nullopt;
  const qsizetype dash = name.indexOf(u'-', kSocketPrefix.size());
  if (dash < 0) return std::nullopt;
  bool ok = false;
  const qlonglong pid = name.mid(kSocketPrefix.size(), dash - kSocketPrefix.size()).toLongLong(&ok);
  if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return pid_t(pid);
}

PlatformError gone(const QString& what) { return PlatformError(QStringLiteral("gone"), what); }

// The error frame for what a handler threw.
Json failureOf(qint64 id, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const NotImplemented& e) {
    return frames::failure(id, frames::kNotImplemented, e.method);
  } catch (const MissingChannel& e) {
    return frames::failure(id, frames::kMissingChannel, e.channel);
  } catch (const PlatformError& e) {
    return frames::failure(id, e.code, QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    return frames::failure(id, frames::kFailed, QString::fromUtf8(e.what()));
  } catch (...) {
    // The caller gets the failure as a frame.
    return frames::failure(id, frames::kFailed, QStringLiteral("unknown error"));
  }
}

// The answer frame, or the error frame when the value cannot travel.
QByteArray answerFrame(qint64 id, const Json& value) {
  try {
    return frames::encode(frames::answer(id, value));
  } catch (const frames::FrameError& e) {
    return frames::encode(frames::failure(id, QStringLiteral("too_large"), QString::fromUtf8(e.what())));
  }
}

QByteArray callFrame(qint64 id, const QString& channel, const QString& method, const Json& argument) {
  try {
    return frames::encode(frames::call(id, channel, method, argument));
  } catch (const frames::FrameError& e) {
    throw PlatformError(QStringLiteral("too_large"), QString::fromUtf8(e.what()));
  }
}

std::exception_ptr errorOf(const frames::Answer& a) {
  if (a.code == QLatin1String(frames::kNotImplemented)) return std::make_exception_ptr(NotImplemented(a.message));
  if (a.code == QLatin1String(frames::kMissingChannel)) return std::make_exception_ptr(MissingChannel(a.message));
  return std::make_exception_ptr(PlatformError(a.code, a.message));
}

std::optional<QString> socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
    if (auto folder = privateFolder(runtime + QStringLiteral("/velmora"))) return folder;
  if (auto folder = privateFolder(QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::getuid())))
    return folder;
  return privateFolder(cacheRunFolder());
}

}  // namespace

WindowLink takeWindowLink() {
  WindowLink link;
  link.socket = qEnvironmentVariable(kWindowSocketEnv);
  qunsetenv(kWindowSocketEnv);
  if (link.socket.isEmpty()) return link;
  // One line, read a byte at a time so nothing after it is taken.
  QByteArray line;
  while (line.size() < 256) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.append(c);
  }
  link.secret = QString::fromLatin1(line);
  return link;
}

void removeStaleSockets(const QString& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(QFile::encodeName(folder).toStdString(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto pid = pidOfSocket(QFile::decodeName(it->path().filename().c_str()));
    if (!pid) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) continue;
    // Gone, or the pid now belongs to another user: no main window of ours listens there.
    if (::kill(*pid, 0) == 0 || (errno != ESRCH && errno != EPERM)) continue;
    if (::unlink(it->path().c_str()) == 0)
      qCInfo(lcWindows) << "removed the socket of a main window that is gone:" << it->path().c_str();
  }
}

std::optional<QString> privateFolder(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return std::nullopt;
  return path;
}

// A call waiting for its answer. Settled from the event loop, never inside
// the code that reads the answer, so the waiter may drop the facility.
struct ProcessWindows::Pending {
  Latch done;
  Json value;
  std::exception_ptr error;

  static void settle(const std::shared_ptr<Pending>& p, Json value, std::exception_ptr error) {
    if (p->done.isSet()) return;
    p->value = std::move(value);
    p->error = std::move(error);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [p] { p->done.set(); }, Qt::QueuedConnection);
  }
  static QCoro::Task<Json> wait(std::shared_ptr<Pending> p) {
    co_await p->done.wait();
    if (p->error) std::rethrow_exception(p->error);
    co_return p->value;
  }
  using Map = std::map<qint64, std::shared_ptr<Pending>>;
  static void failAll(Map& pending, const QString& why) {
    Map all = std::move(pending);
    pending.clear();
    for (auto& [id, p] : all) settle(p, nullptr, std::make_exception_ptr(gone(why)));
  }
};

struct ProcessWindows::Conn {
  frames::FrameReader reader{frames::kMaxHello};
  QString window;  // set once proven
  QTimer* proof = nullptr;  // a child of the socket
  qint64 pid = 0;  // the peer's process
};

struct ProcessWindows::Main {
  struct Window {
    QString argument;
    QString secret;
    QProcess* process = nullptr;
    QPointer<LocalSocket> link;
    bool linkLost = false;
    std::vector<QByteArray> queued;
    Pending::Map pending;
  };

  QString program;
  LocalServer* server = nullptr;
  std::chrono::milliseconds proofTimeout{5000};
  std::map<QString, Window> windows;
  std::map<LocalSocket*, Conn> conns;
  quint64 made = 0;
  qint64 lastCall = 0;
  MainHandler handler;
};

struct ProcessWindows::Child {
  QString id;
  LocalSocket* socket = nullptr;
  frames::FrameReader reader;
  QString secret;
  bool proven = false;
  bool lost = false;
  std::vector<QByteArray> queued;
  Pending::Map pending;
  qint64 lastCall = 0;
  std::function<void()> onLinkLost = [] { QCoreApplication::quit(); };
};

ProcessWindows::ProcessWindows() = default;

std::unique_ptr<ProcessWindows> ProcessWindows::forMain(QString program) {
  std::unique_ptr<ProcessWindows> w(new ProcessWindows);
  w->_main = std::make_unique<Main>();
  Main& m = *w->_main;
  m.program = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
  const auto folder = socketFolder();
  if (!folder) {
    qCWarning(lcWindows) << "no private folder for the window link (another user's or a link in its place): chats "
                            "open in the main window only";
    throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("no private folder for the window link"));
  }
  removeStaleSockets(*folder);
  m.server = new LocalServer(w.get());
  const QString path = *folder + u'/' + kSocketPrefix +
                       QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(randomHex(8));
  if (!m.server->listen(path))
    throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("cannot listen: ") + m.server->errorString());
  auto* self = w.get();
  connect(m.server, &LocalServer::newConnection, self, [self] {
    while (LocalSocket* s = self->_main->server->nextPendingConnection()) self->_accept(s);
  });
  return w;
}

std::unique_ptr<ProcessWindows> ProcessWindows::forChild(QString windowId) {
  return forChild(std::move(windowId), takeWindowLink());
}

std::unique_ptr<ProcessWindows> ProcessWindows::forChild(QString windowId, WindowLink link) {
  std::unique_ptr<ProcessWindows> w(new ProcessWindows);
  w->_child = std::make_unique<Child>();
  Child& c = *w->_child;
  c.id = std::move(windowId);
  const QString path = std::move(link.socket);
  c.secret = std::move(link.secret);
  auto* self = w.get();
  if (path.isEmpty() || c.secret.isEmpty() || c.id.isEmpty()) {
    QTimer::singleShot(0, self, [self] { self->_lose(); });
    return w;
  }
  c.socket = new LocalSocket(self);
  connect(c.socket, &LocalSocket::connected, self, [self] { self->_connected(); });
  connect(c.socket, &LocalSocket::readyRead, self, [self] { self->_readMain(); });
  connect(c.socket, &LocalSocket::disconnected, self, [self] { self->_lose(); });
  connect(c.socket, &LocalSocket::errorOccurred, self, [self] { self->_lose(); });
  c.socket->connectToServer(path);
  return w;
}

ProcessWindows::~ProcessWindows() {
  if (_main) {
    Main& m = *_main;
    // None when no private folder held the socket.
    if (m.server) {
      m.server->disconnect(this);
      m.server->close();
    }
    for (auto& [socket, conn] : m.conns) {
      socket->disconnect(this);
      socket->abort();
      delete socket;
    }
    m.conns.clear();
    QDeadlineTimer deadline(std::chrono::seconds(10));
    for (auto& [id, w] : m.windows) {
      Pending::failAll(w.pending, QStringLiteral("the main window is gone"));
      w.process->disconnect(this);
      w.process->closeWriteChannel();
      // Its link is closed: the child ends by itself.
      if (w.process->state() != QProcess::NotRunning) w.process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    m.windows.clear();
  }
  if (_child) {
    Child& c = *_child;
    if (c.socket) {
      c.socket->disconnect(this);
      if (c.socket->isConnected()) c.socket->waitForBytesWritten(1000);
      c.socket->abort();
    }
    Pending::failAll(c.pending, QStringLiteral("the window is closing"));
  }
}

QString ProcessWindows::ownId() const { return _main ? kMainId : _child->id; }

void ProcessWindows::setWindow(QWidget* window) { _window = window; }

QString ProcessWindows::socketPath() const { return _main ? _main->server->path() : QString(); }

void ProcessWindows::setProofTimeout(std::chrono::milliseconds limit) {
  if (_main) _main->proofTimeout = limit;
}

bool ProcessWindows::linked(const QString& window) const {
  if (!_main) return false;
  auto it = _main->windows.find(window);
  return it != _main->windows.end() && it->second.link;
}

void ProcessWindows::setOnLinkLost(std::function<void()> action) {
  if (_child) _child->onLinkLost = std::move(action);
}

bool ProcessWindows::linked() const { return _child && _child->proven && !_child->lost; }

// ---- this process's window

QWidget* ProcessWindows::_ownWindow() const {
  if (_window) return _window;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  const auto tops = QApplication::topLevelWidgets();
  for (QWidget* w : tops)
    if (qobject_cast<QMainWindow*>(w)) return w;
  for (QWidget* w : tops)
    if (w->isVisible() && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip) return w;
  return nullptr;
}

void ProcessWindows::_showOwn() {
  QWidget* w = _ownWindow();
  if (!w) return;
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  w->activateWindow();
}

QCoro::Task<> ProcessWindows::front() {
  _showOwn();
  co_return;
}

QCoro::Task<> ProcessWindows::hide() {
  if (QWidget* w = _ownWindow()) w->hide();
  co_return;
}

QCoro::Task<> ProcessWindows::show(QString window) {
  if (window == ownId()) {
    _showOwn();
    co_return;
  }
  if (_main) {
    auto task = _callChild(window, kChannelFacility, QStringLiteral("show"), nullptr);
    co_await std::move(task);
  } else {
    auto task = _callMainOn(kChannelFacility, QStringLiteral("show"), Json{{"window", window.toStdString()}});
    co_await std::move(task);
  }
}

QCoro::Task<std::map<QString, QString>> ProcessWindows::others() {
  std::map<QString, QString> out;
  if (_main) {
    for (const auto& [id, w] : _main->windows) out.emplace(id, w.argument);
    co_return out;
  }
  auto task = _callMainOn(kChannelFacility, QStringLiteral("list"), nullptr);
  const Json list = co_await std::move(task);
  if (list.is_object())
    for (const auto& [id, argument] : list.items())
      if (argument.is_string() && !id.empty())
        out.emplace(QString::fromStdString(id), QString::fromStdString(argument.get<std::string>()));
  co_return out;
}

void ProcessWindows::serveMain(MainHandler handler) {
  if (_main) _main->handler = std::move(handler);
}

void ProcessWindows::serveWindow(MethodHandler handler) { _windowHandler = std::move(handler); }

QCoro::Task<Json> ProcessWindows::callMain(QString method, Json argument) {
  if (_main) {
    // The main window calling its own channel.
    MainHandler handler = _main->handler;
    if (!handler) throw MissingChannel(QStringLiteral("kavri/main"));
    auto task = handler(kMainId, std::move(method), std::move(argument));
    co_return co_await std::move(task);
  }
  auto task = _callMainOn(kChannelMain, std::move(method), std::move(argument));
  co_return co_await std::move(task);
}

QCoro::Task<Json> ProcessWindows::callWindow(QString window, QString method, Json argument) {
  if (window == ownId()) {
    MethodHandler handler = _windowHandler;
    if (!handler) throw MissingChannel(QStringLiteral("window ") + window);
    auto task = handler(std::move(method), std::move(argument));
    co_return co_await std::move(task);
  }
  if (!_main) throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("only the main window calls windows"));
  auto task = _callChild(std::move(window), kChannelWindow, std::move(method), std::move(argument));
  co_return co_await std::move(task);
}

// ---- main side

QCoro::Task<QString> ProcessWindows::create(QString argument) {
  if (!_main) throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("only the main window makes windows"));
  Main& m = *_main;
  const QString id = QString::number(++m.made);
  struct Start {
    Latch done;
    bool ok = false;
    QString error;
  };
  auto start = std::make_shared<Start>();
  auto settle = [start](bool ok, QString error) {
    if (start->done.isSet() || start->ok) return;
    start->ok = ok;
    start->error = std::move(error);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [start] { start->done.set(); }, Qt::QueuedConnection);
  };

  auto* process = new QProcess(this);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kWindowSocketEnv), m.server->path());
  Main::Window window;
  window.argument = argument;
  window.secret = randomHex(32);
  window.process = process;
  process->setProcessEnvironment(env);
  process->setProgram(m.program);
  process->setArguments({QStringLiteral("multi_window"), id, argument});
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  // The secret goes through the child's standard input, which only it reads.
  const QByteArray secretLine = window.secret.toLatin1() + '\n';
  m.windows.emplace(id, std::move(window));

  connect(process, &QProcess::started, this, [settle, process, secretLine] {
    process->write(secretLine);
    settle(true, {});
  });
  connect(process, &QProcess::errorOccurred, this, [this, id, process, settle](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    settle(false, process->errorString());
    _exited(id);
  });
  connect(process, &QProcess::finished, this, [this, id] { _exited(id); });
  process->start();

  QPointer<ProcessWindows> self(this);
  co_await start->done.wait();
  if (!start->ok) throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("cannot start a window: ") + start->error);
  if (self) Q_EMIT self->windowsChanged();
  co_return id;
}

void ProcessWindows::_exited(const QString& id) {
  auto it = _main->windows.find(id);
  if (it == _main->windows.end()) return;
  Main::Window w = std::move(it->second);
  _main->windows.erase(it);
  Pending::failAll(w.pending, QStringLiteral("the window is gone"));
  if (w.link) _dropConn(w.link, true);
  w.process->disconnect(this);
  w.process->deleteLater();
  Q_EMIT windowsChanged();
}

QCoro::Task<Json> ProcessWindows::_callChild(QString id, QString channel, QString method, Json argument) {
  Main& m = *_main;
  auto it = m.windows.find(id);
  if (it == m.windows.end()) throw gone(QStringLiteral("no window ") + id);
  Main::Window& w = it->second;
  if (w.linkLost) throw gone(QStringLiteral("the link of window %1 is gone").arg(id));
  if (!w.link && w.queued.size() >= kMaxQueued)
    throw PlatformError(QStringLiteral("busy"), QStringLiteral("window %1 has too many calls waiting").arg(id));
  const qint64 callId = ++m.lastCall;
  QByteArray frame = callFrame(callId, channel, method, argument);
  auto pending = std::make_shared<Pending>();
  w.pending.emplace(callId, pending);
  if (w.link)
    w.link->write(frame);
  else
    w.queued.push_back(std::move(frame));
  co_return co_await Pending::wait(pending);
}

void ProcessWindows::_accept(LocalSocket* socket) {
  const std::optional<qint64> peer = peerOfUs(socket);
  if (!peer) {
    qCWarning(lcWindows) << "window link from another user refused";
    socket->abort();
    socket->deleteLater();
    return;
  }
  auto* proof = new QTimer(socket);
  _main->conns.emplace(socket, Conn{frames::FrameReader(frames::kMaxHello), QString(), proof, *peer});
  proof->setSingleShot(true);
  connect(proof, &QTimer::timeout, this, [this, socket] {
    auto it = _main->conns.find(socket);
    if (it != _main->conns.end() && it->second.window.isEmpty()) _dropConn(socket, true);
  });
  proof->start(_main->proofTimeout);
  connect(socket, &LocalSocket::readyRead, this, [this, socket] { _readConn(socket); });
  connect(socket, &LocalSocket::disconnected, this, [this, socket] { _dropConn(socket, false); });
  if (socket->bytesAvailable() > 0) _readConn(socket);
}

void ProcessWindows::_readConn(LocalSocket* socket) {
  QPointer<ProcessWindows> self(this);
  QByteArray bytes = socket->readAll();
  bool fresh = true;
  for (;;) {
    auto it = _main->conns.find(socket);
    if (it == _main->conns.end()) return;
    Conn& conn = it->second;
    // Before the hello is taken, one frame at a time: the hello's cap holds
    // for it alone.
    const std::size_t limit = conn.window.isEmpty() ? 1 : 0;
    std::vector<Json> got;
    try {
      got = fresh ? conn.reader.feed(bytes, limit) : conn.reader.next(limit);
    } catch (const frames::FrameError& e) {
      qCWarning(lcWindows) << "window link cut:" << e.what();
      _dropConn(socket, true);
      return;
    }
    fresh = false;
    if (got.empty()) return;
    for (const Json& frame : got) {
      if (!_main->conns.count(socket)) return;
      if (!_takeConnFrame(socket, frame)) {
        if (self) _dropConn(socket, true);
        return;
      }
      if (!self) return;
    }
  }
}

bool ProcessWindows::_prove(LocalSocket* socket, const Json& frame) {
  auto hello = frames::readHello(frame);
  if (!hello) return false;
  auto it = _main->windows.find(hello->window);
  if (it == _main->windows.end()) return false;
  Main::Window& w = it->second;
  Conn& conn = _main->conns.at(socket);
  // The secret is only half of it: the link must come from the process
  // started for that window.
  if (conn.pid != w.process->processId()) {
    qCWarning(lcWindows) << "window link from a process that is not window" << hello->window << "refused";
    return false;
  }
  if (!sameSecret(hello->secret, w.secret) || w.link || w.linkLost) return false;
  conn.window = hello->window;
  conn.reader.setCap(frames::kMaxFrame);
  conn.proof->stop();
  w.link = socket;
  socket->write(frames::encode(frames::welcome()));
  for (const QByteArray& queued : w.queued) socket->write(queued);
  w.queued.clear();
  Q_EMIT windowsChanged();
  return true;
}

bool ProcessWindows::_takeConnFrame(LocalSocket* socket, const Json& frame) {
  const QString window = _main->conns.at(socket).window;
  if (window.isEmpty()) return _prove(socket, frame);
  if (auto call = frames::readCall(frame)) {
    quietly(_answerChild(socket, window, frame));
    return true;
  }
  if (auto answer = frames::readAnswer(frame)) {
    auto& pending = _main->windows.at(window).pending;
    auto it = pending.find(answer->id);
    if (it == pending.end()) return true;  // an answer nobody waits for any more
    auto p = it->second;
    pending.erase(it);
    Pending::settle(p, answer->value, answer->failed ? errorOf(*answer) : nullptr);
    return true;
  }
  return false;
}

void ProcessWindows::_dropConn(LocalSocket* socket, bool cut) {
  auto it = _main->conns.find(socket);
  if (it == _main->conns.end()) return;
  const QString window = it->second.window;
  _main->conns.erase(it);
  socket->disconnect(this);
  if (cut) socket->abort();
  socket->deleteLater();
  if (window.isEmpty()) return;
  auto w = _main->windows.find(window);
  if (w == _main->windows.end()) return;
  w->second.link = nullptr;
  w->second.linkLost = true;
  Pending::failAll(w->second.pending, QStringLiteral("the link of window %1 is gone").arg(window));
  Q_EMIT windowsChanged();
}

QCoro::Task<> ProcessWindows::_answerChild(QPointer<LocalSocket> socket, QString window, Json frame) {
  QPointer<ProcessWindows> self(this);
  const frames::Call call = *frames::readCall(frame);
  QByteArray out;
  try {
    Json value;
    if (call.channel == kChannelMain) {
      MainHandler handler = _main->handler;
      if (!handler) throw MissingChannel(QStringLiteral("kavri/main"));
      auto task = handler(window, call.method, call.argument);
      value = co_await std::move(task);
    } else if (call.channel == kChannelFacility && call.method == QLatin1String("list")) {
      value = Json::object();
      value[kMainId.toStdString()] = "";
      for (const auto& [id, w] : _main->windows)
        if (id != window) value[id.toStdString()] = w.argument.toStdString();
    } else if (call.channel == kChannelFacility && call.method == QLatin1String("show")) {
      const QString target = jsonString(call.argument, "window").value_or(QString());
      if (target != window) {
        auto task = show(target);
        co_await std::move(task);
      }
      value = nullptr;
    } else {
      throw NotImplemented(call.method);
    }
    out = answerFrame(call.id, value);
  } catch (...) {
    out = frames::encode(failureOf(call.id, std::current_exception()));
  }
  if (!self || !socket) co_return;
  if (!_main->conns.count(socket.data())) co_return;
  socket->write(out);
}

// ---- child side

void ProcessWindows::_connected() {
  Child& c = *_child;
  c.socket->write(frames::encode(frames::hello(c.id, c.secret)));
  c.secret.clear();
}

void ProcessWindows::_readMain() {
  Child& c = *_child;
  if (c.lost) return;
  QPointer<ProcessWindows> self(this);
  std::vector<Json> got;
  try {
    got = c.reader.feed(c.socket->readAll());
  } catch (const frames::FrameError& e) {
    qCWarning(lcWindows) << "link to the main window cut:" << e.what();
    _lose();
    return;
  }
  for (const Json& frame : got) {
    if (!self || c.lost) return;
    if (!c.proven) {
      if (!frames::isWelcome(frame)) {
        _lose();
        return;
      }
      c.proven = true;
      for (const QByteArray& queued : c.queued) c.socket->write(queued);
      c.queued.clear();
      Q_EMIT linkChanged();
      continue;
    }
    if (frames::readCall(frame)) {
      quietly(_answerMain(frame));
    } else if (auto answer = frames::readAnswer(frame)) {
      auto it = c.pending.find(answer->id);
      if (it == c.pending.end()) continue;
      auto p = it->second;
      c.pending.erase(it);
      Pending::settle(p, answer->value, answer->failed ? errorOf(*answer) : nullptr);
    } else {
      _lose();
      return;
    }
  }
}

void ProcessWindows::_lose() {
  Child& c = *_child;
  if (c.lost) return;
  c.lost = true;
  c.queued.clear();
  Pending::failAll(c.pending, QStringLiteral("the link to the main window is gone"));
  if (c.socket) {
    c.socket->disconnect(this);
    c.socket->abort();
  }
  Q_EMIT linkChanged();
  QTimer::singleShot(0, this, [this] {
    if (auto action = _child->onLinkLost) action();
  });
}

QCoro::Task<Json> ProcessWindows::_callMainOn(QString channel, QString method, Json argument) {
  Child& c = *_child;
  if (c.lost) throw gone(QStringLiteral("the link to the main window is gone"));
  if (!c.proven && c.queued.size() >= kMaxQueued)
    throw PlatformError(QStringLiteral("busy"), QStringLiteral("too many calls wait for the main window"));
  const qint64 callId = ++c.lastCall;
  QByteArray frame = callFrame(callId, channel, method, argument);
  auto pending = std::make_shared<Pending>();
  c.pending.emplace(callId, pending);
  if (c.proven)
    c.socket->write(frame);
  else
    c.queued.push_back(std::move(frame));
  co_return co_await Pending::wait(pending);
}

QCoro::Task<> ProcessWindows::_answerMain(Json frame) {
  QPointer<ProcessWindows> self(this);
  const frames::Call call = *frames::readCall(frame);
  QByteArray out;
  try {
    Json value;
    if (call.channel == kChannelWindow) {
      MethodHandler handler = _windowHandler;
      if (!handler) throw MissingChannel(QStringLiteral("window ") + _child->id);
      auto task = handler(call.method, call.argument);
      value = co_await std::move(task);
    } else if (call.channel == kChannelFacility && call.method == QLatin1String("show")) {
      _showOwn();
      value = nullptr;
    } else {
      throw NotImplemented(call.method);
    }
    out = answerFrame(call.id, value);
  } catch (...) {
    out = frames::encode(failureOf(call.id, std::current_exception()));
  }
  if (!self || _child->lost) co_return;
  _child->socket->write(out);
}

}  // namespace platform
