// The way a new user goes, through the real gate, screens and fake server
// over TLS: sign in with name, password and a TOTP code, accept the consent,
// reach the home view; start again and land at home without typing; sign
// out and be back at the login screen with the session forgotten.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QFontDatabase>
#include <QFontInfo>
#include <optional>
#include <utility>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/device_proof.h"
#include "app_state_peer.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "chat_state_peer.h"
#include "fake_auth.h"
#include "fake_catalogue.h"
#include "fake_changes.h"
#include "fake_chats.h"
#include "fake_sending.h"
#include "fake_server.h"
#include "home/home.h"
#include "home/sidebar_column.h"
#include "home/sidebar_list.h"
#include "net/entry_route.h"
#include "platform/file_shelf.h"
#include "platform/first_frame.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "platform/worker.h"
#include "reply/tex_renderer.h"
#include "run_task.h"
#include "settings/settings_shell.h"
#include "shell/desktop_background.h"
#include "shell/desktop_face.h"
#include "shell/gate/gate.h"
#include "shell/gate/root_window.h"
#include "small_tmpfs.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "state/view_settings.h"
#include "terminal/terminal_view.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

class GateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_shared<platform::MemoryPrefs>();
    process = prefs;
    AppTheme::install(kavriTheme(Brightness::light));

    auto settings = net::EntryRoute::instance().settings();
    keptSettings = settings;
    settings.trustedCertificates = QByteArray::fromStdString(server.caPem());
    net::EntryRoute::startForProcess(settings);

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
    net::EntryRoute::startForProcess(keptSettings);
    AppTheme::uninstall();
  }

  // The app's wiring, on the test's store and secrets.
  std::shared_ptr<core::Wiring> wiring() const {
    shell::ProcessServices services;
    services.prefs = [this]() -> platform::Prefs& { return *process; };
    services.secrets = secrets;
    return shell::productionWiring(std::move(services));
  }
  // The app's services; the sessions keep their lists on a shelf of the test's own.
  GateServices standardServices() const {
    return GateServices::standard(wiring(), shelfDir.path());
  }
  void start() {
    gate = std::make_unique<Gate>(standardServices(), GateViews::standard());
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
  std::shared_ptr<platform::MemorySecureStore> store = std::make_shared<platform::MemorySecureStore>();
  std::shared_ptr<platform::Secrets> secrets = std::make_shared<platform::Secrets>(store);
  std::shared_ptr<platform::MemoryPrefs> prefs;
  // The process's store as main hands it down: `prefs` unless a test opens a file.
  std::shared_ptr<platform::Prefs> process;
  net::EntryRoute::Settings keptSettings;
  QTemporaryDir shelfDir;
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
  Api probe(address, secrets);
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
  // Fonts load once a process: an earlier test of the same run may have drawn mono text.
  const bool monoBefore = QFontDatabase::families().contains(QStringLiteral("Velmora Mono"));
  gate = std::make_unique<Gate>(standardServices(), GateViews::standard());
  FirstLoginPaint painted(*gate);
  AppMotion::setDisableAnimations(gate.get(), true);
  gate->resize(900, 720);
  gate->show();
  ASSERT_TRUE(eventually([&] { return painted.seen; }));
  // The login view draws no mono text; a terminal still gets the app's.
  if (!monoBefore) {
    EXPECT_FALSE(QFontDatabase::families().contains(QStringLiteral("Velmora Mono")));
  }
  EXPECT_EQ(QFontInfo(terminal::TerminalView::terminalFont(13)).family(), "Velmora Mono");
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

// The first paint of a view kind, and what the session had done by then.
class FirstPaintOf : public QObject {
 public:
  FirstPaintOf(Gate& gate, const char* kind, std::function<void()> atPaint)
      : _gate(gate), _kind(QString::fromLatin1(kind)), _atPaint(std::move(atPaint)) {
    qApp->installEventFilter(this);
  }
  ~FirstPaintOf() override { qApp->removeEventFilter(this); }
  bool seen = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen && event->type() == QEvent::Paint && watched->isWidgetType() && _gate.showing() == _kind) {
      QWidget* view = _gate.shownView();
      auto* w = static_cast<QWidget*>(watched);
      if (view && (w == view || view->isAncestorOf(w))) {
        seen = true;
        _atPaint();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  Gate& _gate;
  QString _kind;
  std::function<void()> _atPaint;
};

// A start with kept lists paints the home from them before it asks the
// server anything; right after that paint the session is live: a kept chat
// opens from the server, the lists take a chat only the server has, and the
// kept session is renewed once.
TEST_F(GateFlow, TheHomeFromKeptListsPaintsBeforeTheRenewalAndIsLiveRightAfter) {
  using vtest::FakeJson;
  const auto row = [](const char* id, const char* title) {
    return FakeJson{{"id", id}, {"title", title}, {"updated_at", "2026-03-01T00:00:00Z"}};
  };
  chats->setThreads(FakeJson::array({row("c-kept", "Сохранённый чат")}));
  vtest::FakeChat chat;
  chat.messages = FakeJson::array({{{"id", "m1"}, {"seq", 1}, {"role", "user"}, {"text", "С сервера"}}});
  chats->putChat("c-kept", chat);
  start();
  signIn();
  AppState* first = gate->sessionState();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(eventually([&] { return first->listsReady && first->threads().size() == 1; }));
  gate.reset();
  vtest::spin(50ms);
  FileShelf::finishWrites();
  {
    auto shelf = FileShelf::of(address, QStringLiteral("anna"), shelfDir.path());
    ASSERT_TRUE(shelf);
    const Json kept = vtest::runTask(shelf->read(QStringLiteral("lists")));
    ASSERT_TRUE(kept.is_object()) << "the lists are kept";
  }

  chats->setThreads(FakeJson::array({row("c-new", "Только на сервере"), row("c-kept", "Сохранённый чат")}));
  const int renewals = auth->refreshCount();
  platform::FirstFrame::arm(std::chrono::minutes(10));
  const auto wired = wiring();
  DesktopBackground& background = wired->face<shell::DesktopFace>().background();
  gate = std::make_unique<Gate>(GateServices::standard(wired, shelfDir.path()), GateViews::standard());
  struct AtPaint {
    int renewals = -1;
    bool catchUpWaits = false;
    QStringList rows;
    std::size_t requests = 0;
    bool banner = true;
    bool desktop = true;
  } atPaint;
  const std::size_t requestsBefore = server.requests().size();
  FirstPaintOf painted(*gate, "home", [&] {
    AppState* s = gate->sessionState();
    if (!s) return;
    atPaint.renewals = auth->refreshCount();
    atPaint.catchUpWaits = AppStatePeer::catchUpPending(*s) && !AppStatePeer::catchingUp(*s);
    for (const auto& r : s->threads()) atPaint.rows << jsonMemberText(r, "id");
    atPaint.requests = server.requests().size();
    atPaint.banner = gate->findChild<QWidget*>(QStringLiteral("update-banner-host")) != nullptr;
    atPaint.desktop = background.started();
  });
  AppMotion::setDisableAnimations(gate.get(), true);
  gate->resize(900, 720);
  // The window's activation comes before the home's paint; its catch-up waits too.
  QObject::connect(gate.get(), &Gate::viewChanged, gate.get(), [](const QString& kind) {
    if (kind != QLatin1String("home")) return;
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  });
  gate->show();
  ASSERT_TRUE(eventually([&] { return painted.seen; }));
  EXPECT_EQ(atPaint.requests, requestsBefore) << "nothing is asked before the first paint";
  EXPECT_EQ(atPaint.renewals, renewals);
  EXPECT_TRUE(atPaint.catchUpWaits);
  EXPECT_EQ(atPaint.rows, QStringList{QStringLiteral("c-kept")});
  EXPECT_FALSE(atPaint.banner) << "the update banner follows the first paint";
  EXPECT_FALSE(atPaint.desktop) << "so do the background mode and the autostart entry";

  // Right after the paint.
  AppState* s = gate->sessionState();
  ASSERT_NE(s, nullptr);
  platform::quietly(s->openThread(s->threads().front()));
  ASSERT_TRUE(eventually([&] {
    return s->currentThreadId() == QStringLiteral("c-kept") && !s->loadingMessages &&
           !AppStatePeer::showingKept(*s) && !s->messages.empty() &&
           jsonMemberText(s->messages.back(), "id") == QStringLiteral("m1");
  })) << s->messages.dump();
  ASSERT_TRUE(
      eventually([&] { return !AppStatePeer::catchUpPending(*s) && s->threads().size() == 2; }));
  EXPECT_EQ(jsonMemberText(s->threads().front(), "id"), QStringLiteral("c-new"));
  EXPECT_FALSE(platform::FirstFrame::waiting());
  EXPECT_NE(gate->findChild<QWidget*>(QStringLiteral("update-banner-host")), nullptr);
  EXPECT_TRUE(background.started());
  EXPECT_EQ(auth->refreshCount(), renewals + 1);
}

// A message written on a full disk waits only in memory: closing the main
// window asks first. "Остаться" keeps the window and the message; "Выйти"
// closes it, and the quit's last write, with room back meanwhile, keeps the
// message for the next start, which sends it once.
TEST_F(GateFlow, QuittingWithAMessageOnlyInMemoryAsksFirst) {
  QTemporaryDir mount;
  ASSERT_TRUE(mount.isValid());
  vtest::SmallTmpfs disk(mount.path(), QStringLiteral("1m"));
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace here";
  const QString prefsPath = disk.path() + QStringLiteral("/prefs.json");
  auto filePrefs = std::make_shared<platform::FilePrefs>(prefsPath);
  filePrefs->setString(QStringLiteral("kavri.server"), address);
  process = filePrefs;
  vtest::FakeSending sending(server, *auth, *chats);
  vtest::FakeChanges changes(server, *auth, *chats);
  chats->setModels({{"models", vtest::FakeJson::array({{{"id", "m1"}}})}});
  sending.failRoute(vtest::FakeSending::kCreate, 503, "unavailable");
  start();
  signIn();
  gate.reset();
  vtest::spin(20ms);

  auto openRoot = [&] {
    auto* root = new RootWindow(wiring());
    AppMotion::setDisableAnimations(root, true);
    root->showWhenReady();
    EXPECT_TRUE(eventually([&] { return root->gate()->showing() == QLatin1String("home"); }));
    return root;
  };
  auto button = [](RootWindow* root, const char* name) {
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
    return w && w->isVisible() ? w : nullptr;
  };
  RootWindow* root = openRoot();
  AppState* s = root->gate()->sessionState();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(eventually([&] { return !s->modelsMissing; }));
  s->composerModel = QStringLiteral("m1");
  // Only the window's close tries the disk again here.
  AppStatePeer::outboxDiskRetry(*s) = 1h;
  AppStatePeer::outboxRetry(*s) = 1h;

  ASSERT_TRUE(disk.fill());
  s->newChat();
  ASSERT_TRUE(s->post(QStringLiteral("Написано на полном диске")));
  const QString id = s->outbox().unsent.back().id;
  ASSERT_TRUE(eventually([&] { return s->outboxUnkeptCount() == 1; }));

  root->close();
  ASSERT_TRUE(eventually([&] { return button(root, "confirm-cancel") != nullptr; }));
  EXPECT_TRUE(root->isVisible());
  QWidget* stay = button(root, "confirm-cancel");
  QTest::mouseClick(stay, Qt::LeftButton, {}, stay->rect().center());
  ASSERT_TRUE(eventually([&] { return root->findChild<AppModalHost*>() == nullptr; }));
  EXPECT_TRUE(root->isVisible());
  EXPECT_EQ(s->outbox().unsent.size(), 1u);

  disk.free();
  root->close();
  ASSERT_TRUE(eventually([&] { return button(root, "confirm-ok") != nullptr; }));
  QWidget* leave = button(root, "confirm-ok");
  QTest::mouseClick(leave, Qt::LeftButton, {}, leave->rect().center());
  ASSERT_TRUE(eventually([&] { return !root->isVisible(); }));
  delete root;
  vtest::spin(20ms);
  process = prefs;
  filePrefs.reset();
  platform::Worker::disk().drain();

  sending.clearFailure(vtest::FakeSending::kCreate);
  filePrefs = std::make_shared<platform::FilePrefs>(prefsPath);
  process = filePrefs;
  root = openRoot();
  ASSERT_TRUE(eventually([&] { return !sending.created().empty(); }));
  AppState* again = root->gate()->sessionState();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(eventually([&] { return again->outbox().unsent.empty() && !again->sending(); }));
  EXPECT_EQ(sending.created().size(), 1u);
  const auto sent = sending.messagesOf(sending.created().front());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), id.toStdString()), 1);
  delete root;
  vtest::spin(20ms);
}

}  // namespace

namespace {

// The open sheets and dialogs of the window, bottom first.
QList<AppModalHost*> modals(QWidget* window) {
  QList<AppModalHost*> out;
  for (QObject* o : window->children())
    if (auto* host = qobject_cast<AppModalHost*>(o); host && host->isVisible() && !host->closing()) out << host;
  return out;
}

bool focusIn(QWidget* w) {
  QWidget* f = w ? w->window()->focusWidget() : nullptr;
  return f && (f == w || w->isAncestorOf(f));
}

}  // namespace

// The settings as a new user walks them: the window opens on a built page,
// the text size keys work over it, a vault entry's sheet fits the window,
// the reveal's password field takes the focus, and Esc backs out one layer
// at a time with the focus staying on the layer left open.
TEST_F(GateFlow, SettingsOpenOnABuiltPageAndEscBacksOutALayerAtATime) {
  vtest::FakeVaultList vault(*auth);
  vault.setEntries("anna", vtest::FakeJson::array(
                               {{{"id", "v1"}, {"name", "github"}, {"kind", "token"}, {"ask", true}}}));
  start();
  signIn();
  auto* home = qobject_cast<Home*>(gate->shownView());
  ASSERT_NE(home, nullptr);
  QTest::keyClick(home->state(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).size() == 1; }));
  AppModalHost* window = modals(gate.get()).front();
  auto* desk = window->findChild<settings::SettingsDesktop*>();
  ASSERT_NE(desk, nullptr);
  ASSERT_FALSE(desk->items().isEmpty());
  // The window opens on «Модели», and every entry has a page.
  EXPECT_EQ(desk->current(), QStringLiteral("models"));
  for (const settings::SettingsItem& item : desk->items()) EXPECT_TRUE(item.page) << item.section.toStdString();
  ASSERT_NE(desk->bodyFor(desk->current()), nullptr);

  // The text size keys reach the app over the settings.
  const qreal scale = KeptTextScale::instance().value();
  QWidget* row = desk->navRow(QStringLiteral("keys"));
  ASSERT_NE(row, nullptr);
  row->setFocus(Qt::TabFocusReason);
  QTest::keyClick(row, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_NEAR(KeptTextScale::instance().value(), scale + 0.05, 1e-9);
  QTest::keyClick(row, Qt::Key_0, Qt::ControlModifier);
  EXPECT_NEAR(KeptTextScale::instance().value(), 1.0, 1e-9);
  // The appearance section names these keys, as this platform types them.
  desk->select(QStringLiteral("appearance"));
  QStringList hints;
  for (auto* label : desk->bodyFor(QStringLiteral("appearance"))->findChildren<KitLabel*>())
    if (label->text().contains(QStringLiteral("клавиши"))) hints << label->text();
  EXPECT_EQ(hints, QStringList{QStringLiteral("Быстрые клавиши: Ctrl++, Ctrl+\u2212 и Ctrl+0.")});

  desk->select(QStringLiteral("keys"));
  QWidget* entry = nullptr;
  ASSERT_TRUE(eventually([&] { return (entry = desk->findChild<QWidget*>(QStringLiteral("vault-v1"))) &&
                                      entry->isVisible(); }));
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).size() == 2; }));
  AppModalHost* sheet = modals(gate.get()).back();
  vtest::spin(20ms);
  // Every row of the sheet, with its switch and chevron, lies inside it and inside the window.
  const QRect page(sheet->mapTo(gate.get(), sheet->pageGeometry().topLeft()), sheet->pageGeometry().size());
  EXPECT_TRUE(gate->rect().contains(page)) << page.x() << "," << page.y() << " " << page.width() << "x" << page.height();
  for (const char* name : {"vault-show-v1", "vault-ask-v1", "vault-delete-v1"}) {
    auto* r = sheet->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(r, nullptr) << name;
    const QRect at(r->mapTo(gate.get(), QPoint(0, 0)), r->size());
    EXPECT_TRUE(page.contains(at)) << name << " " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
  }
  shot("vault_sheet");
  EXPECT_TRUE(focusIn(sheet));

  // "Показать значение": the password dialog, typing into its field at once.
  auto* show = sheet->findChild<QWidget*>(QStringLiteral("vault-show-v1"));
  QTest::mouseClick(show, Qt::LeftButton, {}, show->rect().center());
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).size() == 3; }));
  AppModalHost* dialog = modals(gate.get()).back();
  auto* password = dialog->findChild<AppTextField*>(QStringLiteral("reveal-password"));
  ASSERT_NE(password, nullptr);
  ASSERT_TRUE(eventually([&] { return gate->focusWidget() == password->input(); }));
  vtest::spin(20ms);
  {
    // The field, focus ring and all, lies inside what the dialog's block shows.
    auto* block = dialog->findChild<QScrollArea*>(QStringLiteral("dialog-block"));
    ASSERT_NE(block, nullptr);
    const QRect room(block->viewport()->mapTo(gate.get(), QPoint(0, 0)), block->viewport()->size());
    const QRect field(password->mapTo(gate.get(), QPoint(0, 0)), password->size());
    EXPECT_TRUE(room.contains(field)) << field.x() << "," << field.y() << " " << field.width() << "x" << field.height()
                                      << " in " << room.x() << "," << room.y() << " " << room.width() << "x" << room.height();
  }
  shot("reveal_password");

  // Esc closes the top layer only; the focus stays on the layer under it.
  QTest::keyClick(gate->focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).size() == 2; }));
  EXPECT_TRUE(focusIn(sheet));
  QTest::keyClick(gate->focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).size() == 1; }));
  EXPECT_TRUE(focusIn(window)) << (gate->focusWidget() ? gate->focusWidget()->metaObject()->className() : "none");
  QTest::keyClick(gate->focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).isEmpty(); }));
}

// The whole road with the keyboard alone, the focus checked at every step:
// sign in, open a chat from the sidebar, walk into its reply and out, pick a
// model with the chip's picker, open the settings and come back.
TEST_F(GateFlow, TheWholeRoadGoesByTheKeyboardAlone) {
  vtest::FakeChanges changes(server, *auth, *chats);
  chats->setThreads(vtest::FakeJson::array(
      {{{"id", "c1"}, {"title", "Поездка в Казань"}, {"updated_at", "2026-03-01T10:00:05Z"}}}));
  vtest::FakeChat chat;
  chat.messages.push_back({{"id", "c1-m1"}, {"seq", 1}, {"role", "user"}, {"text", "Куда сходить в Казани?"},
                           {"created_at", "2026-03-01T10:00:00Z"}});
  chat.messages.push_back({{"id", "c1-m2"}, {"seq", 2}, {"role", "assistant"}, {"turn_id", "t1"},
                           {"text", "В Кремль и на улицу Баумана."}, {"created_at", "2026-03-01T10:00:05Z"}});
  chat.updatedAt = "2026-03-01T10:00:05Z";
  chats->putChat("c1", chat);
  chats->setModels({{"models", vtest::FakeJson::array({{{"id", "auto"}, {"label", "Авто"}, {"provider", "auto"}},
                                                       {{"id", "claude/sonnet"}, {"label", "Claude · Sonnet"},
                                                        {"provider", "claude"}}})}});
  start();
  ASSERT_TRUE(shows("login"));

  QWidget* focus = nullptr;
  const auto at = [&] { return focus = QApplication::focusWidget(); };
  // The text field of that name has the typing.
  const auto typing = [&](const char* name) {
    auto* f = shown()->findChild<AppTextField*>(QString::fromLatin1(name));
    return f && at() == f->lineEdit();
  };
  // The nearest named widget up from the focus.
  const auto named = [&]() -> QString {
    for (QWidget* w = at(); w; w = w->parentWidget())
      if (!w->objectName().isEmpty()) return w->objectName();
    return {};
  };
  const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    ASSERT_NE(at(), nullptr);
    QTest::keyClick(focus, k, m);
    vtest::spin(10ms);
  };
  const auto keys = [&](const QString& text) {
    ASSERT_NE(at(), nullptr);
    QTest::keyClicks(focus, text);
  };

  // Sign-in: name, Tab, password, Enter; the code; the consent's button.
  ASSERT_TRUE(eventually([&] { return typing("login-username"); })) << named().toStdString();
  keys(QStringLiteral("anna"));
  key(Qt::Key_Tab);
  ASSERT_TRUE(typing("login-password")) << named().toStdString();
  keys(QStringLiteral("secret"));
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return typing("login-totp-code"); })) << named().toStdString();
  keys(QStringLiteral("123456"));
  key(Qt::Key_Return);
  ASSERT_TRUE(shows("consent"));
  ASSERT_TRUE(eventually([&] { return named() == QLatin1String("ai-consent-accept"); })) << named().toStdString();
  key(Qt::Key_Return);
  ASSERT_TRUE(shows("home"));
  auto* home = qobject_cast<Home*>(gate->shownView());
  ASSERT_NE(home, nullptr);
  const auto inComposer = [&] {
    ChatState* pane = home->state()->chatPane();
    return pane && at() == static_cast<QWidget*>(ChatStatePeer::_input(*pane));
  };
  ASSERT_TRUE(eventually(inComposer)) << named().toStdString();

  // A chat: Ctrl+K to the search field, Tab into the list, Enter on the chat.
  key(Qt::Key_K, Qt::ControlModifier);
  ASSERT_EQ(at(), home->state()->column()->searchField());
  home::SidebarList* list = home->state()->list();
  for (int i = 0; i < 12 && at() != list; ++i) key(Qt::Key_Tab);
  ASSERT_EQ(at(), list) << named().toStdString();
  for (int i = 0; i < 20 && !list->focusKey().endsWith(QStringLiteral("c1")); ++i) key(Qt::Key_Down);
  ASSERT_TRUE(list->focusKey().endsWith(QStringLiteral("c1"))) << list->focusKey().toStdString();
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return gate->sessionState()->currentThreadId() == QStringLiteral("c1"); }));
  ASSERT_TRUE(eventually(inComposer)) << named().toStdString();
  ASSERT_TRUE(eventually([&] { return home->state()->chatPane()->feedRows()->laidOut(QStringLiteral("c1-m2")); }));

  // The reply: Shift+Tab back into the feed lands on it, Tab walks its tools,
  // Esc goes back to the message, and Tab leaves the feed again.
  feed::FeedView* feedView = home->state()->chatPane()->feedRows();
  for (int i = 0; i < 8 && at() != feedView; ++i) key(Qt::Key_Backtab);
  ASSERT_EQ(at(), feedView) << named().toStdString();
  EXPECT_EQ(feedView->focusedRow(), QStringLiteral("c1-m2"));
  key(Qt::Key_Tab);
  EXPECT_TRUE(feedView->focusedNodeKey().contains(QStringLiteral("/tool-"))) << feedView->focusedNodeKey().toStdString();
  key(Qt::Key_Escape);
  EXPECT_EQ(at(), feedView);
  EXPECT_EQ(feedView->focusedStop(), -1);
  for (int i = 0; i < 20 && !inComposer(); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(inComposer()) << named().toStdString();
  shot("keys_chat");

  // The model picker: Tab to the chip, Enter opens it, Tab to «Авто», Enter
  // picks it and the chip has the focus again.
  QStringList chain;
  for (int i = 0; i < 12 && named() != QLatin1String("model-pill"); ++i) {
    key(Qt::Key_Tab);
    chain << named() + QStringLiteral(":") + QString::fromLatin1(at()->metaObject()->className());
  }
  ASSERT_EQ(named(), QStringLiteral("model-pill")) << chain.join(u' ').toStdString();
  QWidget* chip = at();
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return gate->findChild<QWidget*>(QStringLiteral("auto-model-row")) != nullptr; }));
  vtest::spin(20ms);
  chain.clear();
  for (int i = 0; i < 12 && named() != QLatin1String("auto-model-row"); ++i) {
    key(Qt::Key_Tab);
    chain << named();
  }
  ASSERT_EQ(named(), QStringLiteral("auto-model-row")) << chain.join(u' ').toStdString();
  shot("keys_picker");
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return at() == chip; })) << named().toStdString();

  // The settings: Ctrl+, opens them with the focus inside, Esc closes them
  // and the focus comes back to the chip.
  key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).size() == 1; }));
  AppModalHost* window = modals(gate.get()).front();
  ASSERT_TRUE(eventually([&] { return focusIn(window); })) << named().toStdString();
  key(Qt::Key_Down);
  EXPECT_TRUE(focusIn(window)) << named().toStdString();
  shot("keys_settings");
  key(Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return modals(gate.get()).isEmpty(); }));
  EXPECT_TRUE(eventually([&] { return at() == chip; })) << named().toStdString();
}
