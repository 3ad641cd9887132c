// One runner per login: what a second start sends, what the first takes, and
// the starts that find the lock or the socket in a bad state.

#include "single_instance.h"
#include "kept_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace single_instance;

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(SingleInstanceFrames, WhatASecondStartSends) {
  const QString longId(kMaxRequest, u'x');
  struct Case {
    const char* name;
    QStringList args;
    std::optional<QByteArray> frame;
  } cases[] = {
      {"no arguments", {}, QByteArray("VELXactivate")},
      {"a chat", {q("--open=chat-7")}, QByteArray("VELXopen:chat-7")},
      {"a project", {q("--open=project:p1")}, QByteArray("VELXopen:project:p1")},
      {"bare --open=", {q("--open=")}, QByteArray("VELXactivate")},
      {"first non-empty counts", {q("--open="), q("--open=a"), q("--open=b")}, QByteArray("VELXopen:a")},
      {"background sends nothing", {q("--open=a"), q("--background")}, std::nullopt},
      {"not the flag: case", {q("--Background")}, QByteArray("VELXactivate")},
      {"not the flag: longer", {q("--backgroundx")}, QByteArray("VELXactivate")},
      {"too long a payload", {q("--open=") + longId}, QByteArray("VELXactivate")},
      {"UTF-8", {q("--open=чат")}, QByteArray("VELXopen:") + q("чат").toUtf8()},
  };
  for (const Case& c : cases) EXPECT_EQ(frameOf(c.args), c.frame) << c.name;
}

TEST(SingleInstanceFrames, WhatTheFirstTakes) {
  struct Case {
    const char* name;
    QByteArray frame;
    std::optional<QString> request;
  } cases[] = {
      {"activate", "VELXactivate", q("activate")},
      {"open", "VELXopen:c1", q("open:c1")},
      {"tag alone", "VELX", q("")},
      {"no tag", "activate", std::nullopt},
      {"another tag", "VELYactivate", std::nullopt},
      {"short", "VEL", std::nullopt},
      {"invalid UTF-8", QByteArray("VELXopen:\xff\xfe", 11), std::nullopt},
      {"over 4 KiB", QByteArray("VELX") + QByteArray(kMaxRequest + 1, 'a'), std::nullopt},
      {"4 KiB", QByteArray("VELX") + QByteArray(kMaxRequest, 'a'), QString(kMaxRequest, u'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(requestOfFrame(c.frame), c.request) << c.name;
}

// A raw peer of the first instance's socket.
int connectTo(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return;  // the first instance gave up on us
    sent += n;
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  Options options(int* pauses = nullptr) {
    Options o;
    o.folder = dir.path();
    o.peerTimeoutMs = 200;
    // The first instance answers on this thread, between the waits.
    o.answerTimeoutMs = 20000;
    o.meanwhile = [] { QCoreApplication::processEvents(); };
    o.pause = [this, pauses](int) {
      if (pauses) ++*pauses;
      QCoreApplication::processEvents();
    };
    // The tests check when they mean to.
    o.watchMs = 0;
    return o;
  }
  void startFirst() {
    first = std::make_unique<SingleInstance>(options());
    ASSERT_EQ(first->start({}), Start::first);
    ASSERT_TRUE(first->listen());
    first->onRequest([this](const QString& r) { requests << r; });
  }
  bool arrives(int count) {
    return QTest::qWaitFor([&] { return requests.size() >= count; }, 20000);
  }

  QTemporaryDir dir;
  std::unique_ptr<SingleInstance> first;
  QStringList requests;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsRequestToTheFirst) {
  startFirst();
  SingleInstance second(options());
  EXPECT_EQ(second.start({q("--open=chat-1")}), Start::forwarded);
  EXPECT_FALSE(second.listening());
  ASSERT_TRUE(arrives(1));
  // With "--background" nothing goes; the next start's request is the only other one.
  EXPECT_EQ(SingleInstance(options()).start({q("--background")}), Start::forwarded);
  EXPECT_EQ(SingleInstance(options()).start({q("--open=")}), Start::forwarded);
  ASSERT_TRUE(arrives(2));
  QTest::qWait(50);
  EXPECT_EQ(requests, (QStringList{q("open:chat-1"), q("activate")}));
}

TEST_F(SingleInstanceTest, AFirstInstanceStillStartingIsFound) {
  // It holds the lock but does not listen yet: the second start keeps trying.
  first = std::make_unique<SingleInstance>(options());
  ASSERT_EQ(first->start({}), Start::first);
  first->onRequest([this](const QString& r) { requests << r; });
  int pauses = 0;
  Options o = options();
  o.pause = [&](int) {
    if (++pauses == 30) first->listen();
  };
  EXPECT_EQ(SingleInstance(o).start({}), Start::forwarded);
  EXPECT_EQ(pauses, 30);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(requests, QStringList{q("activate")});

  // One that never listens is given up after 50 tries, and this start is
  // the first without the lock.
  requests.clear();
  first.reset();
  QFile::remove(dir.filePath(q("velmora.single-instance")));
  const int lock = ::open(QFile::encodeName(dir.filePath(q("velmora.single-instance.lock"))).constData(), O_RDWR);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  pauses = 0;
  Options counted = options(&pauses);
  SingleInstance beside(counted);
  EXPECT_EQ(beside.start({}), Start::first);
  EXPECT_EQ(pauses, 49);
  EXPECT_TRUE(beside.listen());
  EXPECT_FALSE(beside.problem().isEmpty());
  ::close(lock);
}

TEST_F(SingleInstanceTest, BadPeersAreDroppedWithoutHoldingUpOthers) {
  startFirst();
  const QString path = first->socketPath();
  const int silent = connectTo(path);
  ASSERT_GE(silent, 0);
  // Sent from a thread: 10 MB do not fit the socket's buffer.
  std::thread peers([path] {
    for (const QByteArray& bad : {QByteArray("activate"), QByteArray("VELXopen:\xc3\x28", 11),
                                  QByteArray("VELX") + QByteArray(10 * 1024 * 1024, 'a')}) {
      const int fd = connectTo(path);
      sendAll(fd, bad);
      ::close(fd);
    }
    // The silent peer still connected, a good request goes through.
    const int good = connectTo(path);
    sendAll(good, "VELXopen:c2");
    ::close(good);
  });
  const bool arrived = arrives(1);
  peers.join();
  ASSERT_TRUE(arrived);
  // The silent one is closed by the first instance in time.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        char byte = 0;
        return ::recv(silent, &byte, 1, MSG_DONTWAIT) == 0;
      },
      20000));
  ::close(silent);
  QTest::qWait(50);
  EXPECT_EQ(requests, QStringList{q("open:c2")});
}

TEST_F(SingleInstanceTest, RequestsWaitForTheirHandler) {
  first = std::make_unique<SingleInstance>(options());
  ASSERT_EQ(first->start({}), Start::first);
  ASSERT_TRUE(first->listen());
  EXPECT_EQ(SingleInstance(options()).start({q("--open=x")}), Start::forwarded);
  QTest::qWait(100);
  first->onRequest([this](const QString& r) { requests << r; });
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(requests, QStringList{q("open:x")});
}

TEST_F(SingleInstanceTest, LeftoversInTheSocketsPlaceAreTakenOver) {
  const QString socketPath = dir.filePath(q("velmora.single-instance"));
  const QString lockPath = dir.filePath(q("velmora.single-instance.lock"));
  // A socket of an instance that ended refuses connections.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, QFile::encodeName(socketPath).constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  startFirst();
  first.reset();
  // A regular file, then a link in its place, and a link for the lock.
  QFile file(socketPath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("garbage");
  file.close();
  startFirst();
  first.reset();
  const QString target = dir.filePath(q("elsewhere"));
  ASSERT_TRUE(QFile::link(target, socketPath));
  QFile::remove(lockPath);
  ASSERT_TRUE(QFile::link(target, lockPath));
  startFirst();
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_EQ(SingleInstance(options()).start({}), Start::forwarded);
  ASSERT_TRUE(arrives(1));
}

// A listener of another user (nobody, 65534) at `path`, answering the tag
// as a first instance does; made by root only.
class OtherUsersListener {
 public:
  explicit OtherUsersListener(const QString& folder) {
    const QByteArray socket = QFile::encodeName(folder + q("/other"));
    _path = QFile::decodeName(socket);
    int ready[2];
    if (::pipe(ready) != 0) return;
    _pid = ::fork();
    if (_pid == 0) {
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socket.constData(), std::size_t(socket.size()));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) ::_exit(1);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (;;) {
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) continue;
        ::send(peer, "VELX", 4, MSG_NOSIGNAL);
        char buffer[256];
        while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(peer);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    _ok = _pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherUsersListener() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
  bool ok() const { return _ok; }
  // Moved to `to`: it listens there.
  bool moveTo(const QString& to) const {
    return ::rename(QFile::encodeName(_path).constData(), QFile::encodeName(to).constData()) == 0;
  }

 private:
  QString _path;
  pid_t _pid = -1;
  bool _ok = false;
};

// Another user's listener in the socket's place is no first instance: a
// second start hands it nothing and starts as the first, and a first whose
// socket it took keeps the window and listens again.
TEST_F(SingleInstanceTest, AnotherUsersListenerInTheSocketsPlaceGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  QTemporaryDir open;
  ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0777), 0);
  const QString socketPath = dir.filePath(q("velmora.single-instance"));
  {
    OtherUsersListener other(open.path());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.moveTo(socketPath));
    Options o = options();
    o.tries = 1;
    SingleInstance second(o);
    EXPECT_EQ(second.start({q("--open=chat-1")}), Start::first);
    EXPECT_TRUE(second.listen());
  }
  startFirst();
  int replaced = 0;
  first->onReplaced([&] { ++replaced; });
  OtherUsersListener other(open.path());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.moveTo(socketPath));
  first->check();
  EXPECT_EQ(replaced, 0);
  EXPECT_TRUE(first->listening());
  EXPECT_EQ(SingleInstance(options()).start({q("--open=chat-2")}), Start::forwarded);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(requests, QStringList{q("open:chat-2")});
}

TEST_F(SingleInstanceTest, AnUnusableFolderStartsAsTheFirstAtOnce) {
  int pauses = 0;
  Options o = options(&pauses);
  o.folder = dir.filePath(q("missing"));
  SingleInstance alone(o);
  EXPECT_EQ(alone.start({}), Start::first);
  EXPECT_FALSE(alone.listen());
  EXPECT_FALSE(alone.problem().isEmpty());
  EXPECT_EQ(pauses, 0);
}

TEST(SingleInstanceFrames, OnlyWellFormedUtf8IsSentBeforeQtLoads) {
  struct Case {
    const char* name;
    std::string_view text;
    bool ok;
  } cases[] = {
      {"ASCII", "chat-7", true},
      {"Cyrillic", "чат", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short", "\xd1", false},
      {"cut short of four", "\xf0\x9f\x98", false},
  };
  for (const Case& c : cases) EXPECT_EQ(instance_frame::isUtf8(c.text), c.ok) << c.name;
}

// A listener of some other process on the socket: it never accepts, so a
// connection succeeds and nothing answers.
class PlantedListener {
 public:
  explicit PlantedListener(const QString& path) {
    QFile::remove(path);
    _p.start(q("/usr/bin/python3"),
             {q("-c"), q("import socket, sys, time\n"
                         "s = socket.socket(socket.AF_UNIX)\n"
                         "s.bind(sys.argv[1])\n"
                         "s.listen(4)\n"
                         "print('ready', flush=True)\n"
                         "time.sleep(3600)\n"),
              path});
    _ready = _p.waitForStarted(60000) && _p.waitForReadyRead(60000) && _p.readLine().trimmed() == "ready";
  }
  ~PlantedListener() {
    _p.kill();
    _p.waitForFinished(60000);
  }
  bool ready() const { return _ready; }

 private:
  QProcess _p;
  bool _ready = false;
};

// Holds the lock as a live first instance does, without listening.
struct HeldLock {
  explicit HeldLock(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600)) {}
  ~HeldLock() { ::close(fd); }
  bool take() const { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
  int fd;
};

// The program alone, without the runner's library beside it: what it hands
// over it sends before loading Qt; what it leaves to the library fails to load.
class ProgramTest : public SingleInstanceTest {
 protected:
  int run(const QString& args, const QString& runtime = {}) {
    const QString program = programDir.filePath(q("Velmora"));
    if (!QFile::exists(program)) {
      EXPECT_TRUE(QFile::copy(q(VELMORA_BIN_DIR "/Velmora"), program));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(q("XDG_RUNTIME_DIR"), runtime.isEmpty() ? dir.path() : runtime);
    p.setProcessEnvironment(env);
    // Through the shell, so that an argument may be bytes that are not UTF-8.
    p.start(q("/bin/sh"), {q("-c"), q("exec \"$0\" ") + args, program});
    // The first instance answers on this thread meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
    return p.exitCode();
  }
  QTemporaryDir programDir;
};

TEST_F(ProgramTest, TheProgramHandsItsRequestOverBeforeLoadingQt) {
  startFirst();
  EXPECT_EQ(run(q("--open=chat-7")), 0);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(run(q("--background")), 0);
  EXPECT_EQ(run(QString()), 0);
  ASSERT_TRUE(arrives(2));
  // A link as a desktop passes it, alone or after the program's own flags.
  EXPECT_EQ(run(q("'https://h.example/s/Ab9'")), 0);
  ASSERT_TRUE(arrives(3));
  EXPECT_EQ(run(q("--no-such-flag 'https://h.example/s/Cd0'")), 0);
  ASSERT_TRUE(arrives(4));
  EXPECT_EQ(requests, (QStringList{q("open:chat-7"), q("activate"), q("open:https://h.example/s/Ab9"),
                                   q("open:https://h.example/s/Cd0")}));
  // A chat window's process and bytes that are not UTF-8 go to the library.
  EXPECT_EQ(run(q("multi_window 3")), 1);
  EXPECT_EQ(run(q("\"$(printf -- '--open=\\377')\"")), 1);
  // So does a start that finds nobody listening.
  first.reset();
  EXPECT_EQ(run(q("--open=chat-8")), 1);
  QTest::qWait(50);
  EXPECT_EQ(requests.size(), 4);
}

// Any process listening on the socket: the program hands nothing to it,
// without the lock held and with it, and the library starts as the first.
TEST_F(ProgramTest, AListenerThatDoesNotAnswerKeepsNoStartOut) {
  const QString socketPath = dir.filePath(q("velmora.single-instance"));
  {
    PlantedListener planted(socketPath);
    ASSERT_TRUE(planted.ready());
    EXPECT_EQ(run(q("--open=chat-7")), 1);
    HeldLock hung(dir.filePath(q("velmora.single-instance.lock")));
    ASSERT_TRUE(hung.take());
    EXPECT_EQ(run(q("--open=chat-7")), 1);
  }
  // The library, the lock free: it takes the lock and the socket.
  PlantedListener planted(socketPath);
  ASSERT_TRUE(planted.ready());
  Options o = options();
  o.answerTimeoutMs = 100;
  first = std::make_unique<SingleInstance>(o);
  ASSERT_EQ(first->start({q("--open=chat-7")}), Start::first);
  ASSERT_TRUE(first->listen());
  first->onRequest([this](const QString& r) { requests << r; });
  EXPECT_EQ(SingleInstance(options()).start({q("--open=chat-8")}), Start::forwarded);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(requests, QStringList{q("open:chat-8")});
  // A hung instance holds the lock and listens: the start goes on beside it,
  // and the next one comes to this start.
  first.reset();
  requests.clear();
  PlantedListener hungListener(socketPath);
  ASSERT_TRUE(hungListener.ready());
  HeldLock hung(dir.filePath(q("velmora.single-instance.lock")));
  ASSERT_TRUE(hung.take());
  first = std::make_unique<SingleInstance>(o);
  ASSERT_EQ(first->start({}), Start::first);
  EXPECT_TRUE(first->problem().contains(q("does not answer"))) << first->problem().toStdString();
  ASSERT_TRUE(first->listen());
  first->onRequest([this](const QString& r) { requests << r; });
  EXPECT_EQ(run(q("--open=chat-9")), 0);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(requests, QStringList{q("open:chat-9")});
}

// A runtime folder whose socket path is over sun_path's 107 bytes still
// holds the socket, for the library and the program alike.
TEST_F(ProgramTest, ALongRuntimeFolderKeepsOneInstance) {
  QString runtime = dir.path();
  while (runtime.size() < 130) runtime += q("/long-folder-name");
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  Options o = options();
  o.folder = runtime;
  first = std::make_unique<SingleInstance>(o);
  ASSERT_EQ(first->start({}), Start::first);
  ASSERT_TRUE(first->listen()) << first->problem().toStdString();
  first->onRequest([this](const QString& r) { requests << r; });
  EXPECT_TRUE(QFileInfo(runtime + q("/velmora.single-instance")).exists());
  EXPECT_EQ(SingleInstance(o).start({q("--open=a")}), Start::forwarded);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(run(q("--open=b"), runtime), 0);
  ASSERT_TRUE(arrives(2));
  EXPECT_EQ(requests, (QStringList{q("open:a"), q("open:b")}));
}

// A start beside a hung instance runs without the lock; once that one ends,
// the lock is free: the next start hands its request to the running one
// rather than start a second beside it, and the running one takes the lock.
TEST_F(SingleInstanceTest, TheInstanceWithoutTheLockKeepsTheNextStartOut) {
  auto hung = std::make_unique<HeldLock>(dir.filePath(q("velmora.single-instance.lock")));
  ASSERT_TRUE(hung->take());
  Options o = options();
  o.tries = 1;
  first = std::make_unique<SingleInstance>(o);
  ASSERT_EQ(first->start({}), Start::first);
  ASSERT_TRUE(first->listen());
  first->onRequest([this](const QString& r) { requests << r; });
  first->check();
  EXPECT_FALSE(first->holdsLock());
  hung.reset();
  SingleInstance next(options());
  EXPECT_EQ(next.start({q("--open=c1")}), Start::forwarded);
  EXPECT_FALSE(next.holdsLock());
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(requests, QStringList{q("open:c1")});
  first->check();
  EXPECT_TRUE(first->holdsLock());
  EXPECT_EQ(SingleInstance(options()).start({}), Start::forwarded);
  ASSERT_TRUE(arrives(2));
}

// The socket of a first instance that went on after a pause: removed, it is
// bound again; taken over by a live start, the window goes there and the
// first stands down, once.
TEST_F(SingleInstanceTest, AnInstanceWhoseSocketWasTakenOverStandsDown) {
  startFirst();
  int replaced = 0;
  first->onReplaced([&] { ++replaced; });
  first->check();
  ASSERT_TRUE(QFile::remove(first->socketPath()));
  first->check();
  EXPECT_TRUE(first->listening());
  EXPECT_EQ(SingleInstance(options()).start({}), Start::forwarded);
  ASSERT_TRUE(arrives(1));
  EXPECT_EQ(replaced, 0);

  ASSERT_TRUE(QFile::remove(first->socketPath()));
  Options o = options();
  o.tries = 1;
  SingleInstance later(o);
  ASSERT_EQ(later.start({}), Start::first);
  ASSERT_TRUE(later.listen());
  QStringList laterRequests;
  later.onRequest([&](const QString& r) { laterRequests << r; });
  first->check();
  first->check();
  EXPECT_EQ(replaced, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !laterRequests.isEmpty(); }, 20000));
  EXPECT_EQ(laterRequests, QStringList{q("activate")});
  EXPECT_EQ(requests.size(), 1);
}

// The real program with the app, two of them on one data folder: the first
// stopped (SIGSTOP) while a second start takes the socket over, then going
// on, or killed.
class TwoInstancesTest : public SingleInstanceTest {
 protected:
  ~TwoInstancesTest() override {
    for (auto& p : apps) {
      if (p->state() == QProcess::NotRunning) continue;
      ::kill(pid_t(p->processId()), SIGCONT);
      p->kill();
      p->waitForFinished(60000);
    }
  }
  QProcess& startApp() {
    auto& p = *apps.emplace_back(std::make_unique<QProcess>());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(q("XDG_RUNTIME_DIR"), dir.path());
    env.insert(q("XDG_DATA_HOME"), data.filePath(q("data")));
    env.insert(q("XDG_CONFIG_HOME"), data.filePath(q("config")));
    env.insert(q("XDG_CACHE_HOME"), data.filePath(q("cache")));
    env.insert(q("QT_QPA_PLATFORM"), q("offscreen"));
    // Nothing answers there: the app waits at its sign-in, and says so once it painted it.
    env.insert(q("VELMORA_SERVER"), q("https://127.0.0.1:9"));
    env.insert(q("VELMORA_PRINT_SHOWN"), q("Войти"));
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(logOf(apps.size() - 1));
    p.start(q(VELMORA_BIN_DIR "/Velmora"), {});
    EXPECT_TRUE(p.waitForStarted(60000));
    return p;
  }
  QString logOf(std::size_t app) const { return data.filePath(q("app-%1.log").arg(app)); }
  bool logged(std::size_t app, const char* text) const {
    QFile log(logOf(app));
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(text);
  }
  // The socket file's inode; 0 when there is none.
  ino_t socketInode() const {
    struct stat st {};
    return ::lstat(QFile::encodeName(dir.filePath(q("velmora.single-instance"))).constData(), &st) == 0 ? st.st_ino
                                                                                                          : 0;
  }
  // A second start of the program: handed over (0) to the instance that runs.
  int secondStart(const QStringList& args = {q("--open=chat-1")}) {
    QProcess p;
    p.setProcessEnvironment(apps.front()->processEnvironment());
    p.start(q(VELMORA_BIN_DIR "/Velmora"), args);
    const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000);
    if (!ended) {
      p.kill();
      p.waitForFinished(60000);
      return -1;
    }
    return p.exitCode();
  }
  // The first started, listening, then stopped; the second beside it, on its socket.
  void stoppedFirstAndASecond() {
    QProcess& a = startApp();
    // Stopped once it is at rest: stopped mid-start, it may hold the font cache's
    // lock that the second then waits for.
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (out += a.readAllStandardOutput()).contains("shown: "); }, 60000));
    ASSERT_NE(socketInode(), ino_t(0));
    const ino_t before = socketInode();
    ASSERT_EQ(::kill(pid_t(a.processId()), SIGSTOP), 0);
    QProcess& b = startApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return socketInode() != 0 && socketInode() != before; }, 60000));
    // The second at rest too: still starting on a busy machine, it may not answer the first's
    // check within its 3 s, and the first then stands down by its other path.
    QByteArray second;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (second += b.readAllStandardOutput()).contains("shown: "); }, 60000));
  }

  QTemporaryDir data;
  std::vector<std::unique_ptr<QProcess>> apps;
};

TEST_F(TwoInstancesTest, AStoppedFirstThatGoesOnStandsDown) {
  stoppedFirstAndASecond();
  QProcess& a = *apps[0];
  QProcess& b = *apps[1];
  ASSERT_EQ(::kill(pid_t(a.processId()), SIGCONT), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(a.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(logged(0, "while this one was stopped")) << "left in its SIGCONT handler, with a log line";
  EXPECT_EQ(b.state(), QProcess::Running);
  EXPECT_TRUE(QTest::qWaitFor([&] { return logged(1, "the lock is ours"); }, 60000));
  EXPECT_EQ(secondStart(), 0);
  EXPECT_EQ(b.state(), QProcess::Running);
}

TEST_F(TwoInstancesTest, AStoppedFirstThatIsKilledLeavesOneInstance) {
  stoppedFirstAndASecond();
  QProcess& a = *apps[0];
  QProcess& b = *apps[1];
  a.kill();
  ASSERT_TRUE(a.waitForFinished(60000));
  // Whether the next start comes before or after the survivor takes the lock.
  EXPECT_EQ(secondStart(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return logged(1, "the lock is ours"); }, 60000));
  EXPECT_EQ(secondStart(), 0);
  EXPECT_EQ(b.state(), QProcess::Running);
}

// A link a desktop opens with the program reaches the running app as what to open.
TEST_F(TwoInstancesTest, ALinkGivenToASecondStartReachesTheRunningApp) {
  startApp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return socketInode() != 0; }, 60000));
  EXPECT_EQ(secondStart({q("https://127.0.0.1:9/s/Ab9")}), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return logged(0, "a second start asks: open:https://127.0.0.1:9/s/Ab9"); }, 60000));
  EXPECT_EQ(apps.front()->state(), QProcess::Running);
}

TEST(SingleInstanceFolder, AFolderOthersMayWriteOrSwapIsNotUsed) {
  QTemporaryDir runtime;
  const QByteArray kept = qgetenv("XDG_RUNTIME_DIR");
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  EXPECT_EQ(runtimeFolder(), runtime.path());
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::WriteOther | QFile::ExeOther | QFile::ReadOther);
  const QString fallback = runtimeFolder();
  EXPECT_NE(fallback, runtime.path());
  EXPECT_TRUE(fallback.startsWith(QDir::tempPath())) << fallback.toStdString();
  // A link in the fallback's place (another user may swap it later) is no folder either.
  QTemporaryDir temp;
  const vtest::KeptEnv tmpdir("TMPDIR", temp.path().toLocal8Bit());
  ASSERT_TRUE(QFile::link(runtime.path(), temp.filePath(q("velmora-%1").arg(::getuid()))));
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", temp.filePath(q("missing")).toLocal8Bit());
  // Then a folder in the user's own cache, out of other users' reach, named for the machine.
  QTemporaryDir cache;
  const vtest::KeptEnv cacheHome("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  const QString cached = runtimeFolder();
  EXPECT_TRUE(cached.startsWith(cache.filePath(q("velmora/run-")))) << cached.toStdString();
  EXPECT_EQ(QFileInfo(cached).permissions().toInt() & 0x0077, 0) << "closed to others";
  // A cache folder others may write is not used either.
  QFile::setPermissions(cached, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther |
                                    QFile::ExeOther | QFile::ReadOther);
  QString why;
  EXPECT_EQ(runtimeFolder(&why), QString());
  EXPECT_FALSE(why.isEmpty());
  qputenv("XDG_RUNTIME_DIR", kept);
}

}  // namespace
