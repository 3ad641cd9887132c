// The way a new user goes, through the real gate, screens and fake server
// over TLS: sign in with name, password and a TOTP code, accept the consent,
// reach the home view; start again and land at home without typing; sign
// out and be back at the login screen with the session forgotten.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QFontInfo>
#include <optional>
#include <utility>

#include "platform/file_shelf.h"
#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/device_proof.h"
#include "fake_auth.h"
#include "fake_changes.h"
#include "fake_chats.h"
#include "fake_sending.h"
#include "fake_server.h"
#include "shell/gate/gate.h"
#include "home/home.h"
#include "net/entry_route.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "state/app_state.h"
#include "ui/kit/field.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "reply/tex_renderer.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

class GateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    store = vtest::installMemorySecrets();
    prefs = vtest::installMemoryPrefs();
    AppTheme::install(kavriTheme(Brightness::light));

    auto settings = net::EntryRoute::settings();
    keptSettings = settings;
    settings.trustedCertificates = QByteArray::fromStdString(server.caPem());
    net::EntryRoute::setSettings(settings);
    net::EntryRoute::resetInstance();

    auth = vtest::authWithAnna(server);
    auth->setFactor("anna", vtest::FakeAuth::Factor::totp);
    chats = std::make_unique<vtest::FakeChats>(server, *auth);
    chats->setMe({{"id", "anna"}, {"name", "Анна"}});
    address = QString::fromStdString(server.baseUrl());
    prefs->setString("kavri.server", address);
  }

  void TearDown() override {
    gate.reset();
    vtest::spin(20ms);
    // Cache writes the sessions queued reach the disk before the next test.
    FileShelf::finishWrites();
    server.stop();
    chats.reset();
    net::EntryRoute::setSettings(keptSettings);
    net::EntryRoute::resetInstance();
    AppTheme::uninstall();
    platform::Prefs::setInstance(nullptr);
    vtest::uninstallSecrets();
  }

  void start() {
    gate = std::make_unique<Gate>(GateServices::standard(), GateViews::standard());
    AppMotion::setDisableAnimations(gate.get(), true);
    gate->resize(900, 720);
    gate->show();
    QApplication::setActiveWindow(gate.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(gate.get()));
  }
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      vtest::spin(10ms);
    }
    return true;
  }
  bool shows(const char* kind) {
    return eventually([&] { return gate->showing() == QLatin1String(kind); });
  }
  // In the view shown now: a view the gate replaced may linger until it is deleted.
  QWidget* shown() const { return gate->shownView() ? gate->shownView() : gate.get(); }
  QWidget* find(const char* name) const { return shown()->findChild<QWidget*>(QString::fromLatin1(name)); }
  void type(const char* field, const QString& text) {
    auto* f = shown()->findChild<AppTextField*>(QString::fromLatin1(field));
    ASSERT_NE(f, nullptr) << field;
    f->lineEdit()->setFocus();
    QTest::keyClicks(f->lineEdit(), text);
  }
  void click(const char* name) {
    QWidget* w = find(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // From the login screen to home with name, password and code.
  // The limits are generous: a loaded machine runs a sign-in slowly.
  void signIn() {
    ASSERT_TRUE(eventually([&] {
      QWidget* submit = find("login-submit");
      return !gate->busy() && submit && submit->isVisible() && submit->isEnabled() && !submit->size().isEmpty();
    }, 30s));
    type("login-username", QStringLiteral("anna"));
    type("login-password", QStringLiteral("secret"));
    click("login-submit");
    ASSERT_TRUE(eventually([&] { return find("login-totp-code") && find("login-totp-code")->isVisible(); }, 30s))
        << [&] {
             std::string o = "showing " + gate->showing().toStdString();
             for (const char* n : {"login-username", "login-password"})
               if (auto* f = shown()->findChild<AppTextField*>(QString::fromLatin1(n)))
                 o += std::string(" ") + n + "=" + f->lineEdit()->text().toStdString();
             for (const auto& r : server.requests()) o += "\n" + r.method + " " + r.path;
             return o;
           }();
    type("login-totp-code", QStringLiteral("123456"));
    click("login-totp-submit");
    ASSERT_TRUE(eventually([&] { return gate->showing() == QLatin1String("consent") ||
                                        gate->showing() == QLatin1String("home"); }, 30s));
    if (gate->showing() == QLatin1String("consent")) click("ai-consent-accept");
    ASSERT_TRUE(shows("home"));
  }
  void shot(const char* name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    gate->grab().save(uitest::artifactDir() + QStringLiteral("/gate_") + QLatin1String(name) +
                      QStringLiteral(".png"));
  }

  vtest::FakeServer server{vtest::TlsOptions{"127.0.0.1"}};
  std::unique_ptr<vtest::FakeAuth> auth;
  std::unique_ptr<vtest::FakeChats> chats;
  std::shared_ptr<platform::MemorySecureStore> store;
  std::shared_ptr<platform::MemoryPrefs> prefs;
  net::EntryRoute::Settings keptSettings;
  QString address;
  std::unique_ptr<Gate> gate;
};

TEST_F(GateFlow, SignInWithACodeRestartSignedInAndSignOut) {
  start();
  ASSERT_TRUE(shows("login"));
  shot("login");
  type("login-username", QStringLiteral("anna"));
  type("login-password", QStringLiteral("secret"));
  click("login-submit");
  ASSERT_TRUE(eventually([&] { return find("login-totp-code") && find("login-totp-code")->isVisible(); }));
  shot("second_factor");
  type("login-totp-code", QStringLiteral("123456"));
  click("login-totp-submit");

  ASSERT_TRUE(shows("consent"));
  shot("consent");
  click("ai-consent-accept");
  ASSERT_TRUE(shows("home"));
  shot("home");
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.server")), address);

  // Quit and start again: the kept session is entered without typing.
  gate.reset();
  vtest::spin(50ms);
  start();
  ASSERT_TRUE(shows("home"));
  ASSERT_NE(gate->sessionState(), nullptr);
  EXPECT_EQ(gate->sessionState()->userId(), "anna");

  // Signing out (the settings' "Выйти") forgets the session on this device and on the server.
  auto* home = qobject_cast<Home*>(gate->shownView());
  ASSERT_NE(home, nullptr);
  home->signOutNow();
  ASSERT_TRUE(shows("login"));
  EXPECT_EQ(auth->logoutCount(), 1);
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.me.") + address));
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.session")));
  Api probe(address);
  EXPECT_FALSE(vtest::runTask(probe.hasSession()));
}

// The server stops taking the session while a message waits to be sent:
// the sign-out that follows keeps it, and it leaves once, after the next
// sign-in.
TEST_F(GateFlow, AMessageKeptThroughALostSessionGoesAfterSigningInAgain) {
  vtest::FakeSending sending(server, *auth, *chats);
  vtest::FakeChanges changes(server, *auth, *chats);
  chats->setModels({{"models", vtest::FakeJson::array({{{"id", "m1"}}})}});
  start();
  ASSERT_TRUE(shows("login"));
  signIn();
  AppState* s = gate->sessionState();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(eventually([&] { return !s->modelsMissing; }));
  s->composerModel = QStringLiteral("m1");

  auth->expireAccessTokens();
  auth->refreshStatusOverride = 401;
  s->newChat();
  const auto chatId = s->post(QStringLiteral("Не потеряйся"));
  ASSERT_TRUE(chatId);
  ASSERT_TRUE(shows("login"));
  EXPECT_TRUE(sending.created().empty());

  auth->refreshStatusOverride = 0;
  signIn();
  ASSERT_TRUE(eventually([&] { return sending.created().size() == 1; }, 30s));
  EXPECT_EQ(sending.created().front(), chatId->toStdString());
  AppState* again = gate->sessionState();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(eventually([&] { return again->outbox().unsent.empty() && !again->sending(); }))
      << (again->outbox().unsent.empty() ? std::string() : again->outbox().unsent.front().error.value_or(QString()).toStdString());
  EXPECT_EQ(sending.created().size(), 1u);
}

// A first paint of the login view, seen from the application's events.
class FirstLoginPaint : public QObject {
 public:
  explicit FirstLoginPaint(Gate& gate) : _gate(gate) { qApp->installEventFilter(this); }
  ~FirstLoginPaint() override { qApp->removeEventFilter(this); }
  bool seen = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
        _gate.showing() == QLatin1String("login")) {
      QWidget* view = _gate.shownView();
      auto* w = static_cast<QWidget*>(watched);
      seen = view && (w == view || view->isAncestorOf(w));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  Gate& _gate;
};

// What the start leaves until it is needed (font families the first view
// does not draw, the formula engine) is there for a user who signs in as
// soon as the login view has painted.
TEST_F(GateFlow, SigningInRightAfterTheFirstPaintFindsWhatTheStartLeftForLater) {
  gate = std::make_unique<Gate>(GateServices::standard(), GateViews::standard());
  FirstLoginPaint painted(*gate);
  AppMotion::setDisableAnimations(gate.get(), true);
  gate->resize(900, 720);
  gate->show();
  ASSERT_TRUE(eventually([&] { return painted.seen; }));
  signIn();
  auto* home = qobject_cast<Home*>(gate->shownView());
  ASSERT_NE(home, nullptr);
  home->grab();
  for (const auto& [style, family] : {std::pair{AppText::body(), "Velmora Sans"},
                                      std::pair{AppText::titleL(), "Velmora Serif"},
                                      std::pair{AppText::code(), "Velmora Mono"},
                                      std::pair{AppText::answerTable(false), "Velmora Sans Tnum"}})
    EXPECT_EQ(QFontInfo(style.font()).family(), family);
  std::optional<rich::TexResult> formula;
  rich::TexRenderer::instance().render(QStringLiteral("x^2"), false, 16,
                                       [&](const rich::TexResult& r) { formula = r; });
  ASSERT_TRUE(eventually([&] { return formula.has_value(); }));
  EXPECT_TRUE(formula->ok()) << formula->error.toStdString();
}

}  // namespace
