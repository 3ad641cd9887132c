#include "login/login_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include "api/api_test_fixture.h"
#include "fake_auth.h"
#include "fake_server.h"
#include "held_route.h"
#include "api/human_error.h"
#include "login/ai_consent.h"
#include "login/passkey_login.h"
#include "net/http_client.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "state/view_settings.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeAuth;
using vtest::Reply;
using vtest::runTask;

QCoro::Task<> nothing() { co_return; }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  for (auto waited = 0ms; waited < limit && !done(); waited += 10ms) vtest::spin(10ms);
  return done();
}

void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The places a widget is moved to, as its Move events tell them.
class Moves : public QObject {
 public:
  explicit Moves(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move) {
      auto* move = static_cast<QMoveEvent*>(event);
      if (move->pos() != move->oldPos()) seen << move->pos();
    }
    return false;
  }
  QList<QPoint> seen;
};

// Once `w` shows, the queued calls run ahead of the layout requests then
// pending, as on a loaded machine.
class CallsBeforeLayout : public QObject {
 public:
  explicit CallsBeforeLayout(QWidget* w) : _w(w) {
    w->installEventFilter(this);
    qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _w && event->type() == QEvent::Show) _armed = true;
    if (_armed && event->type() == QEvent::LayoutRequest) {
      _armed = false;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    return false;
  }

 private:
  QPointer<QWidget> _w;
  bool _armed = false;
};

void saveShot(QWidget* w, const char* name) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  const QString path = uitest::artifactDir() + "/" + name + ".png";
  ASSERT_TRUE(w->grab().toImage().save(path)) << path.toStdString();
}

// The login screen against the fake server over TLS, with the sign-in side
// of the fake server and an entry action that logs what it got.
class LoginScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_shared<platform::MemoryPrefs>();
    AppTheme::install(kavriTheme(Brightness::light));
    auth = vtest::authWithAnna(server);
    auth->protectedRoute("GET", "/v1/me", [](const vtest::RecordedRequest&, const std::string& user) {
      return Reply{.body = Json{{"user", user}}.dump()};
    });
    address = QString::fromStdString(server.baseUrl());
  }

  void TearDown() override {
    delete screen.data();
    entered.reset();
    AppTextScale::instance().setValue(1);
    AppTheme::uninstall();
  }

  std::shared_ptr<Api> makeApi(const QString& server) {
    auto client = std::make_shared<net::HttpClient>();
    client->setTrustedCertificates(QByteArray::fromStdString(this->server.caPem()));
    client->setConnectTimeout(3s);
    return std::make_shared<Api>(server, secrets, ApiOptions{.client = client, .stream = client});
  }

  void open(QString gateAddress = {}, std::optional<QString> notice = std::nullopt) {
    screen = new Login(
        gateAddress.isEmpty() ? address : gateAddress, std::move(notice),
        [this](const QString& server) {
          madeFor << server;
          return makeApi(server);
        },
        [this](std::shared_ptr<Api> api) -> QCoro::Task<bool> {
          log << QStringLiteral("enter; stored server: ") +
                     prefs->getString(QStringLiteral("kavri.server")).value_or("none");
          entered = api;
          if (enterFails) throw *enterFails;
          return entering();
        },
        *prefs);
    screen->passkeyPollInterval = 40ms;
    screen->openLink = [this](const QString& url) {
      opened << url;
      return true;
    };
    AppMotion::setDisableAnimations(screen, true);
    screen->resize(480, 720);
    screen->show();
    QApplication::setActiveWindow(screen);
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen));
  }
  static QCoro::Task<bool> entering() { co_return true; }

  template <class T = QWidget>
  T* find(const QString& name) const {
    return screen->findChild<T*>(name);
  }
  QLineEdit* line(const char* name) const {
    auto* field = find<AppTextField>(QString::fromLatin1(name));
    return field ? field->lineEdit() : nullptr;
  }
  void type(const char* field, const QString& text) {
    QLineEdit* edit = line(field);
    ASSERT_NE(edit, nullptr) << field;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  void signInAs(const QString& user, const QString& password) {
    type("login-username", user);
    type("login-password", password);
    click(find("login-submit"));
  }
  void settle() { ASSERT_TRUE(waitUntil([&] { return !screen->busy(); })); }
  // The message box's text, or "" when it is hidden.
  QString message() const {
    auto* box = find("login-message");
    if (!box || !box->isVisible()) return {};
    return box->findChild<KitLabel*>()->text();
  }
  QStringList shownTexts() const {
    QStringList texts;
    for (auto* label : screen->findChildren<KitLabel*>())
      if (label->isVisibleTo(screen)) texts << label->text();
    return texts;
  }
  // A widget's rectangle in the screen's coordinates.
  QRect onScreen(const QWidget* w, QRect r = {}) const {
    if (r.isNull()) r = w->rect();
    return QRect(w->mapTo(screen.data(), r.topLeft()), r.size());
  }
  QRect boxOf(const char* field) const {
    auto* f = find<AppTextField>(QString::fromLatin1(field));
    return onScreen(f, f->boxRect());
  }
  // Lets queued layout work run.
  void relayout() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  std::string signedInUser() {
    if (!entered) return "nobody";
    Json me = runTask(entered->call(QStringLiteral("GET"), QStringLiteral("/v1/me")));
    return me.value("user", "");
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::shared_ptr<platform::MemoryPrefs> prefs;
  vtest::FakeServer server{vtest::TlsOptions{.hostName = "127.0.0.1"}};
  std::unique_ptr<FakeAuth> auth;
  QString address;
  QPointer<Login> screen;
  QStringList madeFor, log, opened;
  std::shared_ptr<Api> entered;
  std::optional<ApiError> enterFails;
};

TEST_F(LoginScreen, SignsInWithNameAndPassword) {
  AppTheme::install(kavriTheme(Brightness::dark));
  open({}, QStringLiteral("Пароль изменён. Войдите с новым паролем."));
  saveShot(screen, "login_dark");
  delete screen.data();
  AppTheme::install(kavriTheme(Brightness::light));
  open({}, QStringLiteral("Пароль изменён. Войдите с новым паролем."));
  saveShot(screen, "login");
  EXPECT_EQ(message(), "Пароль изменён. Войдите с новым паролем.") << "the gate's notice";
  auto* eye = find<AppIconButton>("login-password-toggle");
  click(eye);
  EXPECT_EQ(line("login-password")->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(eye->toolTip(), "Скрыть пароль");
  click(eye);
  EXPECT_EQ(line("login-password")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(eye->toolTip(), "Показать пароль");
  signInAs(QStringLiteral("  anna "), QStringLiteral("secret"));
  ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
  settle();
  EXPECT_EQ(log, QStringList{"enter; stored server: " + address})
      << "the address is stored before the entry";
  EXPECT_EQ(madeFor, QStringList{address});
  EXPECT_EQ(signedInUser(), "anna");
  EXPECT_EQ(Json::parse(auth->lastLoginBody())["username"], "anna");
}

TEST_F(LoginScreen, WrongPasswordShowsTheMessageAndKeepsWhatWasTyped) {
  open();
  click(find("login-server-toggle"));
  type("login-server", " " + address + "/");
  signInAs(QStringLiteral("anna"), QStringLiteral("wrong"));
  settle();
  EXPECT_EQ(message(), "Неверный логин или пароль");
  EXPECT_EQ(line("login-username")->text(), "anna");
  EXPECT_EQ(line("login-password")->text(), "wrong");
  EXPECT_EQ(line("login-server")->text(), address) << "written back in canonical form";
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.server")));
  EXPECT_EQ(entered, nullptr);
  EXPECT_TRUE(line("login-password")->isEnabled()) << "busy is over";
  saveShot(screen, "login_error");

  // The next try clears the message and signs in.
  type("login-password", QStringLiteral("secret"));
  QTest::keyClick(line("login-password"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
  EXPECT_EQ(message(), "");
}

TEST_F(LoginScreen, ErrorsOfTheEntryActionAreShownHere) {
  struct Case {
    ApiError error;
    QString shown;
  };
  const ApiError other(403, QStringLiteral("model_forbidden"));
  for (const Case& c :
       {Case{ApiError(401, QStringLiteral("unauthenticated")), "Неверный логин или пароль"},
        Case{other, humanError(std::make_exception_ptr(other))}}) {
    open();
    enterFails = c.error;
    signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
    ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
    settle();
    EXPECT_EQ(message(), c.shown);
    delete screen.data();
    entered.reset();
  }
}

TEST_F(LoginScreen, ServerAddressMustBeHttps) {
  open();
  const QString gate = screen->effectiveServer();
  EXPECT_EQ(gate, address);
  click(find("login-server-toggle"));
  type("login-server", QStringLiteral("http://example.test"));
  EXPECT_EQ(screen->effectiveServer(), gate) << "the policy links keep the gate's address";
  click(find<PrivacyLinks>(QString())->privacyButton());
  EXPECT_EQ(opened, QStringList{AiConsent::policyUrl(gate, QStringLiteral("privacy"))});
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  EXPECT_EQ(message(), "Адрес сервера должен начинаться с https://");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(madeFor.isEmpty());

  type("login-server", QStringLiteral("https://other.test/"));
  EXPECT_EQ(screen->effectiveServer(), "https://other.test");
  EXPECT_EQ(message(), "") << "a mended address takes the old error away";
}

TEST_F(LoginScreen, UnreachableServer) {
  open(QStringLiteral("https://127.0.0.1:%1").arg(vtest::unusedPort()));
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  EXPECT_EQ(message(), "Нет связи с сервером. Проверьте интернет");
  EXPECT_EQ(line("login-password")->text(), "secret");
}

TEST_F(LoginScreen, CodeSecondFactor) {
  auth->setFactor("anna", FakeAuth::Factor::totp);
  open();
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  ASSERT_TRUE(screen->secondFactor().has_value());
  EXPECT_FALSE(find("login-submit")->isVisible());
  EXPECT_TRUE(shownTexts().contains("Введите 6-значный код из приложения-аутентификатора."));
  EXPECT_TRUE(line("login-totp-code")->hasFocus());
  EXPECT_EQ(line("login-totp-code")->accessibleDescription(), "Введите 6-значный код из приложения-аутентификатора.")
      << "a reader hears what to type";
  saveShot(screen, "login_second_factor");

  // An empty code sends nothing.
  const std::size_t before = server.requestCount();
  type("login-totp-code", QStringLiteral("   "));
  click(find("login-totp-submit"));
  vtest::spin(50ms);
  EXPECT_EQ(server.requestCount(), before);

  // Five digits, or six with a letter, are told apart before sending.
  for (const char* wrong : {"12345", "12345a"}) {
    type("login-totp-code", QString::fromLatin1(wrong));
    QTest::keyClick(line("login-totp-code"), Qt::Key_Return);
    vtest::spin(50ms);
    EXPECT_EQ(server.requestCount(), before) << wrong;
    EXPECT_EQ(message(), "Код состоит из 6 цифр") << wrong;
    EXPECT_TRUE(line("login-totp-code")->hasFocus()) << wrong;
  }

  type("login-totp-code", QStringLiteral("000000"));
  QTest::keyClick(line("login-totp-code"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/v1/auth/login/totp") == 1; }));
  settle();
  EXPECT_EQ(message(), "Неверный код");
  EXPECT_TRUE(screen->secondFactor().has_value()) << "the code step stays";
  saveShot(screen, "login_second_factor_error");

  type("login-totp-code", QStringLiteral(" 123456 "));
  click(find("login-totp-submit"));
  ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
  EXPECT_EQ(Json::parse(server.requests().back().body)["code"], "123456");
  EXPECT_EQ(signedInUser(), "anna");
}

TEST_F(LoginScreen, RecoveryCode) {
  auth->setFactor("anna", FakeAuth::Factor::totp);
  open();
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  type("login-totp-code", QStringLiteral("12"));
  click(find<AppButton>("login-totp-mode"));
  EXPECT_TRUE(screen->recoveryMode());
  EXPECT_EQ(line("login-totp-code")->text(), "") << "switching clears the code";
  EXPECT_TRUE(shownTexts().contains("Введите один из кодов восстановления."));
  EXPECT_TRUE(shownTexts().contains("Код восстановления"));
  EXPECT_EQ(find<AppButton>("login-totp-mode")->label(), "Ввести код из приложения");

  const QString code = QString::fromStdString(auth->recoveryCodes("anna").front());
  type("login-totp-code", code);
  click(find("login-totp-submit"));
  ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
  const Json sent = Json::parse(server.requests().back().body);
  EXPECT_EQ(sent["recovery_code"], code.toStdString());
  EXPECT_FALSE(sent.contains("code"));
}

TEST_F(LoginScreen, ExpiredTicketSendsBackToThePassword) {
  auth->setFactor("anna", FakeAuth::Factor::totp);
  open();
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  auth->expireTickets();
  type("login-totp-code", QStringLiteral("123456"));
  click(find("login-totp-submit"));
  ASSERT_TRUE(waitUntil([&] { return !screen->secondFactor(); }));
  settle();
  EXPECT_EQ(message(), "Время на ввод кода истекло. Войдите снова.");
  EXPECT_TRUE(find("login-submit")->isVisible());
  EXPECT_EQ(line("login-password")->text(), "secret");
}

TEST_F(LoginScreen, ChallengePanelAndBack) {
  struct Case {
    Json body;
    const char* text;
  };
  const Case cases[] = {
      {Json{{"detail", "passkey_required"}},
       "Подтвердите вход ключом доступа (Passkey) или на доверенном устройстве."},
      {Json{{"detail", "mfa_required"}, {"method", "passkey"}},
       "Подтвердите вход ключом доступа (Passkey) или на доверенном устройстве."},
      {Json{{"detail", "two_factor_required"}},
       "Для этого аккаунта включена двухфакторная аутентификация. Подтвердите вход с помощью "
       "Passkey или второго фактора."},
  };
  for (const Case& c : cases) {
    server.route("POST", "/v1/auth/login", Reply{.status = 403, .body = c.body.dump()});
    open();
    signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
    settle();
    ASSERT_NE(find("login-2fa-panel"), nullptr) << c.body.dump();
    EXPECT_TRUE(shownTexts().contains("Требуется подтверждение входа"));
    EXPECT_TRUE(shownTexts().contains(c.text)) << c.body.dump();
    EXPECT_FALSE(find("login-username")->isVisible()) << "only the panel shows";
    click(find("login-2fa-back"));
    EXPECT_TRUE(waitUntil([&] { return find("login-2fa-panel") == nullptr; }));
    EXPECT_TRUE(find("login-username")->isVisible());
    EXPECT_EQ(line("login-username")->text(), "anna");
    delete screen.data();
  }
}

TEST_F(LoginScreen, SecondFactorOfAnUnknownKindIsAFormatError) {
  server.route("POST", "/v1/auth/login",
               Reply{.body = R"({"second_factor":"sms","ticket":"t"})"});
  open();
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  EXPECT_EQ(message(), humanError(std::make_exception_ptr(FormatError("second factor"))));
  EXPECT_FALSE(screen->secondFactor().has_value());
}

TEST_F(LoginScreen, AfterARefusalTheFocusIsInTheFieldItIsAbout) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* field;
    QString selected;
  };
  const auto codeStep = [this] {
    auth->setFactor("anna", FakeAuth::Factor::totp);
    signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
    settle();
  };
  const Case cases[] = {
      {"wrong password",
       [this] { signInAs(QStringLiteral("anna"), QStringLiteral("wrong")); },
       "login-password", "wrong"},
      {"no server",
       [this] {
         click(find("login-server-toggle"));
         type("login-server", QStringLiteral("https://127.0.0.1:%1").arg(vtest::unusedPort()));
         signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
       },
       "login-password", "secret"},
      {"http address",
       [this] {
         click(find("login-server-toggle"));
         type("login-server", QStringLiteral("http://example.test"));
         signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
       },
       "login-server", "http://example.test"},
      {"wrong code",
       [this, codeStep] {
         codeStep();
         type("login-totp-code", QStringLiteral("000000"));
         QTest::keyClick(line("login-totp-code"), Qt::Key_Return);
       },
       "login-totp-code", "000000"},
      {"code timed out",
       [this, codeStep] {
         codeStep();
         auth->expireTickets();
         type("login-totp-code", QStringLiteral("123456"));
         QTest::keyClick(line("login-totp-code"), Qt::Key_Return);
       },
       "login-password", "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auth->setFactor("anna", FakeAuth::Factor::none);
    open();
    uitest::AccessibleEvents events;
    c.act();
    ASSERT_TRUE(waitUntil([&] { return screen->errorText().has_value() && !screen->busy(); }));
    EXPECT_EQ(QApplication::focusWidget(), line(c.field));
    EXPECT_EQ(line(c.field)->selectedText(), c.selected);
    // A reader hears the message once, after the focus landed on the field.
    QCoreApplication::processEvents();
    std::vector<QString> told;
    int focusAt = -1, toldAt = -1;
    for (size_t i = 0; i < events.seen.size(); ++i) {
      const auto& e = events.seen[i];
      if (e.type == QAccessible::Focus) focusAt = int(i);
      if (e.type == QAccessible::ObjectShow && e.role == QAccessible::Notification) {
        told.push_back(e.name);
        toldAt = int(i);
      }
    }
    EXPECT_EQ(told, std::vector<QString>{*screen->errorText()});
    EXPECT_LT(focusAt, toldAt);
    delete screen.data();
  }

  // Enter after a refused password tries again; it does not show the password.
  open();
  signInAs(QStringLiteral("anna"), QStringLiteral("wrong"));
  settle();
  const std::size_t tries = requestsTo("/v1/auth/login");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(line("login-password")->echoMode(), QLineEdit::Password);
  settle();
  EXPECT_EQ(requestsTo("/v1/auth/login"), tries + 1);
}

TEST_F(LoginScreen, TabStopsAreTheControlsOnly) {
  open();
  line("login-username")->setFocus(Qt::TabFocusReason);
  QList<QWidget*> stops;
  for (int i = 0; i < 12; ++i) {
    stops << QApplication::focusWidget();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_TRUE(stops.contains(line("login-password")));
  EXPECT_TRUE(stops.contains(find("login-submit")));
  for (QWidget* w : stops) EXPECT_EQ(qobject_cast<QScrollArea*>(w), nullptr);
}

// The code step is made only when a sign-in asks for a code: it then sits
// above the message, reads by its label and comes before the links by Tab.
TEST_F(LoginScreen, CodeStepMadeLateWalksByTabBeforeTheLinks) {
  auth->setFactor("anna", FakeAuth::Factor::totp);
  open();
  EXPECT_EQ(find("login-totp-code"), nullptr) << "nothing of the step before it is asked for";
  EXPECT_EQ(find("login-passkey-back"), nullptr);
  signInAs(QStringLiteral("anna"), QStringLiteral("wrong"));
  settle();
  ASSERT_EQ(message(), "Неверный логин или пароль");
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  ASSERT_TRUE(line("login-totp-code"));
  EXPECT_EQ(line("login-totp-code")->accessibleName(), "Код из приложения");
  auto* links = screen->findChild<PrivacyLinks*>();
  ASSERT_NE(links, nullptr);
  relayout();
  EXPECT_LT(onScreen(find("login-totp-back")).bottom(), onScreen(links).top());

  type("login-totp-code", QStringLiteral("12"));
  click(find("login-totp-submit"));
  settle();
  ASSERT_TRUE(find("login-message")->isVisible());
  EXPECT_LT(onScreen(find("login-totp-back")).bottom(), onScreen(find("login-message")).top());

  line("login-totp-code")->setFocus(Qt::TabFocusReason);
  QList<QWidget*> stops;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    stops << QApplication::focusWidget();
  }
  const QList<QWidget*> step{find("login-totp-mode"), find("login-totp-submit"), find("login-totp-back")};
  EXPECT_EQ(stops.mid(0, 3), step);
  EXPECT_TRUE(links->isAncestorOf(stops[3])) << stops[3]->objectName().toStdString();
}

TEST_F(LoginScreen, FieldBoxesShareTheColumnAndTheCardStaysPut) {
  open();
  relayout();
  const int left = onScreen(find("login-submit")).left();
  EXPECT_EQ(boxOf("login-username").left(), left);
  EXPECT_EQ(boxOf("login-password").left(), left);
  EXPECT_EQ(boxOf("login-username").right(), onScreen(find("login-submit")).right());
  const int cardTop = onScreen(find("login-card")).top();

  // Not even for a moment: the card is placed from the settled layout only.
  Moves moves(find("login-card")->parentWidget());
  CallsBeforeLayout late(find("login-message"));
  signInAs(QStringLiteral("anna"), QStringLiteral("wrong"));
  settle();
  relayout();
  ASSERT_EQ(message(), "Неверный логин или пароль");
  EXPECT_EQ(onScreen(find("login-message")).left(), left);
  EXPECT_EQ(onScreen(find("login-card")).top(), cardTop) << "the message grows the card downwards";
  EXPECT_EQ(moves.seen, QList<QPoint>());
  saveShot(screen, "login_error");

  // The code step: the field lines up with the title above it.
  delete screen.data();
  auth->setFactor("anna", FakeAuth::Factor::totp);
  open();
  signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
  settle();
  relayout();
  EXPECT_EQ(boxOf("login-totp-code").left(), onScreen(find("login-totp-title")).left());
  EXPECT_EQ(boxOf("login-totp-code").left(), onScreen(find("login-totp-submit")).left());
}

TEST_F(LoginScreen, TextFollowsTheKeptTextScale) {
  open();
  relayout();
  auto* title = screen->findChildren<KitLabel*>().front();
  ASSERT_EQ(title->text(), "Velmora");
  QList<std::pair<KitLabel*, double>> sizes;
  for (auto* label : screen->findChildren<KitLabel*>()) sizes.append({label, label->shownStyle().size});
  const int titleHeight = title->height();
  const qreal input = line("login-username")->font().pointSizeF();
  const int buttonHeight = find("login-submit")->height();

  // A real number as the settings store it; the screen is not rebuilt.
  const platform::MemoryPrefs kept(Json{{"kavri.text_scale", 1.5}});
  runTask(loadTextScale(kept));
  // The shell makes the kit follow the kept scale.
  AppTextScale::instance().setValue(KeptTextScale::instance().value());
  EXPECT_EQ(AppTextScale::instance().value(), 1.5);
  relayout();
  for (const auto& [label, size] : sizes) EXPECT_DOUBLE_EQ(label->shownStyle().size, size * 1.5);
  EXPECT_GT(title->height(), titleHeight * 1.4);
  EXPECT_NEAR(line("login-username")->font().pointSizeF(), input * 1.5, 0.01);
  EXPECT_GT(find("login-submit")->height(), buttonHeight);
  for (const char* link : {"privacy-link", "terms-link"})
    EXPECT_GE(find(link)->width(), find(link)->sizeHint().width()) << link << ": not squeezed";
  saveShot(screen, "login_scaled");
}

// Passkey sign-in by QR code, the phone played by the fake server.
class PasskeyScreen : public LoginScreen {
 protected:
  void SetUp() override {
    LoginScreen::SetUp();
    auth->setFactor("anna", FakeAuth::Factor::passkey);
    open();
    signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
    settle();
    ASSERT_NE(step(), nullptr);
  }
  PasskeyLoginStep* step() const { return screen ? screen->passkeyStep() : nullptr; }
  QString panelId() const {
    for (auto* w : screen->findChildren<PasskeyConfirmPanel*>())
      if (w->isVisible()) return w->objectName();
    return {};
  }
  bool pollsGoOn() {
    const int before = auth->passkeyPolls();
    return waitUntil([&] { return auth->passkeyPolls() >= before + 2; });
  }
};

TEST_F(PasskeyScreen, ExpiredCodeIsRefreshedAndTheApprovalSignsIn) {
  const QString first = panelId();
  ASSERT_TRUE(step()->qr().has_value());
  EXPECT_EQ(first, "login-passkey-panel-" + step()->qr()->qrId);
  EXPECT_EQ(step()->objectName(), "login-passkey-" + screen->secondFactor()->ticket);
  EXPECT_TRUE(shownTexts().contains("Подтвердите вход ключом Passkey."));
  EXPECT_FALSE(find("login-passkey-expired")->isVisible());
  saveShot(screen, "login_passkey_qr");

  // Scanned is not an answer yet: polling goes on.
  auth->scanPasskey();
  EXPECT_TRUE(pollsGoOn());
  EXPECT_FALSE(step()->finished());

  auth->expirePasskeyQr();
  ASSERT_TRUE(waitUntil([&] { return step()->expired(); }));
  EXPECT_EQ(panelId(), "") << "the panel gives way";
  EXPECT_TRUE(find("login-passkey-expired")->isVisible());
  EXPECT_FALSE(step()->poller().running());
  const int polls = auth->passkeyPolls();
  vtest::spin(150ms);
  EXPECT_EQ(auth->passkeyPolls(), polls) << "no polls while expired";
  saveShot(screen, "login_passkey_expired");

  click(find("login-passkey-refresh"));
  ASSERT_TRUE(waitUntil([&] { return !step()->expired() && !panelId().isEmpty(); }));
  EXPECT_NE(panelId(), first);
  EXPECT_TRUE(pollsGoOn());

  auth->approvePasskey();
  ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
  EXPECT_EQ(entered->server, address);
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.server")), address);
  EXPECT_EQ(signedInUser(), "anna");
  const int after = auth->passkeyPolls();
  vtest::spin(150ms);
  EXPECT_EQ(auth->passkeyPolls(), after) << "no poll after the approval";
  EXPECT_EQ(log.size(), 1) << "the completion runs once";
}

TEST_F(PasskeyScreen, ApprovalJustBeforeTheRefreshIsPickedUp) {
  auth->expirePasskeyQr();
  ASSERT_TRUE(waitUntil([&] { return step()->expired(); }));
  auth->approvePasskey();
  click(find("login-passkey-refresh"));
  ASSERT_TRUE(waitUntil([&] { return entered != nullptr; }));
  EXPECT_EQ(step()->error(), std::nullopt);
}

TEST_F(PasskeyScreen, FailedRefreshShowsItsErrorAndKeepsTheButton) {
  auth->expirePasskeyQr();
  ASSERT_TRUE(waitUntil([&] { return step()->expired(); }));
  server.route("POST", "/v1/auth/login/passkey/qr-refresh",
               Reply{.status = 429, .body = R"({"detail":"too_many_attempts"})"});
  click(find("login-passkey-refresh"));
  ASSERT_TRUE(waitUntil([&] { return step()->error().has_value(); }));
  auto* error = find<KitLabel>("login-passkey-error");
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), "Слишком много попыток. Подождите немного");
  EXPECT_TRUE(find("login-passkey-refresh")->isVisible());
  EXPECT_FALSE(find<AppButton>("login-passkey-refresh")->busy());
  EXPECT_FALSE(step()->finished());
}

TEST_F(PasskeyScreen, EndsOfTheStepReturnToThePasswordForm) {
  struct Case {
    std::function<void(FakeAuth&)> phone;
    QString shown;
  };
  const Case cases[] = {
      {[](FakeAuth& a) { a.rejectPasskey(); }, "Вход отклонён на телефоне"},
      {[](FakeAuth& a) { a.expireTickets(); }, "Время на подтверждение истекло. Войдите снова"},
  };
  for (const Case& c : cases) {
    if (!step()) {
      signInAs(QStringLiteral("anna"), QStringLiteral("secret"));
      settle();
      ASSERT_NE(step(), nullptr);
    }
    c.phone(*auth);
    ASSERT_TRUE(waitUntil([&] { return !screen->secondFactor(); })) << c.shown.toStdString();
    EXPECT_EQ(message(), c.shown);
    EXPECT_TRUE(find("login-submit")->isVisible());
    EXPECT_TRUE(waitUntil([&] { return screen->findChild<PasskeyLoginStep*>() == nullptr; }));
  }
}

// Closing the screen while a new code is held aborts the refresh at the server.
TEST_F(PasskeyScreen, ClosingTheScreenAbortsTheCodeRefreshAtTheServer) {
  auth->expirePasskeyQr();
  ASSERT_TRUE(waitUntil([&] { return step()->expired(); }));
  vtest::HeldRoute held(server, "POST", "/v1/auth/login/passkey/qr-refresh");
  click(find("login-passkey-refresh"));
  ASSERT_TRUE(waitUntil([&] { return held.arrived(); }));
  delete screen.data();
  EXPECT_TRUE(waitUntil([&] { return held.hungUp(); }));
}

TEST_F(PasskeyScreen, PollAfterBackChangesNothing) {
  auth->pollDelayMs = 200;
  const int polls = auth->passkeyPolls();
  ASSERT_TRUE(waitUntil([&] { return auth->passkeyPolls() > polls; }));
  auth->approvePasskey();
  click(find("login-passkey-back"));
  EXPECT_FALSE(screen->secondFactor().has_value());
  vtest::spin(400ms);
  EXPECT_EQ(entered, nullptr);
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(find("login-submit")->isVisible());
}

// The poll loop on its own.
TEST(PasskeyPollerTest, OneStepAtATimeAndOnlyWhileRunning) {
  int steps = 0;
  platform::Latch release;
  PasskeyPoller poller(
      [&]() -> QCoro::Task<> {
        ++steps;
        return [](platform::Latch* l) -> QCoro::Task<> { co_await l->wait(); }(&release);
      },
      20ms);
  runTask(poller.now());
  poller.appStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(steps, 0) << "stopped: nothing runs";

  poller.start();
  poller.start();
  EXPECT_EQ(steps, 0) << "start runs no step itself";
  ASSERT_TRUE(waitUntil([&] { return steps == 1; }));
  vtest::spin(100ms);
  EXPECT_EQ(steps, 1) << "ticks during a slow step are dropped, not queued";
  EXPECT_TRUE(poller.busy());
  release.set();
  EXPECT_FALSE(poller.busy());
  poller.appStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(steps, 2) << "back in the foreground: a step at once";
  EXPECT_TRUE(waitUntil([&] { return steps >= 3; })) << "and the ticks go on";
  const int now = steps;
  poller.stop();
  vtest::spin(60ms);
  EXPECT_EQ(steps, now);
}

TEST(PasskeyStepTest, WithoutACodeNothingIsPolled) {
  AppTheme::install(kavriTheme(Brightness::light));
  vtest::FakeServer server;
  auto api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), platform::Secrets::inMemory());
  SecondFactor factor{QStringLiteral("t1"), PasskeyChallenge{}};
  PasskeyLoginStep step(api, factor, nothing, [](std::optional<QString>) {}, 10ms);
  step.show();
  vtest::spin(60ms);
  EXPECT_FALSE(step.poller().running());
  EXPECT_EQ(server.requestCount(), 0u);
  bool note = false;
  for (auto* label : step.findChildren<KitLabel*>())
    note |= label->isVisible() && label->text() == "Для этого входа нет доступного ключа.";
  EXPECT_TRUE(note);
  AppTheme::uninstall();
}

TEST(PasskeyQrPicture, ModulesSitInsideTheQuietZone) {
  // 21 modules in 200 px: c = 8, the first module at (16, 16).
  QString modules(21 * 21, u'0');
  modules[0] = u'1';
  modules[20] = u'1';
  modules[21 * 20 + 20] = u'1';
  modules[22] = u'x';  // not "1": light
  QImage image(200, 200, QImage::Format_ARGB32);
  image.fill(Qt::red);
  {
    QPainter p(&image);
    QrPainter{21, modules}.paint(p, 200);
  }
  auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
  EXPECT_FALSE(dark(15, 15));
  EXPECT_TRUE(dark(16, 16));
  EXPECT_TRUE(dark(23, 23));
  EXPECT_TRUE(dark(176, 16)) << "the row's last module starts at 176";
  EXPECT_FALSE(dark(185, 16)) << "and ends at 184.5";
  EXPECT_TRUE(dark(183, 183));
  EXPECT_FALSE(dark(25, 25)) << "an \"x\" paints light";
  EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
  EXPECT_FALSE(QrPainter({21, modules}).shouldRepaint(QrPainter{21, modules}));
  EXPECT_TRUE(QrPainter({21, modules}).shouldRepaint(QrPainter{21, QString(21 * 21, u'0')}));
}

TEST(PasskeyQrPicture, OnlySafeLinksOpen) {
  struct Case {
    const char* link;
    bool safe;
  };
  const Case cases[] = {
      {"https://velmora.example/passkey?q=1", true},
      {"  https://velmora.example/p  ", true},
      {"http://localhost:8080/p", true},
      {"http://127.0.0.1/p", true},
      {"http://[::1]/p", true},
      {"http://velmora.example/p", false},
      {"https://user:pw@velmora.example/p", false},
      {"ftp://velmora.example/p", false},
      {"https:///p", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(safePasskeyUrl(c.link), c.safe) << c.link;

  AppTheme::install(kavriTheme(Brightness::light));
  QStringList opened;
  bool browserStarts = false;
  const PasskeyConfirmPanel::Opener recording = [&](QString link) -> QCoro::Task<bool> {
    opened << link;
    return [](bool ok) -> QCoro::Task<bool> { co_return ok; }(browserStarts);
  };
  auto press = [](PasskeyConfirmPanel& panel) {
    click(panel.findChild<QWidget*>("passkey-open-here"));
    vtest::spin(10ms);
    return panel.findChild<QWidget*>("passkey-open-failed")->isVisible();
  };
  {
    PasskeyConfirmPanel unsafe(PasskeyQr{"q", "i", "http://velmora.example/p", 1, "1"});
    unsafe.opener = recording;
    unsafe.show();
    EXPECT_FALSE(unsafe.findChild<QWidget*>("passkey-open-failed")->isVisible());
    EXPECT_TRUE(press(unsafe));
    EXPECT_TRUE(opened.isEmpty()) << "no browser for an unsafe link";
  }
  PasskeyConfirmPanel panel(PasskeyQr{"q", "i", " https://velmora.example/p", 1, "1"});
  panel.opener = recording;
  panel.show();
  EXPECT_TRUE(press(panel)) << "the browser did not start";
  browserStarts = true;
  EXPECT_FALSE(press(panel)) << "a later success removes the note";
  EXPECT_EQ(opened, (QStringList{"https://velmora.example/p", "https://velmora.example/p"}));
  AppTheme::uninstall();
}

}  // namespace
