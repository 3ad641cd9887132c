#pragma once

// The local server program (velmora-fake-server) started for a test: over
// TLS with its own authority, which this process's entry route trusts until
// the object goes, with its request log in the test's folder.
//
//   vtest::LocalServerProgram local;
//   ASSERT_TRUE(local.start(work.path()));
//   auto api = std::make_shared<Api>(local.url, platform::Secrets::inMemory());
//   EXPECT_EQ(local.logged("GET", "/v1/me"), 1);

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <optional>

#include "net/entry_route.h"

namespace vtest {

class LocalServerProgram {
 public:
  static constexpr int kWaitMs = 120000;

  LocalServerProgram() = default;
  LocalServerProgram(const LocalServerProgram&) = delete;
  LocalServerProgram& operator=(const LocalServerProgram&) = delete;
  ~LocalServerProgram() {
    stop();
    if (_trusted) net::EntryRoute::startForProcess(*_trusted);
  }

  // Starts it with its files in `folder`; false when it gave no address.
  bool start(const QString& folder, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    caPath = QDir(folder).filePath(QStringLiteral("ca.pem"));
    logPath = QDir(folder).filePath(QStringLiteral("requests.log"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-fake-server"),
                  {QStringLiteral("--ca"), caPath, QStringLiteral("--log"), logPath});
    url = line(QStringLiteral("https://"));
    QFile ca(caPath);
    if (url.isEmpty() || !ca.open(QIODevice::ReadOnly)) return false;
    if (!_trusted) _trusted = net::EntryRoute::instance().settings();
    auto settings = *_trusted;
    settings.trustedCertificates = ca.readAll();
    net::EntryRoute::startForProcess(settings);
    return true;
  }

  // Ends the program; the trust stays until the object goes.
  void stop() {
    if (process.state() == QProcess::NotRunning) return;
    process.closeWriteChannel();
    process.terminate();
    process.waitForFinished(kWaitMs);
  }

  // The next output line that starts with `prefix`; empty when none comes.
  QString line(const QString& prefix) {
    for (;;) {
      while (!process.canReadLine())
        if (process.state() == QProcess::NotRunning || !process.waitForReadyRead(kWaitMs)) return {};
      const QString text = QString::fromUtf8(process.readLine()).trimmed();
      if (text.startsWith(prefix)) return text;
    }
  }
  // A line to the program and the answer line that starts with `answer`.
  QString tell(const QString& command, const QString& answer) {
    process.write(command.toUtf8() + '\n');
    return line(answer);
  }

  // Logged requests of that method and path, whatever their query.
  int logged(const QString& method, const QString& path) const {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return 0;
    int n = 0;
    const QString wanted = method + u' ' + path;
    for (const QByteArray& raw : log.readAll().split('\n')) {
      const QString entry = QString::fromUtf8(raw);
      const qsizetype at = entry.indexOf(u' ');  // after the time
      if (at >= 0 && entry.mid(at + 1).section(u'?', 0, 0) == wanted) ++n;
    }
    return n;
  }

  QProcess process;
  QString url, caPath, logPath;

 private:
  std::optional<net::EntryRoute::Settings> _trusted;
};

}  // namespace vtest
