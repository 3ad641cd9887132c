#include "machines/this_computer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QTest>

#include "fake_machines_admin.h"
#include "machines/agent_host.h"
#include "machines/grants.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using vtest::FakeJson;

class ThisComputerTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    ASSERT_TRUE(tmp.isValid());
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
    admin->setCatalog(vtest::demoGrantCatalog());
    PanelTime::clock = clock;
    SystemAgentHost::Options o;
    o.home = tmp.path() + "/home";
    o.executable = tmp.path() + "/app/Velmora";
    o.clock = clock;
    host = std::make_unique<SystemAgentHost>(o);
    script(o.executable, "exit 0\n");
  }
  void TearDown() override {
    widget.reset();
    PanelTime::clock = nullptr;
    server.stop();
    admin.reset();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  void script(const QString& path, const QByteArray& body) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  void agent(const QByteArray& body) { script(tmp.path() + "/app/agent/velmora-agent", body); }
  void status(const QByteArray& json) { script(tmp.path() + "/home/.local/bin/velmora-agent", "echo '" + json + "'\n"); }
  template <class W = QWidget>
  W* find(const QString& name) {
    return widget->findChild<W*>(name);
  }
  QString text(const QString& name) {
    auto* l = find<KitLabel>(name);
    return l ? l->text() : QStringLiteral("<none>");
  }
  bool active(const QString& name) {
    auto* b = find<AppButton>(name);
    return b && b->isActive();
  }
  LocalInstall* page(AppState& s, std::optional<Json> st = std::nullopt, std::optional<Json> m = std::nullopt) {
    auto* p = new LocalInstall(&s, *host, st, m);
    widget.reset(p);
    widget->resize(420, 700);
    widget->show();
    return p;
  }
  void typeName(const QString& name) {
    auto* edit = find<AppTextField>("local-name")->lineEdit();
    edit->setFocus();
    edit->selectAll();
    edit->insert(name);
    uitest::settle();
  }

  QTemporaryDir tmp;
  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  std::unique_ptr<SystemAgentHost> host;
  std::unique_ptr<QWidget> widget;
};

// The local server offers per platform only what that agent grants, so the
// grants ticked at first on this (Linux) computer are ones it can give.
TEST_F(ThisComputerTest, TheDemoServerTicksOnlyWhatThisAgentGrants) {
  vtest::seedDemoMachinesAdmin(*admin);
  AppState& s = makeState();
  auto* p = page(s);
  ASSERT_TRUE(eventually([&] { return p->ready(); }));
  EXPECT_EQ(p->chosen(), (QStringList{"files", "terminal", "browser", "screen_recording", "accessibility"}));
  EXPECT_EQ(find("grant-row-admin"), nullptr);
}

TEST_F(ThisComputerTest, AFailedInstallShowsTheCodeOverTheLogAndGoesBack) {
  agent("echo \"$@\" > '" + tmp.path().toUtf8() + "/args'\necho 'нужен пароль администратора' >&2\nexit 3\n");
  AppState& s = makeState();
  auto* p = page(s);
  EXPECT_EQ(widget->findChild<AppDialog*>()->title(), "Установить агента на этот компьютер");
  ASSERT_TRUE(eventually([&] { return p->ready(); }));
  EXPECT_EQ(admin->catalogAsked().back(), "linux");
  EXPECT_EQ(p->chosen().size(), 5);
  typeName("   ");
  EXPECT_FALSE(active("local-install"));
  typeName("  Студия ");
  EXPECT_TRUE(active("local-install"));
  uitest::click(find("grants-none"));
  uitest::click(find("grant-row-admin"));
  uitest::click(find("local-install"));
  ASSERT_TRUE(eventually([&] { return p->stage() == LocalInstall::Stage::failed; }));
  EXPECT_EQ(text("local-error"), "Агент не установился (код 3).");
  ASSERT_TRUE(eventually([&] {
    auto* shown = find<QPlainTextEdit>("local-log");
    return shown && shown->isVisible();
  }));
  auto* log = find<QPlainTextEdit>("local-log");
  EXPECT_TRUE(log->toPlainText().endsWith("нужен пароль администратора"));
  EXPECT_EQ(admin->registrations().back().dump(), R"({"name":"Студия","platform":"linux","grants":["admin"]})");
  QFile args(tmp.path() + "/args");
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(args.readAll().trimmed()).section(" --name ", 1), "Студия --grants admin --elevated");
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  widget->grab().save(uitest::artifactDir() + "/local_install_failed.png");

  uitest::click(find("local-back"));
  EXPECT_EQ(p->stage(), LocalInstall::Stage::form);
  EXPECT_EQ(find<AppTextField>("local-name")->text(), "  Студия ");
  EXPECT_EQ(p->chosen(), QStringList{"admin"});
  EXPECT_TRUE(find<QPlainTextEdit>("local-log")->isVisibleTo(widget.get()));
}

TEST_F(ThisComputerTest, ASuccessShowsThePanelOfTheMachineFoundByName) {
  agent("echo 'установлен'\nexit 0\n");
  status(R"({"installed":true,"running":true})");
  AppState& s = makeState();
  auto* p = page(s, Json{{"installed", true}});
  EXPECT_EQ(widget->findChild<AppDialog*>()->title(), "Переустановить агента");
  ASSERT_TRUE(eventually([&] { return p->ready(); }));
  typeName("Box");
  uitest::click(find("grants-none"));
  uitest::click(find("local-install"));
  ASSERT_TRUE(eventually([&] { return p->stage() == LocalInstall::Stage::done; }));
  EXPECT_EQ(admin->registrations().back()["grants"], FakeJson::array());
  EXPECT_EQ(p->installedId(), "m-local-1");
  EXPECT_TRUE(find("local-perms") && find("perms-m-local-1"));
  EXPECT_TRUE(active("local-close"));
  EXPECT_EQ(p->lines().last(), "установлен");
}

TEST_F(ThisComputerTest, AnEmptyDeviceGivesNoPanel) {
  agent("exit 0\n");
  status(R"({"installed":true,"device":""})");
  AppState& s = makeState();
  auto* p = page(s);
  ASSERT_TRUE(eventually([&] { return p->ready(); }));
  uitest::click(find("local-install"));
  ASSERT_TRUE(eventually([&] { return p->stage() == LocalInstall::Stage::done; }));
  EXPECT_EQ(p->installedId(), "");
  EXPECT_EQ(find("local-perms"), nullptr);
}

TEST_F(ThisComputerTest, CardFollowsTheStatusAnswer) {
  admin->setMachines(FakeJson::array({{{"id", "m5"}, {"name", "Студия"}, {"platform", "linux"}, {"status", "online"},
                                       {"grants", {"files"}}}}));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  struct Case {
    const char* what;
    QByteArray status;
    QString line;
    bool panel;
  } cases[] = {
      {"not installed", R"({"installed":false})",
       "Агент даст чатам доступ к этому компьютеру: команды, файлы, сборки. Он работает, пока компьютер включён.", false},
      {"unknown device", R"({"installed":true,"running":true,"device":"zz","version":" 1.4 "})",
       "запущен · Velmora Agent 1.4", false},
      {"not running", R"({"running":false,"device":""})", "не запущен", false},
      {"known", R"({"installed":true,"device":"m5"})", "", true},
  };
  for (const auto& c : cases) {
    status(c.status);
    widget = std::make_unique<ThisComputerCard>(&s, host.get());
    widget->resize(560, 800);
    widget->show();
    ASSERT_TRUE(eventually([&] { return static_cast<ThisComputerCard*>(widget.get())->loaded(); })) << c.what;
    if (c.panel) {
      EXPECT_TRUE(text("this-computer-state").startsWith("Студия · ")) << text("this-computer-state").toStdString();
      EXPECT_TRUE(find("this-perms-m5"));
      EXPECT_TRUE(find("local-reinstall-open"));
    } else {
      EXPECT_EQ(text("this-computer-state"), c.line) << c.what;
      EXPECT_EQ(find("this-perms-m5"), nullptr) << c.what;
    }
  }
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  widget->grab().save(uitest::artifactDir() + "/this_computer_card.png");
}

TEST_F(ThisComputerTest, ThisComputerOnlineWithoutAnAgentIsOfferedNoInstall) {
  const QString here = SystemAgentHost::computerName(QSysInfo::machineHostName());
  admin->setMachines(FakeJson::array({{{"id", "m7"}, {"name", here.toStdString()}, {"platform", "linux"},
                                       {"status", "online"}}}));
  AppState& s = makeState();
  apptest::runTask(AppStatePeer::loadMachines(s));
  status(R"({"installed":false})");
  widget = std::make_unique<ThisComputerCard>(&s, host.get());
  widget->show();
  ASSERT_TRUE(eventually([&] { return static_cast<ThisComputerCard*>(widget.get())->loaded(); }));
  EXPECT_EQ(find("local-install-open"), nullptr);
  EXPECT_TRUE(text("this-computer-state").startsWith(here + " · ")) << text("this-computer-state").toStdString();

  // Gone offline, the agent is offered again.
  admin->setMachines(FakeJson::array({{{"id", "m7"}, {"name", here.toStdString()}, {"platform", "linux"},
                                       {"status", "offline"}}}));
  apptest::runTask(AppStatePeer::loadMachines(s));
  ASSERT_TRUE(eventually([&] { return find("local-install-open") != nullptr; }));
}

}  // namespace
}  // namespace machines
