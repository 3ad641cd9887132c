// The provider sign-in: its texts, the box against the local server's code,
// device and second-account flows (wrong codes, the poll and its skipped
// ticks, finishing once, the cancel at close, refused starts, the older
// Gemini paths) and the dialog that holds it.

#include "usage/provider_login.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "api/api_error.h"
#include "api/approval_signer.h"
#include "fake_provider_login.h"
#include "fake_reply.h"
#include "state/app_state_test_fixture.h"
#include "state/session_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

using models::LoginHooks;
using models::ProviderLoginBox;
using vtest::FakeProviderLogin;
using vtest::runTask;

const QString kBadCode = QStringLiteral("Код не подошёл. Скопируйте его со страницы входа целиком и вставьте ещё раз.");
const QString kBadCodeOver = QStringLiteral("Код не подошёл. Начните вход заново.");

TEST(LoginTexts, ErrorsFirstMatchingRowWins) {
  struct Case {
    const char* code;
    const char* provider;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"bad_code", "kimi", "Код не подошёл. Скопируйте его со страницы входа целиком и вставьте ещё раз."},
           {"login_code", "kimi", "Код не подошёл. Скопируйте его со страницы входа целиком и вставьте ещё раз."},
           {"bad_code_over", "kimi", "Код не подошёл. Начните вход заново."},
           {"same_account", "claude2", "Это первый аккаунт Claude — вход отменён. Откройте ссылку в окне инкогнито и "
                                       "войдите во второй аккаунт."},
           {"same_account", "gemini2", "Это первый аккаунт Google — вход отменён. Откройте ссылку в окне инкогнито и "
                                       "войдите во второй аккаунт."},
           {"token_expired", "kimi", "Время входа вышло — начните заново."},
           {"start_timeout", "kimi", "Время входа вышло — начните заново."},
           {"no_link", "qwen", "Не удалось получить ссылку для входа. Проверьте, что программа входа Qwen установлена "
                               "на сервере."},
           {"cannot_start", "gemini2", "Не удалось получить ссылку для входа. Проверьте, что программа входа Google "
                                       "Gemini · аккаунт 2 установлена на сервере."},
           {"access_denied", "grok", "Вход отклонён на странице Grok. Начните заново."},
           {"", "kimi", "Не удалось войти. Попробуйте ещё раз."},
           {"BAD_CODE", "kimi", "Не удалось войти. Попробуйте ещё раз."},
       })
    EXPECT_EQ(models::loginError(QString::fromUtf8(c.code), c.provider), QString::fromUtf8(c.message)) << c.code;
  EXPECT_EQ(models::loginSite("grok"), "xAI");
  EXPECT_EQ(models::loginSite("claude2"), "Anthropic");
  EXPECT_EQ(models::loginSite("chatgpt"), "OpenAI");
  EXPECT_EQ(models::loginSite("zai"), "OpenAI");
}

TEST(LoginTexts, NodeLines) {
  struct Case {
    const char* provider;
    const char* node;
    const char* line;
    bool trouble;
  };
  for (const Case& c : std::vector<Case>{
           {"claude2", R"({"reachable": false, "error": "  connect refused \n"})", "Узел: не отвечает (connect refused)", true},
           {"claude2", R"({"reachable": false, "error": " ", "current": false})", "Узел: не отвечает", true},
           {"claude2", R"({"reachable": true, "current": false})", "Узел устарел — обновите (deploy/claude_node_push.sh)", true},
           {"gemini2", R"({"current": false})", "Узел устарел — обновите (deploy/gemini_node_push.sh)", true},
           {"claude2", R"({"reachable": true, "current": true, "claude": " 2.0.14 "})", "Узел: на связи · claude 2.0.14", false},
           {"gemini2", R"({"agy": "1.9", "claude": "x"})", "Узел: на связи · agy 1.9", false},
           {"gemini2", R"({"agy": 3, "reachable": "no"})", "Узел: на связи", false},
           {"claude2", R"({})", "Узел: на связи", false},
       }) {
    const Json node = Json::parse(c.node);
    EXPECT_EQ(models::nodeLine(c.provider, node), QString::fromUtf8(c.line)) << c.node;
    EXPECT_EQ(models::nodeInTrouble(node), c.trouble) << c.node;
  }
}

class ProviderLoginTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    fake = std::make_unique<FakeProviderLogin>(server, *auth);
    fake->setFlow("kimi", {true, 3, 1});
    fake->setNode("gemini2", {{"reachable", true}, {"current", true}, {"agy", "antigravity 1.9.3"}});
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(520, 720);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    // A cancel sent at close is answered before the server stops.
    fake->releaseAll();
    eventually([&] { return cancelsSent() == cancelsSeen(); });
    AppTheme::uninstall();
    AppStateTest::TearDown();
    fake.reset();
  }

  LoginHooks hooks() {
    LoginHooks h;
    h.openLoginPage = [this](const QString& link) {
      opened << link;
      return opens;
    };
    h.clock = &clock;
    return h;
  }
  ProviderLoginBox* box(const QString& provider, const QString& mode = QStringLiteral("code"),
                        std::optional<LoginHooks> with = std::nullopt) {
    ProviderLoginBox::Settings s{api, QStringLiteral("anna"), provider, mode, [this] { ++done; }};
    auto* b = new ProviderLoginBox(std::move(s), with ? *with : hooks(), &window);
    b->resize(480, 600);
    b->show();
    return b;
  }
  int requests(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }
  int cancelsSent() const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == "DELETE";
    return n;
  }
  int cancelsSeen() const {
    int n = 0;
    for (const char* p : {"qwen", "kimi", "gemini", "gemini2", "claude2"}) n += fake->cancels(p);
    return n;
  }
  // A later request that has come back: a cancel sent before it has gone out.
  void settle() { runTask(LoginApi(api, QStringLiteral("zzz")).status()); }
  template <class W = QWidget>
  W* part(QWidget* b, const char* name) {
    return b->findChild<W*>(QString::fromLatin1(name));
  }
  bool shown(QWidget* b, const char* name) {
    QWidget* w = part(b, name);
    return w && w->isVisibleTo(b);
  }
  QString text(QWidget* b, const char* name) {
    if (auto* l = part<KitLabel>(b, name)) return l->text();
    if (auto* l = part<QLabel>(b, name)) return l->text();
    return {};
  }
  void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/provider_login");
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(dir + u'/' + name + QStringLiteral(".png")));
  }

  QWidget window;
  core::ManualClock clock;
  std::unique_ptr<FakeProviderLogin> fake;
  QStringList opened;
  bool opens = true;
  int done = 0;
};

TEST_F(ProviderLoginTest, CodeFlowWrongCodesThenTheRightOne) {
  ProviderLoginBox* b = box("qwen");
  EXPECT_EQ(text(b, "login-instruction"), "Войдите в аккаунт Qwen на сервере: откроется страница входа (Qwen).");
  EXPECT_FALSE(shown(b, "login-node"));
  EXPECT_EQ(part<AppButton>(b, "login-open")->label(), "Открыть страницу входа");
  shot(b, "code-first");

  // No approval key on this device: the start carries {}.
  b->start();
  ASSERT_TRUE(eventually([&] { return b->link() && !b->busy(); }));
  EXPECT_EQ(fake->startBodies(), std::vector<FakeProviderLogin::J>{FakeProviderLogin::J::object()});
  EXPECT_EQ(opened, QStringList{*b->link()});
  EXPECT_EQ(text(b, "login-instruction"), "1. Войдите на странице Qwen и скопируйте код.");
  EXPECT_EQ(text(b, "login-code-caption"), "2. Вставьте код со страницы Qwen:");
  EXPECT_TRUE(shown(b, "login-code") && shown(b, "login-send") && shown(b, "login-reopen"));
  EXPECT_FALSE(shown(b, "login-open") || shown(b, "login-url") || b->pollRuns());

  b->send();
  EXPECT_EQ(b->error(), "Вставьте код со страницы входа.");
  EXPECT_EQ(requests("POST", "/v1/admin/login/qwen/code"), 0);

  // A wrong code once keeps the code step; twice ends the sign-in.
  b->codeField()->setText("not-it");
  b->send();
  ASSERT_TRUE(eventually([&] { return !b->busy(); }));
  EXPECT_EQ(b->error(), kBadCode);
  EXPECT_TRUE(b->link() && shown(b, "login-code"));
  shot(b, "code-bad");
  b->send();
  ASSERT_TRUE(eventually([&] { return !b->busy(); }));
  EXPECT_EQ(b->error(), kBadCodeOver);
  EXPECT_FALSE(b->link() || b->started());
  EXPECT_TRUE(shown(b, "login-open") && shown(b, "login-error"));

  // Again, with the code pasted with blanks round it: checked, then done at the next poll.
  b->start();
  ASSERT_TRUE(eventually([&] { return b->link() && !b->busy(); }));
  b->codeField()->setText(QStringLiteral(" %1\n").arg(QString::fromStdString(FakeProviderLogin::codeOf("qwen"))));
  b->send();
  ASSERT_TRUE(eventually([&] { return b->checking() && !b->busy(); }));
  EXPECT_FALSE(b->codeField()->lineEdit()->isEnabled());
  EXPECT_TRUE(shown(b, "login-checking"));
  EXPECT_FALSE(shown(b, "login-send") || b->error());
  EXPECT_TRUE(b->pollRuns());
  shot(b, "code-checking");
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return b->finished(); }));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(b->pollRuns());
  clock.advance(30000);
  EXPECT_EQ(requests("GET", "/v1/admin/login/qwen"), 1);

  // Closing after success cancels nothing.
  delete b;
  settle();
  EXPECT_EQ(cancelsSent(), 0);
}

TEST_F(ProviderLoginTest, DevicePollSkipsTicksInFlightAndFinishesOnce) {
  ProviderLoginBox* b = box("kimi", "device");
  b->start();
  ASSERT_TRUE(eventually([&] { return b->userCode() && !b->busy(); }));
  EXPECT_EQ(text(b, "login-user-code"), *b->userCode());
  EXPECT_EQ(text(b, "login-instruction"), "Введите этот код на открывшейся странице");
  EXPECT_TRUE(shown(b, "login-waiting") && shown(b, "login-copy") && shown(b, "login-copy-url"));
  EXPECT_FALSE(shown(b, "login-code") || shown(b, "login-url"));
  b->copyUserCode();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), *b->userCode());
  shot(b, "device-code");

  // A tick while the status request is out asks nothing.
  fake->holdNext("GET /v1/admin/login/*");
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return fake->held("GET /v1/admin/login/*") == 1; }));
  EXPECT_TRUE(b->polling());
  clock.advance(3000);
  clock.advance(3000);
  EXPECT_EQ(requests("GET", "/v1/admin/login/kimi"), 1);
  fake->release("GET /v1/admin/login/*");
  ASSERT_TRUE(eventually([&] { return !b->polling(); }));
  EXPECT_FALSE(b->finished());
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return requests("GET", "/v1/admin/login/kimi") == 2 && !b->polling(); }));
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return b->finished(); }));
  clock.advance(9000);
  EXPECT_EQ(requests("GET", "/v1/admin/login/kimi"), 3);
  EXPECT_EQ(done, 1);
}

TEST_F(ProviderLoginTest, ClosingAfterAStartCancelsOnce) {
  ProviderLoginBox* b = box("kimi", "device");
  b->start();
  ASSERT_TRUE(eventually([&] { return b->started() && !b->busy(); }));
  delete b;
  ASSERT_TRUE(eventually([&] { return fake->cancels("kimi") == 1; }));
  settle();
  EXPECT_EQ(cancelsSent(), 1);

  // After a failed sign-in nothing is running: no cancel.
  b = box("qwen");
  b->start();
  ASSERT_TRUE(eventually([&] { return b->link() && !b->busy(); }));
  for (int i = 0; i < 2; ++i) {
    b->codeField()->setText("wrong");
    b->send();
    ASSERT_TRUE(eventually([&] { return !b->busy(); }));
  }
  ASSERT_EQ(b->error(), kBadCodeOver);
  delete b;
  settle();
  EXPECT_EQ(cancelsSent(), 1);
}

TEST_F(ProviderLoginTest, PollAnswers) {
  // The status answers of the poll, scripted in turn after a device start.
  struct Case {
    const char* name;
    std::vector<const char*> polls;
    bool finished;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"connected while waiting for the device", {R"({"state": "waiting_device", "connected": true})"}, false, ""},
           {"done", {R"({"state": "waiting_device", "connected": true})", R"({"state": "done"})"}, true, ""},
           {"connected outside the device wait", {R"({"state": "waiting_code", "connected": true})"}, true, ""},
           {"idle", {R"({"state": "idle"})"}, false, "Время входа вышло — начните заново."},
           {"failed", {R"({"state": "failed", "error": "bad_code"})"}, false, "Код не подошёл. Начните вход заново."},
           {"a failed poll", {R"(not json)"}, false, ""},
       }) {
    auto polls = std::make_shared<std::vector<std::string>>(c.polls.begin(), c.polls.end());
    auto at = std::make_shared<std::atomic<int>>(0);
    server.route("POST", "/v1/admin/login/scripted",
                 vtest::jsonReply(200, {{"state", "waiting_device"}, {"url", "https://kimi.example/d"}, {"user_code", "AB-12"}}));
    server.route("GET", "/v1/admin/login/scripted", [polls, at](const vtest::RecordedRequest&) {
      vtest::Reply r;
      r.body = (*polls)[std::min<size_t>(size_t(at->fetch_add(1)), polls->size() - 1)];
      if (r.body == "not json") r.status = 500;
      return r;
    });
    done = 0;
    ProviderLoginBox* b = box("scripted", "device");
    b->start();
    ASSERT_TRUE(eventually([&] { return b->started() && !b->busy(); })) << c.name;
    for (size_t i = 0; i < c.polls.size(); ++i) {
      clock.advance(3000);
      ASSERT_TRUE(eventually([&] { return *at == int(i) + 1 && !b->polling(); })) << c.name;
    }
    EXPECT_EQ(b->finished(), c.finished) << c.name;
    EXPECT_EQ(done, c.finished ? 1 : 0) << c.name;
    EXPECT_EQ(b->error().value_or(QString()), QString::fromUtf8(c.error)) << c.name;
    if (*c.error) {
      EXPECT_FALSE(b->link() || b->userCode() || b->pollRuns()) << c.name;
      EXPECT_TRUE(shown(b, "login-open")) << c.name;
    }
    server.route("DELETE", "/v1/admin/login/scripted", vtest::jsonReply(200, {{"state", "idle"}}));
    const int before = cancelsSent();
    const bool cancels = b->started() && !b->finished();
    delete b;
    if (cancels) {
      ASSERT_TRUE(eventually([&] { return cancelsSent() == before + 1; })) << c.name;
    }
  }
  // The scripted cancels never reached the fake side.
  server.clearRequests();
}

TEST_F(ProviderLoginTest, RefusedStarts) {
  struct Case {
    const char* name;
    std::function<void()> set;
    const char* provider;
    const char* error;
    bool startSent;
  };
  const QString cancelled = QStringLiteral("cancelled");
  for (const Case& c : std::vector<Case>{
           {"no approval key, approval required", [&] { fake->setApprovalRequired(true); }, "kimi",
            "Нужно подтверждение отпечатком. Добавьте это устройство в Настройки → Аккаунт.", true},
           {"not an administrator", [&] { fake->failRoute("POST /v1/admin/login/*", 403, "admin_only"); }, "kimi",
            "Войти может только администратор.", true},
           {"sign-in turned off", [&] { fake->setLoginOff(true); }, "gemini",
            "Вход через приложение недоступен на этом сервере.", true},
           {"server trouble", [&] { fake->failRoute("POST /v1/admin/login/*", 502, "bad_gateway"); }, "kimi",
            "Не удалось связаться с сервером. Попробуйте ещё раз.", true},
           {"prompt cancelled", [] {}, "cancelled", "Подтверждение отменено", false},
           {"challenge refused", [&] { fake->failRoute("POST /v1/admin/login/*/challenge", 403, "approval_stale"); },
            "refused", "Ветка изменилась после запроса. Нажмите ещё раз.", false},
       }) {
    server.clearRequests();
    c.set();
    LoginHooks h = hooks();
    // A device key that refuses its prompt, or a challenge the server refuses.
    h.loginSigner = [c](std::shared_ptr<Api> api, QString user) -> models::LoginApprove {
      if (std::string(c.provider) == "cancelled")
        return [](QString, QString) -> QCoro::Task<std::optional<Json>> { throw ApprovalCancelled(false); };
      if (std::string(c.provider) == "refused")
        return [api](QString path, QString) -> QCoro::Task<std::optional<Json>> {
          auto post = api->call(QStringLiteral("POST"), path);
          co_await std::move(post);
          co_return std::nullopt;
        };
      return models::approvalSignerOf(std::move(api), std::move(user));
    };
    const QString provider = std::string(c.provider) == "refused" || std::string(c.provider) == "cancelled"
                                 ? QStringLiteral("kimi")
                                 : QString::fromLatin1(c.provider);
    ProviderLoginBox* b = box(provider, "device", h);
    b->start();
    ASSERT_TRUE(eventually([&] { return !b->busy() && b->error(); })) << c.name;
    EXPECT_EQ(*b->error(), QString::fromUtf8(c.error)) << c.name;
    EXPECT_FALSE(b->started()) << c.name;
    EXPECT_EQ(requests("POST", "/v1/admin/login/" + provider.toStdString()), c.startSent ? 1 : 0) << c.name;
    EXPECT_EQ(requests("GET", "/v1/admin/gemini") + requests("POST", "/v1/admin/gemini/login"), 0) << c.name;
    delete b;
    fake->setApprovalRequired(false);
    fake->setLoginOff(false);
    fake->clearFailure("POST /v1/admin/login/*");
    fake->clearFailure("POST /v1/admin/login/*/challenge");
  }
  settle();
  EXPECT_EQ(cancelsSent(), 0);
}

TEST_F(ProviderLoginTest, LegacyGeminiAndABrowserThatDidNotOpen) {
  fake->setLegacyGemini(true);
  opens = false;
  ProviderLoginBox* b = box("gemini");
  b->start();
  ASSERT_TRUE(eventually([&] { return b->link() && !b->busy(); }));
  EXPECT_EQ(b->error(), "Не открылось — скопируйте ссылку и откройте её в браузере.");
  EXPECT_TRUE(shown(b, "login-reopen") && shown(b, "login-copy-url"));
  EXPECT_EQ(requests("POST", "/v1/admin/gemini/login"), 1);
  EXPECT_EQ(b->codeField()->lineEdit()->placeholderText(), "Код или адрес страницы Google");
  b->codeField()->setText(QString::fromStdString("https://x.example/cb?code=" + FakeProviderLogin::codeOf("gemini")));
  b->send();
  ASSERT_TRUE(eventually([&] { return b->checking() && !b->busy(); }));
  clock.advance(3000);
  ASSERT_TRUE(eventually([&] { return b->finished(); }));
  EXPECT_EQ(requests("GET", "/v1/admin/gemini"), 1);
  EXPECT_EQ(requests("POST", "/v1/admin/login/gemini"), 1) << "the current path is asked once";
  EXPECT_EQ(requests("POST", "/v1/admin/login/gemini/code"), 0);
}

TEST_F(ProviderLoginTest, SecondAccountShowsItsNodeAndNeverOpensTheBrowser) {
  ProviderLoginBox* b = box("gemini2");
  ASSERT_TRUE(eventually([&] { return b->node().has_value(); }));
  EXPECT_EQ(text(b, "login-node"), "Узел: на связи · agy antigravity 1.9.3");
  EXPECT_EQ(text(b, "login-instruction"),
            "Войдите во второй аккаунт Google: получите ссылку и откройте её в окне инкогнито или в профиле браузера, "
            "где вошли только во второй аккаунт.");
  EXPECT_EQ(part<AppButton>(b, "login-open")->label(), "Получить ссылку входа");
  fake->setNode("gemini2", {{"reachable", false}, {"error", "timeout"}});
  b->start();
  ASSERT_TRUE(eventually([&] { return b->link() && !b->busy(); }));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(b->error());
  EXPECT_EQ(text(b, "login-node"), "Узел: не отвечает (timeout)");
  EXPECT_EQ(part<KitLabel>(b, "login-node")->color(), AppTokens::of(b).red);
  EXPECT_EQ(text(b, "login-url"), *b->link());
  EXPECT_EQ(text(b, "login-code-caption"),
            "2. Вставьте код со страницы Google или весь адрес страницы, если там ошибка:");
  auto* copy = part<AppButton>(b, "login-copy-url");
  EXPECT_EQ(copy->label(), "Скопировать ссылку");
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), *b->link());
  EXPECT_EQ(copy->label(), "Ссылка скопирована");
  EXPECT_EQ(part<AppButton>(b, "login-reopen")->label(), "Открыть в браузере");
  QTest::mouseClick(part<AppButton>(b, "login-reopen"), Qt::LeftButton);
  EXPECT_EQ(opened, QStringList{*b->link()});
  shot(b, "second-account");
}

TEST_F(ProviderLoginTest, TheDialogClosesOnSuccessAndCancelsWhenClosedEarly) {
  QStringList wired;
  wiring->fill<models::ProviderLoginLinks>().openLoginPage = [&](const QString& link) {
    wired << link;
    return true;
  };
  AppState& state = makeState();
  runTask(state.identify());
  ASSERT_FALSE(SessionFace(state).me().is_null());
  LoginHooks h;
  h.clock = &clock;
  int callbacks = 0;
  auto run = [&] {
    auto shown = models::showProviderLogin(&window, &state, QStringLiteral("kimi"), QStringLiteral("device"),
                                           [&] { ++callbacks; }, h);
    return shown;
  };
  bool closed = false;
  auto watch = [&]() -> QCoro::Task<> {
    auto shown = run();
    co_await std::move(shown);
    closed = true;
  };
  auto opening = watch();
  auto* b = window.findChild<ProviderLoginBox*>("kimi-login-box");
  ASSERT_NE(b, nullptr);
  auto* dialog = window.findChild<AppDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), "Вход в Kimi");
  b->start();
  ASSERT_TRUE(eventually([&] { return b->userCode() && !b->busy(); }));
  EXPECT_EQ(wired, QStringList{*b->link()}) << "the wiring's opener";
  shot(&window, "dialog-device");
  QPointer<ProviderLoginBox> first(b);
  for (int i = 0; i < 3 && first && !first->finished(); ++i) {
    clock.advance(3000);
    ASSERT_TRUE(eventually([&] { return !first || first->finished() || !first->polling(); }));
  }
  ASSERT_TRUE(eventually([&] { return closed; }));
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(SessionFace(state).notice().text, "Вход выполнен");

  // Closed by its button after a start: one cancel.
  ASSERT_TRUE(eventually([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !first;
  }));
  closed = false;
  auto second = watch();
  b = window.findChild<ProviderLoginBox*>("kimi-login-box");
  ASSERT_NE(b, nullptr);
  b->start();
  ASSERT_TRUE(eventually([&] { return b->started() && !b->busy(); }));
  QPointer<ProviderLoginBox> gone(b);
  QTest::mouseClick(window.findChild<AppButton*>("login-close"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return closed && !gone; }));
  ASSERT_TRUE(eventually([&] { return fake->cancels("kimi") == 1; }));
  EXPECT_EQ(callbacks, 1);
}

}  // namespace
