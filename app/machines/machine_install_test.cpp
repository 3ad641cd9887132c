#include "machines/machine_install.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QCoroSignal>
#include <QTest>

#include "fake_agentask.h"
#include "fake_catalogue.h"
#include "fake_machines_admin.h"
#include "fake_machines_install.h"
#include "machines/grants.h"
#include "machines/machines_section.h"
#include "platform/task_set.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

TEST(InstallFieldRules, PatternsAndTheirMessages) {
  const QString nameMsg = "строчная латиница, цифры и _, до 40 знаков, с буквы";
  const QString userMsg = "латиница, цифры, . _ -";
  struct Case {
    std::optional<QString> (*check)(const QString&);
    QString text;
    bool ok;
  };
  auto name = [](const QString& s) { return nameProblem(s, {}); };
  const Case cases[] = {
      {+name, "mac_mini", true},       {+name, QString(40, 'a'), true}, {+name, QString(41, 'a'), false},
      {+name, "1mac", false},          {+name, "Mac", false},           {+name, "", true},
      {hostProblem, "mac-mini.local", true}, {hostProblem, "10.0.0.1", true},
      {hostProblem, QString(253, 'h'), true}, {hostProblem, QString(254, 'h'), false},
      {hostProblem, ".local", false},   {hostProblem, "-x", false},      {hostProblem, "h:22", false},
      {hostProblem, "a b", false},
      {userProblem, "anna.k-1", true},  {userProblem, "_svc", true},     {userProblem, "-anna", false},
      {userProblem, QString(64, 'u'), true}, {userProblem, QString(65, 'u'), false},
      {portProblem, "1", true},         {portProblem, "22", true},       {portProblem, "65535", true},
      {portProblem, "0", false},        {portProblem, "65536", false},   {portProblem, "", false},
      {portProblem, "2 2", false},      {portProblem, "22a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!c.check(c.text).has_value(), c.ok) << c.text.toStdString();
  EXPECT_EQ(nameProblem("Mac", {}), nameMsg);
  EXPECT_EQ(userProblem("-a"), userMsg);
  EXPECT_EQ(hostProblem(".x"), "адрес или имя, например 192.168.1.20");
  EXPECT_EQ(portProblem(""), "1–65535");
  EXPECT_EQ(nameProblem("home", {"home"}), "такое название уже есть в хранилище");
  EXPECT_EQ(nameProblem("home", {}, "home"), "совпадает с названием подключения");
}

TEST(InstallFieldRules, SlugsAndLabels) {
  const std::pair<QString, QString> slugs[] = {
      {"Mac mini", "mac_mini"}, {"  Мой Mac -- mini!  ", "mac_mini"}, {"Сервер", ""},
      {"1С сервер", ""},        {QString(50, 'a'), QString(40, 'a')}, {"a" + QString(38, ' ') + "bc", "a_bc"},
  };
  for (const auto& [in, out] : slugs) EXPECT_EQ(vaultSlug(in), out) << in.toStdString();
  EXPECT_EQ(connectionLabel(Json{{"name", "office"}, {"meta", {{"host", "10.0.0.2"}, {"user", "anna"}}}}),
            "office — anna@10.0.0.2:22");
  EXPECT_EQ(connectionLabel(Json{{"name", "nas"}, {"meta", {{"host", "nas"}, {"user", "root"}, {"port", 2222}}}}),
            "nas — root@nas:2222");
  EXPECT_EQ(connectionLabel(Json{{"name", "old"}, {"meta", {{"host", nullptr}}}}), "old");
  EXPECT_EQ(authorizeCommand("ssh-ed25519 AAAA x@y"),
            "mkdir -p ~/.ssh && echo 'ssh-ed25519 AAAA x@y' >> ~/.ssh/authorized_keys");
  for (const QString bad : {"ssh-ed25519 AAAA x'; rm -rf ~; '", "ssh-ed25519 AAAA\nrm -rf ~", "a\rb"})
    EXPECT_FALSE(authorizeCommand(bad)) << bad.toStdString();
}

TEST(InstallSteps, StatesFollowStatusAndStep) {
  auto states = [](const Json& status) {
    QStringList out;
    for (const auto& s : installSteps(status)) out << s.state;
    return out.join(' ').toStdString();
  };
  EXPECT_EQ(states({{"status", "running"}, {"step", "online"}}), "done done done done running");
  EXPECT_EQ(states({{"status", "failed"}, {"step", "install"}}), "done done failed next next");
  EXPECT_EQ(states({{"status", "done"}, {"step", "system"}}), "done done done done done");
  EXPECT_EQ(states({{"status", "running"}}), "running next next next next");
  EXPECT_EQ(states({{"status", "running"}, {"step", "reboot"}}), "running next next next next");
}

// sshd on a free loopback port, as the current user, with its own host key,
// config and authorized_keys under a temporary folder.
class SshPeer {
 public:
  bool start() {
    if (!QFile::exists("/usr/sbin/sshd") || !dir.isValid()) return false;
    if (geteuid() == 0) QDir().mkpath("/run/sshd");  // sshd's own folder when run as root
    home = dir.filePath("home");
    QDir().mkpath(home + "/.ssh");
    if (QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir.filePath("host")}) != 0)
      return false;
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return false;
    port = probe.serverPort();
    probe.close();
    QFile cfg(dir.filePath("sshd_config"));
    if (!cfg.open(QIODevice::WriteOnly)) return false;
    cfg.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nAuthorizedKeysFile %3/.ssh/authorized_keys\n"
                             "PidFile %4\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nSetEnv HOME=%3\n")
                  .arg(port).arg(dir.filePath("host"), home, dir.filePath("sshd.pid")).toUtf8());
    cfg.close();
    QFile pub(dir.filePath("host.pub"));
    if (!pub.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> parts = pub.readAll().split(' ');
    QFile kh(dir.filePath("known_hosts"));
    if (!kh.open(QIODevice::WriteOnly)) return false;
    kh.write("[127.0.0.1]:" + QByteArray::number(port) + ' ' + parts.value(0) + ' ' + parts.value(1) + '\n');
    kh.close();
    sshd.setProcessChannelMode(QProcess::MergedChannels);
    sshd.start("/usr/sbin/sshd", {"-D", "-e", "-f", cfg.fileName()});
    QByteArray seen;
    while (!seen.contains("Server listening on")) {
      if (!sshd.waitForReadyRead(30000)) return false;
      seen += sshd.readAll();
    }
    return true;
  }
  ~SshPeer() {
    if (sshd.state() != QProcess::NotRunning) {
      sshd.terminate();
      sshd.waitForFinished();
    }
  }
  QString knownHosts() const { return dir.filePath("known_hosts"); }
  // Runs the command with bash as if typed in a terminal of the peer's user.
  int runAsUser(const QString& command) {
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    bash.setProcessEnvironment(env);
    bash.start("bash", {"-c", command});
    bash.waitForFinished();
    return bash.exitCode();
  }

  QTemporaryDir dir;
  QString home;
  quint16 port = 0;
  QProcess sshd;
};

QString loginName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

class MachineInstallTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
    admin->setCatalog(vtest::demoGrantCatalog());
    vault = std::make_unique<vtest::FakeVaultList>(*auth);
    installs = std::make_unique<vtest::FakeMachineInstalls>(*auth, *vault, *admin);
    PanelTime::clock = clock;
    window.resize(900, 900);
    window.show();
  }
  void TearDown() override {
    delete page.data();
    delete section.data();
    PanelTime::clock = nullptr;
    if (installs) installs->releaseAll();
    server.stop();
    installs.reset();
    vault.reset();
    admin.reset();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return window.findChild<W*>(name);
  }
  MachineInstall& open(std::optional<Json> target = std::nullopt) {
    AppState& s = makeState();
    page = new MachineInstall(&s, std::move(target), &window);
    page->onClose = [this](std::optional<QString> r) { closedWith = r.value_or("<none>"); };
    page->resize(420, 860);
    page->show();
    return *page;
  }
  void waitLoaded() {
    ASSERT_TRUE(eventually([&] { return find("install-grants") != nullptr || page->manualOnly(); }));
  }
  void type(const QString& name, const QString& text) {
    auto* f = find<AppTextField>(name);
    ASSERT_TRUE(f) << name.toStdString();
    auto* edit = f->lineEdit();
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) edit->del();
    else edit->insert(text);
    uitest::settle();
  }
  QString text(const QString& name) { return find<AppTextField>(name)->text(); }
  std::optional<QString> error(const QString& name) {
    auto* l = find<AppTextField>(name)->messageLabel();
    if (!l || !l->isVisible() || l->text().isEmpty()) return std::nullopt;
    return l->text();
  }
  bool startEnabled() { return find<AppButton>("install-start")->isActive(); }
  // One poll tick, waiting for its answer.
  void tick() {
    const int before = polls();
    clock->advance(2s);
    ASSERT_TRUE(eventually([&] { return polls() > before && !page->polling(); }));
    uitest::settle();
  }
  int polls() {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" && r.path.rfind("/v1/machines/install/", 0) == 0;
    return n;
  }
  void shot(const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window.grab().save(uitest::artifactDir() + "/" + name + ".png");
  }
  void seedConnection(const std::string& name, const std::string& host) {
    vault->add("anna", {{"name", name + "_key"}, {"kind", "ssh_key"}}, std::string("k"));
    vault->add("anna", {{"name", name}, {"kind", "server"},
                        {"meta", {{"host", host}, {"user", "anna"}, {"port", 22}, {"key", name + "_key"}}}});
  }

  QWidget window;
  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
  std::unique_ptr<vtest::FakeVaultList> vault;
  std::unique_ptr<vtest::FakeMachineInstalls> installs;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  QPointer<MachineInstall> page;
  QPointer<MachinesSection> section;
  std::optional<QString> closedWith;
};

// A page built inside another task (the section's "add" that waits for it)
// loads its catalogue for itself: that task's end or abort does not take
// the page's first load with it.
TEST_F(MachineInstallTest, TheCatalogueLoadsWhenTheTaskThatBuiltThePageIsCleared) {
  QObject gate;
  auto outer = std::make_unique<platform::TaskSet>();
  outer->start([&]() -> QCoro::Task<> {
    open();
    co_await qCoro(&gate, &QObject::objectNameChanged);
  });
  outer->clear();
  gate.setObjectName(QStringLiteral("go"));
  waitLoaded();
  ASSERT_TRUE(find<AppButton>("install-start"));
  EXPECT_EQ(find("grants-problem"), nullptr);
}

TEST_F(MachineInstallTest, NamesFollowAndFieldsGateTheStart) {
  vault->add("anna", {{"name", "taken_name"}, {"kind", "token"}});
  MachineInstall& p = open();
  waitLoaded();
  // No connection and no key saved: the new connection fields, the key made on the server.
  EXPECT_EQ(p.connection(), QString());
  EXPECT_EQ(p.keyMode(), "make");
  ASSERT_TRUE(find("conn-name"));
  type("install-name", "Mac mini");
  EXPECT_EQ(text("conn-name"), "mac_mini");
  EXPECT_EQ(text("key-name"), "mac_mini_key");
  type("conn-name", "studio");
  EXPECT_EQ(text("key-name"), "studio_key");
  type("install-name", "Другое имя");
  EXPECT_EQ(text("conn-name"), "studio");
  type("conn-name", QString(40, 'c'));
  EXPECT_EQ(text("key-name"), QString(36, 'c') + "_key");
  type("key-name", QString(40, 'c'));
  EXPECT_EQ(error("key-name"), "совпадает с названием подключения");
  type("key-name", "taken_name");
  EXPECT_EQ(error("key-name"), "такое название уже есть в хранилище");
  type("conn-name", "office");
  EXPECT_EQ(text("key-name"), "taken_name");  // typed into, no longer follows

  // Paste mode: ready once host, user, port and the key are right.
  p.setKeyChoice("paste");
  type("key-name", "office_key");
  type("conn-host", "10.0.0.5");
  type("conn-user", "anna");
  EXPECT_FALSE(startEnabled());
  auto* key = find<AppTextField>("key-value");
  ASSERT_TRUE(key && key->input());
  key->input()->setFocus();
  QTest::keyClicks(key->input(), "-----BEGIN KEY-----");
  uitest::settle();
  EXPECT_TRUE(startEnabled());
  type("conn-port", "");
  EXPECT_EQ(error("conn-port"), "1–65535");
  EXPECT_FALSE(startEnabled());
  type("conn-port", "65536");
  EXPECT_FALSE(startEnabled());
  type("conn-port", "2222");
  EXPECT_TRUE(startEnabled());
  type("conn-user", "-anna");
  EXPECT_EQ(error("conn-user"), "латиница, цифры, . _ -");
  EXPECT_FALSE(startEnabled());
  type("conn-user", "anna");
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return p.installId().has_value(); }));
  // The key as typed, then the connection with an integer port.
  const auto saved = vault->saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].dump(), R"({"name":"office_key","kind":"ssh_key","value":"-----BEGIN KEY-----","note":"SSH-ключ машины «Другое имя»"})");
  EXPECT_EQ(saved[1].dump(), R"({"name":"office","kind":"server","host":"10.0.0.5","user":"anna","port":2222,"key":"office_key","note":"машина «Другое имя»"})");
  EXPECT_EQ(installs->starts().back().dump(),
            R"({"server":"office","name":"Другое имя","grants":["files","screen","accessibility","admin","uac"]})");
}

// As on the local server, where the agent-ask side also answers POST /v1/vault:
// a new connection lands in the vault the install reads, and is used. A
// refused save keeps what was typed.
TEST_F(MachineInstallTest, ANewConnectionIsSavedThenUsedAndARefusalKeepsTheForm) {
  vtest::FakeAgentAsk ask(*auth);
  ask.vaultStore = [this](const vtest::RecordedRequest& r, const std::string& user) { return vault->save(r, user); };
  MachineInstall& p = open();
  waitLoaded();
  auto fill = [&] {
    type("install-name", "Локальный");
    type("conn-name", "local");
    p.setKeyChoice("paste");
    type("key-name", "local_key");
    type("conn-host", "127.0.0.1");
    type("conn-user", "anna");
    auto* key = find<AppTextField>("key-value");
    ASSERT_TRUE(key && key->input());
    key->input()->setFocus();
    QTest::keyClicks(key->input(), "-----BEGIN KEY-----");
    uitest::settle();
  };
  fill();
  vault->failWrites(503);
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return !p.busy(); }));
  EXPECT_TRUE(p.problem().has_value());
  EXPECT_EQ(text("conn-host"), "127.0.0.1");
  EXPECT_EQ(text("conn-user"), "anna");
  EXPECT_EQ(text("conn-name"), "local");
  EXPECT_TRUE(installs->starts().empty());

  vault->failWrites(0);
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return p.installId().has_value(); })) << p.problem().value_or("").toStdString();
  EXPECT_EQ(installs->starts().back().value("server", ""), "local");
  EXPECT_EQ(p.connection(), "local");
}

TEST_F(MachineInstallTest, MadeKeyAuthorizedOnALoopbackSshdInstallsForReal) {
  SshPeer peer;
  if (!peer.start()) GTEST_SKIP() << "sshd cannot run here";
  installs->useSsh(peer.knownHosts().toStdString());
  MachineInstall& p = open();
  waitLoaded();
  type("install-name", "Loop box");
  type("conn-host", "127.0.0.1");
  type("conn-user", loginName());
  type("conn-port", QString::number(peer.port));
  EXPECT_FALSE(startEnabled());  // the key is still to be made
  uitest::click(find("key-make"));
  ASSERT_TRUE(eventually([&] { return find("key-authorize") != nullptr; }));
  EXPECT_EQ(p.keyMode(), "vault");
  EXPECT_EQ(p.vaultKey(), "loop_box_key");
  const QString pub = find<CopyBox>("key-public")->copyText();
  EXPECT_TRUE(pub.startsWith("ssh-ed25519 ")) << pub.toStdString();
  EXPECT_EQ(pub.toStdString(), installs->madeKeys().back());
  shot("machine_install_key");
  // The owner runs the shown command on the machine.
  ASSERT_EQ(peer.runAsUser(find<CopyBox>("key-authorize")->copyText()), 0);
  ASSERT_TRUE(startEnabled());
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return p.installId().has_value() && !p.busy(); }));
  EXPECT_TRUE(find("install-step-connect-running"));
  for (int i = 0; i < 5 && jsonString(p.installState(), "status") == QString("running"); ++i) tick();
  EXPECT_EQ(jsonString(p.installState(), "status"), QString("done")) << p.installState().dump();
  EXPECT_TRUE(find("install-step-online-done"));
  EXPECT_EQ(find<KitLabel>("install-done")->text(), "«Loop box» на связи: в ней можно выполнять чаты.");
  EXPECT_TRUE(QFile::exists(peer.home + "/.local/bin/velmora-agent"));
  EXPECT_EQ(admin->machines().back().value("status", ""), "online");
  shot("machine_install_done");
  // The private key never reaches the log.
  EXPECT_EQ(p.installState().dump().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(MachineInstallTest, UnknownHostKeyFailsAtConnect) {
  SshPeer peer;
  if (!peer.start()) GTEST_SKIP() << "sshd cannot run here";
  QTemporaryDir other;
  QFile empty(other.filePath("known_hosts"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  installs->useSsh(empty.fileName().toStdString());
  vault->add("anna", {{"name", "loop"}, {"kind", "server"},
                      {"meta", {{"host", "127.0.0.1"}, {"user", loginName().toStdString()}, {"port", peer.port},
                                {"key", "none_key"}}}});
  vault->add("anna", {{"name", "none_key"}, {"kind", "ssh_key"}}, std::string("not a key"));
  MachineInstall& p = open();
  waitLoaded();
  type("install-name", "Loop");
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return p.installId().has_value(); }));
  tick();
  EXPECT_TRUE(find("install-step-connect-failed"));
  EXPECT_EQ(find<KitLabel>("install-error")->text(), "Не удалось подключиться по SSH");
}

TEST_F(MachineInstallTest, FailedInstallGoesBackOntoTheSameMachine) {
  seedConnection("nas", "10.0.0.13");
  installs->failOn("10.0.0.13", "install", "sudo требует пароль", "$ sudo -n true\nsudo: a password is required\n");
  MachineInstall& p = open();
  waitLoaded();
  EXPECT_EQ(p.connection(), "nas");
  type("install-name", " NAS ");
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return p.installId().has_value(); }));
  tick();
  tick();
  EXPECT_TRUE(find("install-step-install-running"));
  tick();
  EXPECT_TRUE(find("install-step-system-done"));
  EXPECT_TRUE(find("install-step-install-failed"));
  EXPECT_TRUE(find("install-step-start-next"));
  EXPECT_EQ(find<KitLabel>("install-error")->text(), "Sudo требует пароль");
  ASSERT_TRUE(find<QPlainTextEdit>("install-log"));
  EXPECT_TRUE(find<QPlainTextEdit>("install-log")->toPlainText().contains("password is required"));
  shot("machine_install_failed");
  const QString device = p.failedDevice().value_or("");
  EXPECT_FALSE(device.isEmpty());
  uitest::click(find("install-back"));
  ASSERT_TRUE(eventually([&] { return find("install-failed-device") != nullptr; }));
  EXPECT_FALSE(find<AppTextField>("install-name")->lineEdit()->isEnabled());
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return installs->starts().size() == 2; }));
  EXPECT_EQ(installs->starts()[1].dump(),
            R"({"server":"nas","device":")" + device.toStdString() +
                R"(","grants":["files","screen","accessibility","admin","uac"]})");
}

TEST_F(MachineInstallTest, PollsLostThenForgotten) {
  seedConnection("office", "192.168.1.40");
  MachineInstall& p = open();
  waitLoaded();
  type("install-name", "Офис");
  uitest::click(find("install-start"));
  ASSERT_TRUE(eventually([&] { return p.installId().has_value(); }));
  installs->failRoute(vtest::FakeMachineInstalls::kPoll, 503, "busy", 3);
  tick();
  tick();
  EXPECT_FALSE(find("install-lost"));
  tick();
  EXPECT_EQ(p.lostPolls(), 3);
  EXPECT_TRUE(find("install-lost"));
  tick();
  EXPECT_FALSE(find("install-lost"));
  EXPECT_TRUE(find("install-step-system-running"));
  installs->forgetAll();
  tick();
  EXPECT_EQ(find<KitLabel>("install-error")->text(),
            "Сервер больше не помнит эту установку (прошёл час или он перезапускался)");
  EXPECT_TRUE(find("install-step-system-failed"));
  EXPECT_TRUE(clock->pending().empty());
}

TEST_F(MachineInstallTest, StartErrorsByKind) {
  seedConnection("office", "192.168.1.40");
  {
    // A reinstall of a machine the server no longer has.
    MachineInstall& p = open(Json{{"id", "m-gone"}, {"name", "Старый"}, {"platform", "linux"}});
    waitLoaded();
    EXPECT_FALSE(find("install-name"));
    const int loads = [&] {
      int n = 0;
      for (const auto& r : server.requests()) n += r.path == "/v1/machines";
      return n;
    }();
    uitest::click(find("install-start"));
    ASSERT_TRUE(eventually([&] { return p.problem().has_value(); }));
    EXPECT_EQ(*p.problem(), "Машины «Старый» больше нет: её отключили. Добавьте её заново.");
    ASSERT_TRUE(eventually([&] {
      int n = 0;
      for (const auto& r : server.requests()) n += r.path == "/v1/machines";
      return n > loads;
    }));
    delete page.data();
  }
  {
    // A server without the install route.
    installs->failRoute(vtest::FakeMachineInstalls::kStart, 404, "Not Found");
    MachineInstall& p = open();
    waitLoaded();
    type("install-name", "Новая");
    uitest::click(find("install-start"));
    ASSERT_TRUE(eventually([&] { return p.manualOnly(); }));
    EXPECT_EQ(find<KitLabel>("install-manual-only")->text(),
              "Этот сервер пока не умеет ставить машины сам. Установите агента вручную: приложение покажет команду "
              "для Терминала на машине и её токен.");
    uitest::click(find("install-manual"));
    EXPECT_EQ(closedWith, "Новая");
    delete page.data();
  }
  {
    installs->failRoute(vtest::FakeMachineInstalls::kStart, 500, "boom");
    MachineInstall& p = open();
    waitLoaded();
    type("install-name", "Новая");
    uitest::click(find("install-start"));
    ASSERT_TRUE(eventually([&] { return p.problem().has_value(); }));
    EXPECT_TRUE(p.problem()->startsWith("Не установлено. "));
    EXPECT_TRUE(find("install-problem"));
  }
}

TEST_F(MachineInstallTest, VaultFailuresAndTheManualPath) {
  auth->protectedRoute("GET", "/v1/vault", [](const vtest::RecordedRequest&, const std::string&) {
    vtest::Reply r;
    r.status = 503;
    r.body = R"({"detail":"no_public_url"})";
    return r;
  });
  MachineInstall& p = open(Json{{"id", "m1"}, {"name", "Студия"}, {"platform", "macos"}});
  ASSERT_TRUE(eventually([&] { return p.manualOnly(); }));
  const QString shown = find<KitLabel>("install-manual-only")->text();
  EXPECT_FALSE(shown.startsWith("Этот сервер пока"));
  EXPECT_FALSE(shown.contains("токен"));
  EXPECT_EQ(window.findChild<AppDialog*>()->title(), "Переустановить «Студия»");
  uitest::click(find("install-manual"));
  EXPECT_EQ(closedWith, "");
}

class ReinstallTest : public MachineInstallTest {};

TEST_F(ReinstallTest, BusyMachineAsksFirstIdleDoesNot) {
  seedConnection("office", "192.168.1.40");
  admin->setMachines(FakeJson::array({{{"id", "m1"}, {"name", "Студия"}, {"platform", "linux"}, {"status", "busy"}, {"busy", 2}},
                                      {{"id", "m2"}, {"name", "Тихая"}, {"platform", "linux"}, {"status", "online"}}}));
  AppState& s = makeState();
  section = new MachinesSection(&s, &window);
  section->resize(700, 800);
  section->show();
  ASSERT_TRUE(eventually([&] {
    return section->loaded() && AppStatePeer::machine(s, "m1") && AppStatePeer::machine(s, "m2");
  }));
  platform::quietly(section->reinstall(*AppStatePeer::machine(s, "m1")));
  ASSERT_TRUE(eventually([&] { return window.findChild<AppDialog*>() != nullptr; }));
  auto* question = window.findChild<AppDialog*>();
  EXPECT_EQ(question->title(), "Переустановить «Студия»?");
  bool named = false;
  for (auto* l : question->findChildren<KitLabel*>())
    named = named || l->text() == "На ней сейчас выполняется 2 чата: идущие там команды оборвутся, когда агент "
                                  "перезапустится.";
  EXPECT_TRUE(named);
  shot("machine_reinstall_question");
  uitest::click(question->findChild<QWidget*>("confirm-cancel"));
  ASSERT_TRUE(eventually([&] { return !find("machine-install"); }));
  uitest::settle();
  EXPECT_FALSE(find("machine-install"));
  platform::quietly(section->reinstall(*AppStatePeer::machine(s, "m2")));
  ASSERT_TRUE(eventually([&] { return find("machine-install") != nullptr; }));
  EXPECT_EQ(find<MachineInstall>("machine-install")->machineName(), "Тихая");
}

}  // namespace
}  // namespace machines
