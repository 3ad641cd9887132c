#pragma once

// Tests that drive a real X display: the parent starts an Xvfb and runs this
// test binary again as a child showing the view on it; the two talk in lines,
// the parent writing a command and the child answering "done <command>" and
// what it has to say.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

#include "run_task.h"

namespace uitest {

using namespace std::chrono_literals;

class XvfbPeer : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child.state() != QProcess::NotRunning) {
      child.kill();
      child.waitForFinished(10000);
    }
    if (xvfb.state() != QProcess::NotRunning) {
      xvfb.terminate();
      if (!xvfb.waitForFinished(10000)) xvfb.kill();
      xvfb.waitForFinished(10000);
    }
  }

  static bool have(std::initializer_list<const char*> programs) {
    for (const char* p : programs)
      if (QStandardPaths::findExecutable(QString::fromUtf8(p)).isEmpty()) return false;
    return true;
  }

  // Starts a program that prints one line once it is ready (a display number,
  // a bus address); that line, or nothing when it did not start or ended first.
  static std::optional<QByteArray> startTelling(QProcess& process, const QString& program, const QStringList& args) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) return std::nullopt;
    QByteArray line;
    const bool told = vtest::spinUntil([&] {
      process.waitForReadyRead(100);
      line += process.readAllStandardOutput();
      return line.contains('\n') || process.state() == QProcess::NotRunning;
    }, 30s);
    if (!told || process.state() != QProcess::Running) return std::nullopt;
    return line.trimmed();
  }

  // An Xvfb on a free display it picks itself (so tests starting side by side
  // never share one); false when none starts.
  bool startXvfb(const QString& screen = QStringLiteral("800x600x24")) {
    const auto number =
        startTelling(xvfb, "Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen});
    if (!number) return false;
    bool ok = false;
    const int n = number->toInt(&ok);
    if (!ok) return false;
    display = QStringLiteral(":%1").arg(n);
    return true;
  }

  QProcessEnvironment displayEnv() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    return env;
  }

  // Runs xdotool on the display; true when it ran and succeeded.
  bool xdo(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(20000) && p.exitCode() == 0;
  }

  // Runs the child test `filter` with `flag` set in its environment on the
  // display; true once it said "ready".
  bool startChild(const QString& filter, const QString& flag) {
    QProcessEnvironment env = displayEnv();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert(flag, "1");
    // libxkbcommon-x11 hands strndup a text without its terminator.
    QString asan = env.value("ASAN_OPTIONS");
    asan.replace("strict_string_checks=1", "strict_string_checks=0");
    env.insert("ASAN_OPTIONS", asan);
    // With no session bus named, libdbus starts one for the display by forking
    // the child, whose threads may hold the sanitizer's allocator lock: the
    // forked copy then hangs and the child with it. An address that leads
    // nowhere turns the bus away at once (a test that runs a bus names it).
    if (env.value("DBUS_SESSION_BUS_ADDRESS").isEmpty())
      env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-bus");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    if (!child.waitForStarted(30000)) return false;
    const bool ready = vtest::spinUntil([&] {
      child.waitForReadyRead(100);
      while (child.canReadLine())
        if (child.readLine().trimmed() == "ready") return true;
      return child.state() == QProcess::NotRunning;
    }, 240s);  // a loaded machine (the suite at twice the cores) can starve a sanitized start
    if (!ready || child.state() != QProcess::Running) {
      ADD_FAILURE() << child.readAllStandardError().toStdString();
      return false;
    }
    return true;
  }

  // The child's answer to a command: what followed "done <line>".
  std::optional<QString> ask(const QString& line) {
    if (child.state() != QProcess::Running) return std::nullopt;
    child.write((line + "\n").toUtf8());
    const QString want = "done " + line;
    for (;;) {
      while (!child.canReadLine())
        if (!child.waitForReadyRead(60000)) {
          ADD_FAILURE() << "no answer to " << line.toStdString() << ": "
                        << child.readAllStandardError().toStdString();
          return std::nullopt;
        }
      const QString got = QString::fromUtf8(child.readLine()).trimmed();
      if (got == want) return QString();
      if (got.startsWith(want + u' ')) return got.mid(want.size() + 1);
    }
  }
  bool say(const QString& line) { return ask(line).has_value(); }

  QProcess xvfb, child;
  QString display;
};

// The child's side: reads commands from stdin and answers each with
// "done <command>" and the handler's reply; "quit" or the end of stdin ends it.
class PeerCommands {
 public:
  using Handler = std::function<QString(const QString& line)>;

  explicit PeerCommands(Handler handler) : _handler(std::move(handler)) {
    QObject::connect(&_notifier, &QSocketNotifier::activated, [this] { _read(); });
  }

  // Says "ready" and answers commands until told to quit (or the time runs out).
  void run(std::chrono::milliseconds limit = 180s) {
    std::printf("ready\n");
    std::fflush(stdout);
    vtest::spinUntil([&] { return _quit; }, limit);
    _notifier.setEnabled(false);
  }

 private:
  void _read() {
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;  // the pipe may be non-blocking
    if (n <= 0) {
      _notifier.setEnabled(false);
      _quit = true;
      return;
    }
    _pending.append(buf, qsizetype(n));
    for (qsizetype end; (end = _pending.indexOf('\n')) >= 0;) {
      const QString line = QString::fromUtf8(_pending.left(end)).trimmed();
      _pending.remove(0, end + 1);
      if (line.isEmpty()) continue;
      QString reply;
      if (line == "quit")
        _quit = true;
      else
        reply = _handler(line);
      std::printf("done %s%s%s\n", line.toUtf8().constData(), reply.isEmpty() ? "" : " ",
                  reply.toUtf8().constData());
      std::fflush(stdout);
    }
  }

  Handler _handler;
  QSocketNotifier _notifier{0, QSocketNotifier::Read};
  QByteArray _pending;
  bool _quit = false;
};

}  // namespace uitest
