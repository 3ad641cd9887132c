#pragma once

// A PulseAudio daemon of the test's own: a folder of its own for the socket,
// the configuration and the state, a null sink as the default output (its
// monitor records what the process plays) and a pipe source as the default
// input (samples written into its file are what the microphone hears).
//
//   auto& pulse = vtest::privatePulse();
//   if (!pulse.start()) GTEST_SKIP() << pulse.why();
//
// start() points this process's sound clients at the daemon, so it has to
// come before anything opens sound. The daemon stops with the application
// (or with this process, should it die first).

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vtest {

class PrivatePulse;
// The process's one daemon.
inline PrivatePulse& privatePulse();

class PrivatePulse {
 public:
  static constexpr const char* kSink = "velmora_null";
  static constexpr const char* kSource = "velmora_mic";
  // The pipe source's samples: signed 16-bit little-endian, mono.
  static constexpr int kRate = 44100;

  ~PrivatePulse() { stop(); }

  // True once the daemon answers; false (with why()) when it cannot start.
  bool start() {
    if (running()) return true;
    if (!_why.isEmpty()) return false;  // one try per process
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) return fail(QStringLiteral("pulseaudio is not installed"));
    _dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/velmora-pulse-XXXXXX"));
    if (!_dir->isValid()) return fail(QStringLiteral("no folder for the daemon: ") + _dir->errorString());
    const QString d = _dir->path();
    // The socket comes last: once it answers, the sink and the source are there.
    const QString script = QStringLiteral(
                               "load-module module-null-sink sink_name=%1 rate=%3 channels=2\n"
                               "load-module module-pipe-source source_name=%2 file=%4/mic.fifo format=s16le "
                               "rate=%3 channels=1\n"
                               "set-default-sink %1\n"
                               "set-default-source %2\n"
                               "load-module module-native-protocol-unix auth-anonymous=1 socket=%4/native\n")
                               .arg(QLatin1String(kSink), QLatin1String(kSource), QString::number(kRate), d);
    if (!write(d + QStringLiteral("/default.pa"), script.toUtf8()) ||
        !write(d + QStringLiteral("/client.conf"), "autospawn = no\n"))
      return fail(QStringLiteral("the daemon's configuration was not written"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), d);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), d + QStringLiteral("/config"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), d + QStringLiteral("/run"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), d + QStringLiteral("/state"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    _daemon = std::make_unique<QProcess>();
    _daemon->setProcessEnvironment(env);
    _daemon->setProcessChannelMode(QProcess::MergedChannels);
    // Gone with this process, even when it crashes.
    _daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _daemon->start(program, {QStringLiteral("-n"), QStringLiteral("-F"), d + QStringLiteral("/default.pa"),
                             QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                             QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                             QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error")});
    if (!_daemon->waitForStarted(10000)) return fail(QStringLiteral("pulseaudio did not start: ") + _daemon->errorString());
    // Waits for the socket to answer; a daemon that gives up exits.
    const QString socket = d + QStringLiteral("/native");
    for (int i = 0; i < 600; ++i) {
      if (_daemon->state() != QProcess::Running) break;
      if (QFile::exists(socket)) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(1000)) {
          probe.disconnectFromServer();
          qputenv("PULSE_SERVER", server().toUtf8());
          qputenv("PULSE_CLIENTCONFIG", (d + QStringLiteral("/client.conf")).toUtf8());
          qputenv("PULSE_COOKIE", (d + QStringLiteral("/cookie")).toUtf8());
          if (QCoreApplication::instance()) qAddPostRoutine([] { privatePulse().stop(); });
          return true;
        }
      }
      _daemon->waitForFinished(50);
    }
    const QString said = QString::fromUtf8(_daemon->readAll()).trimmed().right(400);
    stop();
    return fail(QStringLiteral("pulseaudio did not answer") + (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
  }

  void stop() {
    if (_daemon) {
      if (_daemon->state() != QProcess::NotRunning) {
        _daemon->terminate();
        if (!_daemon->waitForFinished(5000)) {
          _daemon->kill();
          _daemon->waitForFinished(5000);
        }
      }
      _daemon.reset();
    }
  }

  bool running() const { return _daemon && _daemon->state() == QProcess::Running; }
  QString why() const { return _why; }
  QString folder() const { return _dir ? _dir->path() : QString(); }
  QString server() const { return QStringLiteral("unix:") + folder() + QStringLiteral("/native"); }
  // The pipe source's file.
  QString fifo() const { return folder() + QStringLiteral("/mic.fifo"); }
  // The null sink's monitor, for parec.
  static QString monitor() { return QLatin1String(kSink) + QStringLiteral(".monitor"); }
  // The environment of a sound client (parec, pactl) of this daemon.
  QProcessEnvironment clientEnv() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), server());
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), folder() + QStringLiteral("/client.conf"));
    env.insert(QStringLiteral("PULSE_COOKIE"), folder() + QStringLiteral("/cookie"));
    return env;
  }

 private:
  bool fail(const QString& why) {
    _why = why;
    return false;
  }
  static bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }

  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<QProcess> _daemon;
  QString _why;
};

inline PrivatePulse& privatePulse() {
  static PrivatePulse one;
  return one;
}

// Writes samples into the pipe source at the pace they play, on a thread of
// its own: the source hears only what is written, when it is written.
class PipeFeeder {
 public:
  // `pcm`: signed 16-bit little-endian mono at PrivatePulse::kRate.
  PipeFeeder(const QString& fifo, QByteArray pcm) : _pcm(std::move(pcm)) {
    _fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    if (_fd < 0) {
      _done = true;
      return;
    }
    _thread = std::thread([this] { run(); });
  }
  ~PipeFeeder() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) ::close(_fd);
  }
  bool opened() const { return _fd >= 0; }
  bool done() const { return _done; }
  // Whether every sample went in.
  bool complete() const { return _written == _pcm.size(); }

 private:
  void run() {
    using clock = std::chrono::steady_clock;
    constexpr qsizetype kChunk = PrivatePulse::kRate / 100 * 2;  // 10 ms
    const auto begin = clock::now();
    qsizetype at = 0;
    while (at < _pcm.size() && !_stop) {
      const qsizetype n = std::min(kChunk, _pcm.size() - at);
      const ssize_t put = ::write(_fd, _pcm.constData() + at, size_t(n));
      if (put <= 0) break;
      at += put;
      _written = at;
      // The next chunk when the samples so far have played.
      std::this_thread::sleep_until(begin + std::chrono::microseconds(qint64(at / 2) * 1000000 / PrivatePulse::kRate));
    }
    _done = true;
  }

  QByteArray _pcm;
  int _fd = -1;
  std::thread _thread;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _done{false};
  std::atomic<qsizetype> _written{0};
};

}  // namespace vtest
