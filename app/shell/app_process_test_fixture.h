#pragma once

// The real program against the real local server: `velmora-fake-server`
// started with its request log, anna signed in over it into a data folder
// of the test (its secure store is a file there), and `Velmora` started on
// that folder, driven through its standard input (VELMORA_DRIVE_STDIN).
// What the server saw is read back through its own lines ("/media-state").

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "api/api.h"
#include "core/json.h"
#include "login/ai_consent.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "local_server_program.h"
#include "run_task.h"

namespace apptest {

using namespace std::chrono_literals;

class AppProcessTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 120000;

  void SetUp() override {
    for (const char* program : {"/velmora-fake-server", "/Velmora"})
      if (!QFile::exists(QStringLiteral(VELMORA_BIN_DIR) + QLatin1String(program)))
        GTEST_SKIP() << "needs " << VELMORA_BIN_DIR << program << " (build it first)";
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(local.start(work.path())) << local.process.readAllStandardError().toStdString();
    url = local.url;
    logPath = local.logPath;
  }

  void TearDown() override {
    // What the programs said, for a failure.
    if (HasFailure()) {
      for (const QString& path : logs) std::fprintf(stderr, "---- %s\n%s\n", qPrintable(path), tailOf(path).constData());
      std::fprintf(stderr, "---- %s\n%s\n", qPrintable(logPath), tailOf(logPath).constData());
    }
    for (auto& app : apps) {
      if (app->state() == QProcess::NotRunning) continue;
      ::kill(pid_t(app->processId()), SIGCONT);
      app->kill();
      app->waitForFinished(kWaitMs);
    }
    local.stop();
  }

  // A data folder of its own under the test's folder.
  QString freshHome(const QString& name) {
    const QString home = work.filePath(name);
    QDir(home).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(home + QStringLiteral("/run")));
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
  }
  static QString storeOf(const QString& home) {
    return home + QStringLiteral("/data/Velmora/Velmora/secure/store.json");
  }

  // The refresh token the home's secure store holds; empty for none.
  static QString storedRefresh(const QString& home) {
    QFile file(storeOf(home));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const Json store = Json::parse(file.readAll().toStdString(), nullptr, false);
    const Json secrets = Json::parse(jsonMemberText(store, "kavri.secrets").toStdString(), nullptr, false);
    if (!secrets.is_object()) return {};
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
      if (it.key().rfind("refresh.", 0) == 0 && it.value().is_string())
        return QString::fromStdString(it.value().get<std::string>());
    return {};
  }

  // Anna signs in with her password and code; the device key and the
  // refresh token land in the home's secure store, as the app keeps them.
  void signIn(const QString& home) {
    auto secrets = std::make_shared<platform::Secrets>(std::make_shared<platform::FileSecureStore>(storeOf(home)));
    {
      Api api(url, secrets);
      const auto factor = vtest::runTask(api.login(QStringLiteral("anna"), QStringLiteral("secret")), 30s);
      ASSERT_TRUE(factor);
      vtest::runTask(api.loginTotp(factor->ticket, QStringLiteral("123456")), 30s);
      vtest::runTask(secrets->flush(), 30s);
      // She agreed to the AI terms on this computer before.
      const Json me = vtest::runTask(api.call(QStringLiteral("GET"), QStringLiteral("/v1/me")), 30s);
      platform::FilePrefs prefs(home + QStringLiteral("/data/Velmora/Velmora/prefs.json"));
      vtest::runTask(prefs.whenLoaded(), 30s);
      AiConsent(api.server, jsonString(me, "id").value_or(QString()), prefs).accept();
      ASSERT_TRUE(vtest::runTask(prefs.flush(), 30s));
    }
    ASSERT_TRUE(QFile::exists(storeOf(home)));
  }

  QProcessEnvironment environmentOf(const QString& home) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    // No keychain: the secure store is the file signIn wrote.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMORA_SERVER"), url);
    env.insert(QStringLiteral("VELMORA_TRUST_CA"), local.caPath);
    env.insert(QStringLiteral("VELMORA_HEADLESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELMORA_DRIVE_STDIN"), QStringLiteral("1"));
    return env;
  }

  QProcess& startApp(const QString& home, const QStringList& args = {}) {
    auto& p = *apps.emplace_back(std::make_unique<QProcess>());
    p.setProcessEnvironment(environmentOf(home));
    logs << home + QStringLiteral("/app-%1.log").arg(apps.size());
    p.setStandardErrorFile(logs.back());
    p.start(QStringLiteral(VELMORA_BIN_DIR "/Velmora"), args);
    EXPECT_TRUE(p.waitForStarted(kWaitMs));
    return p;
  }

  // The next output line of `p` that starts with `prefix`; empty when none comes.
  static QString lineOf(QProcess& p, const QString& prefix) {
    for (;;) {
      while (!p.canReadLine())
        if (p.state() == QProcess::NotRunning || !p.waitForReadyRead(kWaitMs)) return {};
      const QString text = QString::fromUtf8(p.readLine()).trimmed();
      if (text.startsWith(prefix)) return text;
    }
  }

  // A line to the app's drive and its answer.
  static QString ask(QProcess& app, const QString& command) {
    app.write(command.toUtf8() + '\n');
    static const QStringList answers = {QStringLiteral("found "), QStringLiteral("missing"), QStringLiteral("focused "),
                                        QStringLiteral("typed"), QStringLiteral("keyed "), QStringLiteral("text "),
                                        QStringLiteral("seen"), QStringLiteral("unseen"), QStringLiteral("unknown"),
                                        QStringLiteral("refused")};
    for (;;) {
      const QString line = lineOf(app, QString());
      if (line.isEmpty() && app.state() == QProcess::NotRunning) return {};
      for (const QString& a : answers)
        if (line.startsWith(a)) return line;
    }
  }
  // Asks until the answer is `wanted`: the app is still starting or loading.
  static bool askUntil(QProcess& app, const QString& command, const QString& wanted) {
    return QTest::qWaitFor([&] { return app.state() == QProcess::Running && ask(app, command) == wanted; }, kWaitMs);
  }
  // The composer's text as the app shows it.
  static QString composerText(QProcess& app) {
    const QString line = ask(app, QStringLiteral("text composer-input"));
    const QString prefix = QStringLiteral("text composer-input ");
    if (!line.startsWith(prefix)) return QStringLiteral("<%1>").arg(line);
    const Json text = Json::parse(line.mid(prefix.size()).toStdString(), nullptr, false);
    return text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString();
  }

  QString tellServer(const QString& command, const QString& answer) { return local.tell(command, answer); }
  Json mediaState() {
    const QString line = tellServer(QStringLiteral("/media-state"), QStringLiteral("media "));
    return Json::parse(line.mid(6).toStdString(), nullptr, false);
  }
  int logged(const QString& method, const QString& path) const { return local.logged(method, path); }

  static QByteArray tailOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    return all.right(4000);
  }

  static void kill9(QProcess& app) {
    ::kill(pid_t(app.processId()), SIGKILL);
    app.waitForFinished(kWaitMs);
  }

  QTemporaryDir work;
  vtest::LocalServerProgram local;
  QString logPath, url;
  std::vector<std::unique_ptr<QProcess>> apps;
  QStringList logs;
};

}  // namespace apptest
