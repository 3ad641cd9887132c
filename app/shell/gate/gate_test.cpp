#include "shell/gate/gate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include "shell/gate/gate_pages.h"
#include "shell/gate/root_window.h"
#include "shell/production_wiring.h"
#include "platform/deployment.h"
#include "platform/first_frame.h"
#include "platform/secrets.h"
#include "login/ai_consent.h"
#include "state/app_state_test_fixture.h"
#include "api_peer.h"

namespace {

using namespace apptest;

class GateTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    serverUrl = api->server;
    prefs->setString("kavri.server", serverUrl);
    services = GateServices::standard(wiringOn(secrets), dir.path());
    services.api = [this](const QString& address) {
      made.push_back(std::make_shared<Api>(address, secrets));
      return made.back();
    };
    // The consent is given; its own screen has its own tests.
    services.pendingConsent = [](std::shared_ptr<Api>, Json,
                                 bool) -> QCoro::Task<std::shared_ptr<AiConsent>> {
      co_return std::shared_ptr<AiConsent>();
    };
  }
  void TearDown() override {
    gate.reset();
    // The sessions' requests end with their apis, not on a later turn.
    for (const auto& a : made) a->close();
    vtest::spin(20ms);
    runTask(FileShelf::wipeAll(dir.path()));
    made.clear();
    AppStateTest::TearDown();
  }

  Gate& show() {
    gate = std::make_unique<Gate>(services, GateViews::standard());
    gate->resize(900, 700);
    gate->show();
    return *gate;
  }
  bool showsSoon(const char* kind) {
    return eventually([&] { return gate->showing() == QLatin1String(kind); });
  }
  // The wiring as main makes it, on the test's store, its sessions' secrets the given ones.
  std::shared_ptr<core::Wiring> wiringOn(std::shared_ptr<platform::Secrets> given) const {
    shell::ProcessServices services;
    services.prefs = [p = prefs]() -> platform::Prefs& { return *p; };
    services.secrets = std::move(given);
    return shell::productionWiring(std::move(services));
  }
  // A refresh token of the fake server kept for the address.
  void keepSession() {
    auto keeper = std::make_shared<Api>(serverUrl, secrets);
    signIn(*keeper);
  }

  QString serverUrl;
  GateServices services;
  std::vector<std::shared_ptr<Api>> made;
  std::unique_ptr<Gate> gate;
};

TEST_F(GateTest, WithoutAKeptSessionTheLoginScreenShowsWithNoNotice) {
  runTask(ApiPeer::_saveRefresh(*api, std::nullopt));  // nothing kept
  show();
  ASSERT_TRUE(showsSoon("login"));
  EXPECT_FALSE(gate->noticeText());
}

TEST_F(GateTest, AKeptSessionIsEnteredWithoutAskingTheServerForTheAccount) {
  keepSession();
  prefs->setString(meKey(), QStringLiteral(R"({"id":"anna","name":"Анна"})"));
  show();
  ASSERT_TRUE(showsSoon("home"));
  ASSERT_NE(gate->sessionState(), nullptr);
  EXPECT_TRUE(gate->sessionState()->meFromKept) << "identified from the kept record";
}

// The main window shows no busy frame for a start that is quickly past it:
// the gate starts while the window is hidden, and the window shows with the
// first view past the busy mark.
TEST_F(GateTest, TheMainWindowShowsWithTheFirstViewPastTheBusyMark) {
  keepSession();
  prefs->setString(meKey(), QStringLiteral(R"({"id":"anna","name":"Анна"})"));
  RootWindow window(wiringOn(secrets));
  ASSERT_EQ(window.gate()->showing(), QStringLiteral("busy"));
  struct ShownWith : QObject {
    Gate* gate = nullptr;
    QStringList kinds;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Show) kinds << gate->showing();
      return false;
    }
  } shownWith;
  shownWith.gate = window.gate();
  window.installEventFilter(&shownWith);
  window.showWhenReady();
  ASSERT_TRUE(eventually([&] { return window.isVisible(); }));
  EXPECT_EQ(shownWith.kinds.size(), 1);
  EXPECT_NE(shownWith.kinds.value(0), QStringLiteral("busy"));
  window.removeEventFilter(&shownWith);
}

// The program's icon is drawn once the first view has painted, in its four sizes.
TEST_F(GateTest, TheProgramIconFollowsTheFirstFrame) {
  const QIcon before = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon());
  platform::FirstFrame::arm(std::chrono::minutes(10));
  {
    RootWindow window(wiringOn(secrets));
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    platform::FirstFrame::release();
  }
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  EXPECT_EQ(sizes, (QList<QSize>{QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(256, 256)}));
  QApplication::setWindowIcon(before);
}

TEST_F(GateTest, AKeptSessionEntersOfflineWhenTheServerIsDown) {
  const QString down = QStringLiteral("http://127.0.0.1:%1").arg(vtest::unusedPort());
  prefs->setString("kavri.server", down);
  prefs->setString(QStringLiteral("kavri.me.") + down, QStringLiteral(R"({"id":"anna"})"));
  {
    auto keeper = std::make_shared<Api>(down, secrets);
    runTask(ApiPeer::_saveRefresh(*keeper, QStringLiteral("kept-refresh")));
  }
  show();
  ASSERT_TRUE(showsSoon("home"));
  ASSERT_TRUE(eventually([&] { return gate->sessionState() && gate->sessionState()->linkIsDown; }));
}

TEST_F(GateTest, WithoutAKeptRecordAnUnreachableServerShowsTheNoConnectionPage) {
  const QString down = QStringLiteral("http://127.0.0.1:%1").arg(vtest::unusedPort());
  prefs->setString("kavri.server", down);
  {
    auto keeper = std::make_shared<Api>(down, secrets);
    runTask(ApiPeer::_saveRefresh(*keeper, QStringLiteral("kept-refresh")));
  }
  show();
  ASSERT_TRUE(showsSoon("noServer"));
  EXPECT_FALSE(runTask(gate->_retry())) << "still unreachable";
}

TEST_F(GateTest, SigningOutTwiceSignsOutOnceAndForgetsTheSession) {
  keepSession();
  prefs->setString(meKey(), QStringLiteral(R"({"id":"anna"})"));
  show();
  ASSERT_TRUE(showsSoon("home"));
  runTask(gate->sessionState()->saveSession());
  ASSERT_TRUE(prefs->contains("kavri.session"));

  auto first = gate->_signOut();
  auto second = gate->_signOut();
  EXPECT_EQ(gate->showing(), "busy");
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(gate->showing(), "login");
  EXPECT_EQ(auth->logoutCount(), 1);
  EXPECT_FALSE(prefs->contains("kavri.session"));
  EXPECT_FALSE(prefs->contains(meKey()));
  EXPECT_FALSE(gate->noticeText());
}

TEST_F(GateTest, AForcedPasswordChangeNeverStartsTheSession) {
  keepSession();
  prefs->setString(meKey(), QStringLiteral(R"({"id":"anna","password_change_required":true})"));
  show();
  ASSERT_TRUE(showsSoon("passwordChange"));
  ASSERT_NE(gate->sessionState(), nullptr);
  EXPECT_FALSE(AppStatePeer::started(*gate->sessionState()));
  runTask(gate->_signOut());
  EXPECT_EQ(gate->showing(), "login");
}

TEST_F(GateTest, AStoredAddressIsMigratedToItsCanonicalForm) {
  const QString sloppy = serverUrl + QStringLiteral("/");
  ASSERT_NE(sloppy, serverUrl);
  prefs->setString("kavri.server", sloppy);
  prefs->setString(QStringLiteral("kavri.me.") + sloppy, QStringLiteral(R"({"id":"anna"})"));
  prefs->setString(QStringLiteral("kavri.outbox.") + sloppy + QStringLiteral(".anna"), QStringLiteral("[]"));
  prefs->setString(QStringLiteral("kavri.ai-consent.1.") + sloppy + QStringLiteral(".anna"), QStringLiteral("x"));
  prefs->setString(QStringLiteral("kavri.ai-consent.1.") + serverUrl + QStringLiteral(".anna"), QStringLiteral("kept"));
  show();
  ASSERT_TRUE(eventually([&] { return !gate->busy(); }));
  EXPECT_EQ(prefs->getString("kavri.server"), serverUrl);
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.me.") + sloppy));
  EXPECT_TRUE(prefs->contains(QStringLiteral("kavri.outbox.") + serverUrl + QStringLiteral(".anna")));
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.ai-consent.1.") + serverUrl + QStringLiteral(".anna")),
            QStringLiteral("kept"));
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.ai-consent.1.") + sloppy + QStringLiteral(".anna")));
}

// Every session the gate starts keeps its secrets in the ones its wiring was
// given; a wiring given none keeps its own, never another wiring's.
TEST_F(GateTest, EachSessionKeepsItsSecretsInTheOnesItsWiringWasGiven) {
  const std::shared_ptr<platform::Secrets> own = platform::Secrets::inMemory();
  const GateServices given = GateServices::standard(wiringOn(own), dir.path());
  EXPECT_EQ(given.api(serverUrl)->secrets(), own);
  const std::shared_ptr<platform::Secrets> first =
      GateServices::standard(shell::productionWiring(), dir.path()).api(serverUrl)->secrets();
  const std::shared_ptr<platform::Secrets> second =
      GateServices::standard(shell::productionWiring(), dir.path()).api(serverUrl)->secrets();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(first, own);
}

// The gate keeps to the store its wiring hands: it reads and migrates the
// address there, and every session it starts reads and writes the same one.
TEST_F(GateTest, TheStoreTheWiringHandsIsTheOneTheGateAndItsSessionsUse) {
  platform::MemoryPrefs own;
  shell::ProcessServices given;
  given.prefs = [&own]() -> platform::Prefs& { return own; };
  const GateServices standard = GateServices::standard(shell::productionWiring(std::move(given)), dir.path());
  services.prefs = standard.prefs;
  services.state = standard.state;
  keepSession();
  const QString sloppy = serverUrl + QStringLiteral("/");
  own.setString("kavri.server", sloppy);
  own.setString(QStringLiteral("kavri.me.") + sloppy, QStringLiteral(R"({"id":"anna"})"));
  show();
  ASSERT_TRUE(showsSoon("home"));
  ASSERT_NE(gate->sessionState(), nullptr);
  EXPECT_EQ(gate->sessionState()->prefs, &own);
  EXPECT_TRUE(gate->sessionState()->meFromKept);
  EXPECT_EQ(own.getString("kavri.server"), serverUrl);
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.me.") + serverUrl)) << "the process's store is left alone";
  gate.reset();
}

TEST(GateDefaultServer, TakesVelmoraServerOnlyUnderTheLoginFormsRule) {
  const QString official = platform::canonicalServerUrl(platform::kDefaultServerUrl.toString());
  struct Case {
    const char* env;
    QString server;
  };
  for (const Case& c : {Case{"", official}, Case{"https://staging.example/ ", "https://staging.example"},
                        Case{"http://staging.example", official}, Case{"ftp://x", official},
                        Case{"staging.example", official}}) {
    qputenv("VELMORA_SERVER", c.env);
    EXPECT_EQ(Gate::defaultServer(), c.server) << c.env;
  }
  qunsetenv("VELMORA_SERVER");
}

// A gate destroyed while it waits to enter (here on the consent) closes the
// session, and the restore it was running goes no further: the close wakes
// the waiting coroutines from inside the destructor, where a QPointer to the
// gate has not yet cleared.
TEST_F(GateTest, AGateDestroyedWhileEnteringGoesNoFurther) {
  keepSession();
  prefs->setString(meKey(), QStringLiteral(R"({"id":"anna"})"));
  services.pendingConsent = [p = prefs](std::shared_ptr<Api> a, Json,
                                      bool) -> QCoro::Task<std::shared_ptr<AiConsent>> {
    co_return std::make_shared<AiConsent>(a->server, QStringLiteral("anna"), *p);
  };
  gate = std::make_unique<Gate>(services, GateViews::standard());
  auto restore = platform::Completion::start(gate->_restore());
  ASSERT_TRUE(showsSoon("consent"));
  auto refreshes = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path.ends_with("/auth/refresh") ? 1 : 0;
    return n;
  };
  const int before = refreshes();

  gate.reset();
  runTask(restore->settle());
  EXPECT_EQ(refreshes(), before) << "the restore went on to renew the session";
}

}  // namespace

TEST_F(GateTest, ALostSessionKeepsTheUnsentMessagesAndASignOutForgetsThem) {
  const QString outboxKey = QStringLiteral("kavri.outbox.") + serverUrl + QStringLiteral(".anna");
  const QString queued = QStringLiteral(R"([{"id":"m1","text":"Привет"}])");
  for (bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "session lost" : "signed out");
    keepSession();
    prefs->setString(meKey(), QStringLiteral(R"({"id":"anna"})"));
    prefs->setString(outboxKey, queued);
    prefs->setString(QStringLiteral("kavri.outbox.other.bob"), queued);
    show();
    ASSERT_TRUE(showsSoon("home"));
    // Its removal comes with that of the outboxes.
    runTask(gate->sessionState()->saveSession());
    ASSERT_TRUE(prefs->contains("kavri.session"));
    if (lost) {
      // The server refuses the renewal of an expired token.
      auth->expireAccessTokens();
      auth->refreshStatusOverride = 401;
      auto call = gate->sessionState()->api->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
      EXPECT_THROW(runTask(std::move(call)), ApiError);
      auth->refreshStatusOverride = 0;
    } else {
      runTask(gate->_signOut());
    }
    ASSERT_TRUE(showsSoon("login"));
    ASSERT_TRUE(eventually([&] { return !prefs->contains("kavri.session"); }));
    EXPECT_EQ(prefs->getString(outboxKey), lost ? std::optional<QString>(queued) : std::nullopt);
    EXPECT_EQ(prefs->contains(QStringLiteral("kavri.outbox.other.bob")), lost);
    gate.reset();
  }
}
