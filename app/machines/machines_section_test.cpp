#include "machines/machines_section.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

#include "fake_agent_script.h"
#include "fake_device_link.h"
#include "linked_agent.h"
#include "fake_machines_admin.h"
#include "held_route.h"
#include "machines/grants.h"
#include "machines/machine_words.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

class MachinesSectionTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
    admin->setCatalog(vtest::demoGrantCatalog());
    PanelTime::clock = clock;
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    delete section.data();
    PanelTime::clock = nullptr;
    server.stop();
    admin.reset();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return window.findChild<W*>(name);
  }
  void open(AppState& s) {
    section = new MachinesSection(&s, &window);
    section->resize(700, 780);
    section->show();
    ASSERT_TRUE(eventually([&] { return section->loaded(); }));
  }
  int loads() {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/machines";
    return n;
  }
  // The button of the open dialog, not of one still closing.
  QWidget* inModal(const QString& name) {
    AppModalHost* host = nullptr;
    for (auto* h : window.findChildren<AppModalHost*>())
      if (!h->closing()) host = h;
    return host ? host->findChild<QWidget*>(name) : nullptr;
  }
  void press(const QString& name) {
    ASSERT_TRUE(eventually([&] { return inModal(name) != nullptr; })) << name.toStdString();
    uitest::click(inModal(name));
  }
  void confirm() { press("confirm-ok"); }
  // A click once the widget has its size: a sheet whose content just grew lays it out
  // squeezed, at no height, before it places itself anew.
  void clickLaidOut(const QString& name) {
    ASSERT_TRUE(eventually([&] { return find(name) && !find(name)->rect().isEmpty(); })) << name.toStdString();
    uitest::click(find(name));
  }
  void setField(const QString& name, const QString& text) {
    auto* edit = find<AppTextField>(name)->lineEdit();
    edit->selectAll();
    edit->insert(text);
    uitest::settle();
  }

  QWidget window;
  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  QPointer<MachinesSection> section;
};

TEST_F(MachinesSectionTest, TrustRenameAndDisconnectFromTheDetails) {
  admin->setMachines(FakeJson::array({{{"id", "m1"}, {"name", "Студия"}, {"platform", "macos"}, {"status", "online"},
                                       {"grants", {"files"}}, {"busy", 1}}}));
  AppState& s = makeState();
  open(s);
  ASSERT_TRUE(eventually([&] { return find("machine-m1") != nullptr; }));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(find("machine-m1"))
                  ->text(QAccessible::Description)
                  .startsWith(machineState(Json{{"status", "online"}})))
      << "a reader hears the state the row shows";
  uitest::click(find("machine-m1"));
  ASSERT_TRUE(eventually([&] { return find("machine-page-m1") != nullptr; }));
  EXPECT_TRUE(find<KitLabel>("machine-seen")->text().endsWith(" · 1 чат"));
  // The page reads by its machine; a reload that changed nothing keeps its controls and the focus.
  {
    AppModalHost* host = nullptr;
    for (auto* h : window.findChildren<AppModalHost*>())
      if (!h->closing()) host = h;
    ASSERT_TRUE(host);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(host)->text(QAccessible::Name), "Студия");
    QWidget* rename = find("machine-rename");
    rename->setFocus(Qt::TabFocusReason);
    const int before = loads();
    clock->advance(5s);
    ASSERT_TRUE(eventually([&] { return loads() > before; }));
    uitest::settle();
    EXPECT_EQ(QApplication::focusWidget(), rename);
  }

  // On asks first; a cancel sends nothing.
  uitest::click(find<AppRow>("trusted-m1")->rowSwitch());
  press("confirm-cancel");
  uitest::click(find<AppRow>("trusted-m1")->rowSwitch());
  confirm();
  ASSERT_TRUE(eventually([&] { return admin->actions().size() == 1; }));
  EXPECT_EQ(admin->actions()[0].first, "PATCH /v1/devices/m1");
  EXPECT_EQ(admin->actions()[0].second.dump(), R"({"trusted":true})");
  ASSERT_TRUE(eventually([&] { return find<AppRow>("trusted-m1") && find<AppRow>("trusted-m1")->rowSwitch()->value(); }));

  uitest::click(find("machine-rename"));
  ASSERT_TRUE(eventually([&] { return find("rename-field") != nullptr; }));
  setField("rename-field", "   ");
  uitest::click(find("rename-save"));
  ASSERT_TRUE(eventually([&] { return find("rename-field") == nullptr || !find("rename-field")->isVisible(); }));
  uitest::click(find("machine-rename"));
  ASSERT_TRUE(eventually([&] { return find("rename-field") && find("rename-field")->isVisible(); }));
  setField("rename-field", " Мастерская ");
  uitest::click(find("rename-save"));
  ASSERT_TRUE(eventually([&] { return admin->actions().size() == 2; }));
  EXPECT_EQ(admin->actions()[1].second.dump(), R"({"name":"Мастерская"})");

  admin->failNextAction(500);
  uitest::click(find("machine-revoke"));
  confirm();
  ASSERT_TRUE(eventually([&] { return find("details-error") != nullptr; }));
  EXPECT_TRUE(find<KitLabel>("details-error")->text().startsWith("Не отключено. "));
  EXPECT_TRUE(find("machine-page-m1"));
  clickLaidOut("machine-revoke");
  confirm();
  ASSERT_TRUE(eventually([&] { return find("machine-m1") == nullptr; }));
  EXPECT_EQ(admin->actions().back().first, "DELETE /v1/devices/m1");
  ASSERT_TRUE(eventually([&] { return find("machine-page-m1") == nullptr || !find("machine-page-m1")->isVisible(); }));
  EXPECT_TRUE(find("machines-empty"));
}

TEST_F(MachinesSectionTest, AddByHandShowsTheCommandAndTheOneTimeToken) {
  AppState& s = makeState();
  open(s);
  EXPECT_TRUE(find("machines-empty"));
  uitest::click(find("machine-add"));
  // The install page offers SSH first; the manual path closes it.
  press("install-manual-link");
  ASSERT_TRUE(eventually([&] { return find("machine-name") != nullptr; }));
  EXPECT_FALSE(find<AppButton>("machine-next")->isActive());
  setField("machine-name", "  ");
  EXPECT_FALSE(find<AppButton>("machine-next")->isActive());
  setField("machine-name", " Сервер ");
  uitest::click(find<AppSegmented>("machine-platform")->segmentButtons()[1]);
  uitest::click(find("machine-next"));
  ASSERT_TRUE(eventually([&] { return find("install-token") != nullptr; }));
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"name":"Сервер","platform":"linux","kind":"executor"})");
  auto* token = find<CopyBox>("install-token");
  EXPECT_TRUE(token->copyText().startsWith("kv_once_m-new-1_")) << token->copyText().toStdString();
  uitest::click(token->findChild<QWidget*>("copy-button"));
  EXPECT_TRUE(token->copied());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), token->copyText());
  EXPECT_TRUE(find<CopyBox>("install-command")->copyText().isEmpty() ||
              find<CopyBox>("install-command")->copyText().contains("https://"));
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().save(uitest::artifactDir() + "/machine_install_dialog.png");
  uitest::click(find("install-done"));
  ASSERT_TRUE(eventually([&] { return find("machine-m-new-1") != nullptr; }));
}

// The command for an HTTPS server (as the dialog shows it) and the dialog's
// one-time token, run as the owner would (without sudo: the test is its own
// user), install the built agent from the local server's script; it links
// with the token and the new machine turns online under its name.
TEST_F(MachinesSectionTest, TheShownCommandInstallsAnAgentThatLinks) {
  vtest::FakeDeviceLink link(vtest::TlsOptions{"127.0.0.1"});
  vtest::FakeServer site{vtest::TlsOptions{.hostName = "127.0.0.1"}};
  vtest::FakeAgentScript script(site);
  vtest::wireAgentLink(link, *admin, script);
  admin->onRegistered = [&link](const std::string& id, const std::string& token) { vtest::allowOnLink(link, token, id); };
  AppState& s = makeState();
  open(s);
  uitest::click(find("machine-add"));
  press("install-manual-link");
  ASSERT_TRUE(eventually([&] { return find("machine-name") != nullptr; }));
  setField("machine-name", "w2 box");
  uitest::click(find<AppSegmented>("machine-platform")->segmentButtons()[1]);
  uitest::click(find("machine-next"));
  ASSERT_TRUE(eventually([&] { return find("install-token") != nullptr; }));
  const QString token = find<CopyBox>("install-token")->copyText();
  const QString command = installCommand(QString::fromStdString(site.baseUrl()), QStringLiteral("linux"));
  ASSERT_TRUE(command.startsWith(QStringLiteral("sudo bash -c \"$(curl -fsSL https://"))) << command.toStdString();

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const auto save = [&](const QString& name, const QByteArray& pem) {
    QFile f(home.path() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pem);
    return f.fileName();
  };
  const QString ca = save("link-ca.pem", link.caPem());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* gone : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                           "XDG_DATA_HOME", "VELMORA_TOKEN"})
    env.remove(gone);
  env.insert("HOME", home.path());
  env.insert("VELMORA_AGENT_BIN", VELMORA_AGENT_EXE);
  env.insert("VELMORA_DEV_CA", ca);
  env.insert("CURL_CA_BUNDLE", save("site-ca.pem", QByteArray::fromStdString(site.caPem())));
  // As root the script would make a user of its own: keep this one.
  if (const passwd* me = ::getpwuid(::geteuid())) env.insert("VELMORA_AGENT_USER", QString::fromLocal8Bit(me->pw_name));
  const auto run = [&](const QString& program, const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    // The agent links through this loop, so spin it while the script waits.
    EXPECT_TRUE(eventually([&] { return p.state() == QProcess::NotRunning; }, 90s));
    return std::tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                      QString::fromUtf8(p.readAllStandardError()));
  };
  const auto [code, out, err] = run("bash", {"-c", command.mid(5)}, token.toUtf8() + "\n");
  EXPECT_EQ(code, 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains("Velmora: connected to " + link.url().toString())) << out.toStdString();
  EXPECT_FALSE(out.contains(token) || err.contains(token));  // the token is never echoed
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] {
    const Json* m = AppStatePeer::machine(s, QStringLiteral("m-new-1"));
    return m && jsonText(*m, "status") == QLatin1String("online");
  }));
  EXPECT_EQ(jsonText(*AppStatePeer::machine(s, QStringLiteral("m-new-1")), "name"), "w2 box");

  // An agent enrolled with a token of no listed machine (as scripts/run
  // installs one) joins the list under the name it gave.
  link.allowToken("kv_local_agent_token_0001");
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  const QString mine = env.value("HOME");
  env.insert("HOME", other.path());
  const auto [localCode, localOut, localErr] =
      run(VELMORA_AGENT_EXE, {"install", "--server", link.url().toString(), "--token-file", "-", "--name", "Velmora local"},
          "kv_local_agent_token_0001\n");
  EXPECT_EQ(localCode, 0) << localErr.toStdString();
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] {
    for (const Json& m : s.machines())
      if (jsonText(m, "name") == QLatin1String("Velmora local") && jsonText(m, "status") == QLatin1String("online"))
        return find(QStringLiteral("machine-") + jsonText(m, "id")) != nullptr;
    return false;
  }));
  run(VELMORA_AGENT_EXE, {"uninstall", "--purge"}, {});
  env.insert("HOME", mine);

  // A token of the wrong form stops the script before anything is installed.
  const auto [badCode, badOut, badErr] = run("bash", {"-c", command.mid(5)}, "kv_short\n");
  EXPECT_EQ(badCode, 1);
  EXPECT_TRUE(badErr.contains("this is not a machine token (it starts with kv_)")) << badErr.toStdString();
  const auto [gone, goneOut, goneErr] = run(VELMORA_AGENT_EXE, {"uninstall", "--purge"}, {});
  EXPECT_EQ(gone, 0) << goneErr.toStdString();
  site.stop();
}

// «Права агента» of a machine whose own agent program is linked: what the
// sheet shows and sends follows what the agent reports, also after a change
// on the machine's terminal and after its grants record was damaged.
TEST_F(MachinesSectionTest, TheGrantsSheetFollowsWhatTheAgentHolds) {
  vtest::FakeDeviceLink link(vtest::TlsOptions{"127.0.0.1"});
  vtest::FakeAgentScript script(server);
  vtest::wireAgentLink(link, *admin, script);
  admin->setCatalog(vtest::demoServerCatalog());
  admin->setCatalogByPlatform(true);
  admin->setMachines(FakeJson::array({{{"id", "m-box"}, {"name", "box"}, {"platform", "linux"}, {"status", "offline"}}}));
  vtest::LinkedAgent agent(link, QStringLiteral(VELMORA_AGENT_EXE), "m-box");
  AppMotion::setDisableAnimations(&window, true);  // positions are compared below
  QString why;
  ASSERT_TRUE(agent.start(&why)) << why.toStdString();
  AppState& s = makeState();
  open(s);
  ASSERT_TRUE(eventually([&] { return find("machine-m-box") != nullptr; }));
  uitest::click(find("machine-m-box"));
  ASSERT_TRUE(eventually([&] { return find("access-link-m-box") != nullptr; }));
  clickLaidOut("access-link-m-box");
  ASSERT_TRUE(eventually([&] { return find("perm-save") != nullptr; }));
  auto* sheet = find<AgentPermissions>("agent-access-m-box");
  ASSERT_NE(sheet, nullptr);
  const auto label = [&](const QString& key) {
    auto* l = sheet->findChild<KitLabel*>(key);
    return l ? l->text() : QStringLiteral("<none>");
  };
  const auto on = [&](const char* name) {
    auto* sw = sheet->findChild<AppSwitch*>(QStringLiteral("perm-switch-") + name);
    return sw && sw->value();
  };
  // The panel re-reads the machines every second tick of its clock.
  int spins = 0;
  const auto follows = [&](const std::function<bool()>& cond) {
    return eventually([&] {
      if (++spins % 25 == 0) clock->advance(1s);
      return cond();
    }, 60s);
  };
  const auto shot = [&](const char* name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    window.grab().save(uitest::artifactDir() + "/" + name + ".png");
  };
  // The sheet's title is the only heading.
  const auto labels = sheet->findChildren<KitLabel*>();
  EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](KitLabel* l) { return l->text() == "Права агента"; }), 0);

  const QStringList all{"files", "terminal", "browser", "screen_recording", "accessibility"};
  clickLaidOut("perm-all");
  shot("agent_sheet_before_save");
  // The save's note takes a line kept for it: nothing moves under the pointer.
  const auto at = [&](const char* key) {
    QWidget* w = sheet->findChild<QWidget*>(key);
    return w ? w->mapTo(&window, QPoint()) : QPoint(-1, -1);
  };
  const QPoint saveAt = at("perm-save");
  clickLaidOut("perm-save");
  ASSERT_TRUE(eventually([&] { return sheet->findChild<KitLabel*>("access-note") != nullptr; }));
  uitest::settle();
  shot("agent_sheet_after_save");
  EXPECT_EQ(at("perm-save"), saveAt);
  ASSERT_TRUE(follows([&] { return label("perm-summary") == "Выдано 5 из 5"; }))
      << label("perm-summary").toStdString() << admin->machines().dump()
      << (link.statuses().empty() ? std::string("no status") : link.statuses().back().dump());
  for (const QString& n : all) {
    EXPECT_TRUE(on(n.toUtf8().constData())) << n.toStdString();
    EXPECT_EQ(label("perm-chip-text-" + n), "Есть") << n.toStdString();
    EXPECT_EQ(sheet->findChild<QWidget*>("perm-ask-" + n), nullptr) << n.toStdString();
  }
  shot("agent_sheet_granted");

  // Computer control withdrawn on the machine's terminal.
  const auto set = agent.run({"grants", "--set", "files,terminal,browser,screen_recording"});
  ASSERT_EQ(set.code, 0) << set.err.toStdString();
  ASSERT_TRUE(follows([&] { return label("perm-summary") == "Выдано 4 из 4"; })) << label("perm-summary").toStdString();
  EXPECT_FALSE(on("accessibility"));
  EXPECT_EQ(label("perm-chip-text-accessibility"), "Нет");
  // Only «Терминал» switched off here: computer control stays withdrawn.
  clickLaidOut("perm-switch-terminal");
  clickLaidOut("perm-save");
  ASSERT_TRUE(eventually([&] { return admin->actions().size() >= 2; }));
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"grants":["files","browser","screen_recording"],"ask":false})");
  ASSERT_TRUE(follows([&] { return label("perm-summary") == "Выдано 3 из 3"; })) << label("perm-summary").toStdString();
  EXPECT_FALSE(on("accessibility"));
  EXPECT_FALSE(on("terminal"));

  // A damaged record, found as the agent starts: it holds nothing and says so.
  const QString status = agent.stateDir() + "/status.json";
  QFile statusFile(status);
  ASSERT_TRUE(statusFile.open(QIODevice::ReadOnly));
  const qint64 pid = FakeJson::parse(statusFile.readAll().toStdString(), nullptr, false).value("pid", 0LL);
  ASSERT_GT(pid, 0);
  ::kill(pid_t(pid), SIGTERM);
  ASSERT_TRUE(eventually([&] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return link.linkedDevice().empty() && (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "));
  }));
  QFile grants(agent.stateDir() + "/grants.json");
  ASSERT_TRUE(grants.open(QIODevice::WriteOnly | QIODevice::Truncate));
  grants.write("{\"grants\": [\"files\", ");
  grants.close();
  const auto restarted = agent.run({"restart"});
  ASSERT_EQ(restarted.code, 0) << restarted.err.toStdString();
  ASSERT_TRUE(follows([&] { return sheet->findChild<KitLabel*>("grants-damaged") != nullptr; }));
  // The line carries the reason the agent reported.
  const auto reported = agent.run({"status", "--json"});
  const QString reason = QString::fromStdString(
      Json::parse(reported.out.toStdString(), nullptr, false).value("grants_error", std::string()));
  EXPECT_FALSE(reason.isEmpty()) << reported.out.toStdString();
  EXPECT_TRUE(label("grants-damaged").endsWith(reason)) << label("grants-damaged").toStdString();
  EXPECT_EQ(label("perm-summary"), "Выдано 0 из 0");
  for (const QString& n : all) EXPECT_FALSE(on(n.toUtf8().constData())) << n.toStdString();
  EXPECT_EQ(sheet->findChild<KitLabel*>("grants-unset"), nullptr);
  shot("agent_sheet_damaged");
  // Given again from the sheet, the record is whole.
  clickLaidOut("perm-switch-files");
  clickLaidOut("perm-save");
  ASSERT_TRUE(follows([&] {
    return label("perm-summary") == "Выдано 1 из 1" && sheet->findChild<KitLabel*>("grants-damaged") == nullptr;
  })) << label("perm-summary").toStdString();
  EXPECT_TRUE(on("files"));
}

TEST_F(MachinesSectionTest, ReloadsEveryFiveSecondsOnlyOnScreen) {
  AppState& s = makeState();
  open(s);
  const int before = loads();
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return loads() == before + 1; }));
  section->setOnScreen(false);
  clock->advance(5s);
  vtest::spin(50ms);
  EXPECT_EQ(loads(), before + 1);
  section->setOnScreen(true);
  ASSERT_TRUE(eventually([&] { return loads() == before + 2; }));
}

// Closing the section while its list is held aborts the load at the server.
TEST_F(MachinesSectionTest, ClosingTheSectionAbortsItsLoadAtTheServer) {
  AppState& s = makeState();
  vtest::HeldRoute held(server, "GET", "/v1/machines");
  section = new MachinesSection(&s, &window);
  section->show();
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete section.data();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
}

}  // namespace
}  // namespace machines
