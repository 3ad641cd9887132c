#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QStandardPaths>
#include <atomic>
#include <future>

#include "fake_settings.h"
#include "platform/async.h"
#include "login/ai_consent.h"
#include "login/passkey_login.h"
#include "login/password_change.h"
#include "settings/notifications_page.h"
#include "settings/passkey_settings.h"
#include "settings/settings_open.h"
#include "settings/settings_shell.h"
#include "settings_kit/page_stack.h"
#include "settings/profile_section.h"
#include "settings/security_page.h"
#include "settings/totp_settings.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text_scale.h"
#include "settings_kit/settings_scope.h"
#include "settings_kit/tools_common.h"
#include "ui/kit/sheet.h"
#include "ui/ui_test_util.h"

namespace settings {
namespace {

using namespace std::chrono_literals;
using vtest::FakeSettings;
using vtest::runTask;
using vtest::spinUntil;

class AccountTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    PageCache::clear();
    fake = std::make_unique<FakeSettings>(*auth, *chats);
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(1000, 760);
    window->show();
  }
  void TearDown() override {
    if (AppModalHost* h = uitest::openModal(*window)) h->dismiss();
    uitest::settle();
    window.reset();
    uitest::settle();
    fake->releaseAll();
    server.stop();
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    fake.reset();
  }
  // The one shown: a replaced control may wait for its deletion, hidden.
  template <class T = QWidget>
  T* find(QWidget* in, const QString& name) {
    T* hidden = nullptr;
    for (T* w : in->findChildren<T*>(name)) {
      if (w->isVisibleTo(in)) return w;
      hidden = w;
    }
    return hidden;
  }
  void type(QWidget* in, const QString& name, const QString& text) {
    auto* f = find<AppTextField>(in, name);
    ASSERT_TRUE(f) << name.toStdString();
    f->setText(text);
  }
  void press(QWidget* in, const QString& name) {
    auto* b = find<QWidget>(in, name);
    ASSERT_TRUE(b) << name.toStdString();
    uitest::click(b);
  }
  void shot(QWidget* w, const QString& name) {
    QDir().mkpath(uitest::artifactDir() + "/settings");
    w->grab().save(uitest::artifactDir() + "/settings/" + name + ".png");
  }
  // The server's code for a refused call, or "" when it passed.
  template <class T>
  std::string refusal(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const ApiError& e) {
      return e.message.toStdString();
    }
    return {};
  }
  static QString currentCode(const std::string& key) {
    const auto step = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count() / 30;
    return QString::fromStdString(FakeSettings::hotp(key, static_cast<unsigned long long>(step)));
  }
  std::unique_ptr<FakeSettings> fake;
  std::unique_ptr<QWidget> window;
};

// ---- Password change ----

TEST_F(AccountTest, PasswordChecksRunInOrderAndOnlyAGoodOneReachesTheServer) {
  std::optional<bool> closed;
  auto* dialog = new ChangePasswordDialog(api, [&](bool v) { closed = v; }, window.get());
  dialog->show();
  struct Case {
    QString current, next, repeat, error;
  };
  const QString p8(8, 'a'), p7(7, 'a'), p1024(1024, 'b'), p1025(1025, 'b');
  for (const Case& c : {Case{"", "x", "y", "Введите текущий пароль."},
                        Case{"old", p7, p7, "Новый пароль: от 8 до 1024 знаков."},
                        Case{"old", p1025, p1025, "Новый пароль: от 8 до 1024 знаков."},
                        Case{"old", p8, p8 + "!", "Новые пароли не совпадают."},
                        Case{p1024, p1024, p1024, "Новый пароль должен отличаться от текущего."}}) {
    type(dialog, "profile-password-current", c.current);
    type(dialog, "profile-password-new", c.next);
    type(dialog, "profile-password-repeat", c.repeat);
    dialog->submit();
    EXPECT_EQ(dialog->error(), c.error) << c.next.size();
  }
  EXPECT_EQ(server.requestCount("/v1/auth/password"), 0u);

  // 8 and 1024 pass; a policy refusal turns the rules red and shows the short line.
  server.route("POST", "/v1/auth/password", vtest::Reply{.status = 400, .body = R"({"detail":"password_policy"})"});
  type(dialog, "profile-password-current", "old");
  type(dialog, "profile-password-new", p1024);
  type(dialog, "profile-password-repeat", p1024);
  dialog->submit();
  dialog->submit();  // busy: nothing more
  spinUntil([&] { return !dialog->busy(); });
  EXPECT_EQ(server.requestCount("/v1/auth/password"), 1u);
  EXPECT_EQ(dialog->error(), passwordPolicyMessage());
  EXPECT_EQ(dialog->errorLabel()->text(), "Пароль слишком простой — подберите другой по правилам выше");
  EXPECT_EQ(dialog->rulesLabel()->color(), AppTokens::of(dialog).red);
  EXPECT_EQ(find<AppTextField>(dialog, "profile-password-new")->text(), p1024);  // kept as typed

  server.route("POST", "/v1/auth/password", vtest::Reply{.body = "{}"});
  type(dialog, "profile-password-new", p8);
  type(dialog, "profile-password-repeat", p8);
  dialog->submit();
  spinUntil([&] { return closed.has_value(); });
  EXPECT_EQ(closed, true);
  const Json sent = jsonParse(server.requests().back().body);
  EXPECT_EQ(sent, (Json{{"current_password", "old"}, {"new_password", p8.toStdString()}}));
}

// The password dialog walked with Tab: each of its fields and buttons in turn, round and
// round, never its scroll frame and never the window behind.
TEST_F(AccountTest, TabWalksThePasswordDialogsFieldsAndButtonsAndStaysInside) {
  auto* behind = new AppButton("За окном", [] {}, AppButtonKind::secondary, AppButtonSize::md, window.get());
  behind->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  platform::quietly([](QWidget* w, std::shared_ptr<Api> api) -> QCoro::Task<> {
    auto shown = showChangePasswordDialog(w, std::move(api));
    co_await std::move(shown);
  }(window.get(), api));
  uitest::settle();
  AppModalHost* host = uitest::openModal(*window);
  ASSERT_TRUE(host);
  const auto named = [](QWidget* f) {
    for (QWidget* w = f; w; w = w->parentWidget())
      if (!w->objectName().isEmpty() && !w->objectName().startsWith("field-") && !w->objectName().startsWith("qt_"))
        return w->objectName();
    return QString();
  };
  QStringList walk;
  for (int i = 0; i < 10; ++i) {
    QWidget* f = QApplication::focusWidget();
    ASSERT_TRUE(f) << i;
    QTest::keyClick(f, Qt::Key_Tab);
    f = QApplication::focusWidget();
    ASSERT_TRUE(f) << i;
    EXPECT_TRUE(host->isAncestorOf(f)) << named(f).toStdString();
    EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(f)) << named(f).toStdString();
    EXPECT_TRUE(isTabStop(f)) << named(f).toStdString();
    walk << named(f);
  }
  const std::string all = walk.join(' ').toStdString();
  for (const char* want : {"profile-password-current", "profile-password-new", "profile-password-repeat"})
    EXPECT_TRUE(walk.contains(want)) << want << " in " << all;
  EXPECT_LT(walk.indexOf("profile-password-new"), walk.indexOf("profile-password-repeat")) << all;
  EXPECT_FALSE(behind->hasFocus());
}

TEST_F(AccountTest, ProfileShowsTheAccountAndSignsOutFromItsButton) {
  AppState& s = makeState();
  s.me = Json{{"id", "anna"}, {"username", "anna"}};
  int signedOut = 0;
  platform::MemoryPrefs own;
  auto* page = new ProfileSection(&s, own, [&] { ++signedOut; }, window.get());
  page->show();
  EXPECT_EQ(find<KitLabel>(page, "profile-name")->text(), "anna");
  EXPECT_EQ(ProfileSection::shownName(Json::object()), "?");
  EXPECT_EQ(ProfileSection::shownName(Json{{"display_name", "Анна"}, {"username", "anna"}}), "Анна");
  press(page, "profile-sign-out");
  EXPECT_EQ(signedOut, 1);

  // Withdrawing the consent forgets it in the store the page was given, and signs out.
  const AiConsent consent(s.api->server, QStringLiteral("anna"), own);
  consent.accept();
  AiConsent(s.api->server, QStringLiteral("anna"), *prefs).accept();
  press(page, "profile-withdraw-consent");
  spinUntil([&] { return signedOut == 2; });
  EXPECT_EQ(signedOut, 2);
  EXPECT_FALSE(consent.accepted());
  EXPECT_TRUE(AiConsent(s.api->server, QStringLiteral("anna"), *prefs).accepted()) << "the process's is left alone";
}

// ---- Two-factor codes ----

TEST_F(AccountTest, TotpOffWithTheFixedCodeThenOnAgainWithAFreshKey) {
  fake->enableFixedTotp();
  bool closed = false;
  auto* d = new TotpDialog(api, [&] { closed = true; }, window.get());
  d->show();
  spinUntil([&] { return d->step() != TotpDialog::Step::loading; });
  ASSERT_EQ(d->step(), TotpDialog::Step::on);
  EXPECT_EQ(d->messageLabel()->text(), "Второй фактор включён. Неиспользованных кодов восстановления: 2.");
  press(d, "totp-disable-start");
  // Enter in the password field of this step sends nothing.
  type(d, "totp-password", "secret");
  QTest::keyClick(find<AppTextField>(d, "totp-password")->lineEdit(), Qt::Key_Return);
  uitest::settle();
  EXPECT_EQ(server.requestCount("/v1/auth/totp/disable"), 0u);
  // Recovery mode flips the label and empties the field each way.
  type(d, "totp-code", "999");
  press(d, "totp-recovery-switch");
  EXPECT_TRUE(d->useRecovery());
  EXPECT_EQ(d->codeField()->text(), "");
  press(d, "totp-recovery-switch");
  EXPECT_FALSE(d->useRecovery());
  type(d, "totp-code", FakeSettings::kFixedCode);
  press(d, "totp-disable");
  ASSERT_TRUE(spinUntil([&] { return d->step() == TotpDialog::Step::off && !d->busy(); }))
      << d->error().value_or("").toStdString();
  EXPECT_FALSE(fake->totpEnabled());
  EXPECT_TRUE(jsonParse(server.requests().back().body).contains("code"));

  // A wrong password keeps the step and what was typed.
  type(d, "totp-password", "nope");
  press(d, "totp-setup");
  spinUntil([&] { return !d->busy(); });
  EXPECT_EQ(d->error(), "Неверный пароль");
  EXPECT_EQ(d->passwordField()->text(), "nope");
  type(d, "totp-password", "secret");
  press(d, "totp-setup");
  ASSERT_TRUE(spinUntil([&] { return d->step() == TotpDialog::Step::secret; })) << d->error().value_or("").toStdString();
  shot(window.get(), "totp-secret");
  {
    // The code an authenticator scans reads back to the link, and the link is shown whole.
    const QString uri = QStringLiteral("otpauth://totp/Velmora:anna?secret=") +
                        QString::fromStdString(FakeSettings::base32(fake->totpSecret())) +
                        QStringLiteral("&issuer=Velmora");
    bool linkShown = false;
    for (QTextEdit* e : d->findChildren<QTextEdit*>())
      if (e->toPlainText() == uri) {
        linkShown = true;
        EXPECT_GE(e->height(), e->heightForWidth(e->width())) << "not cut";
        EXPECT_LE(e->mapTo(d, QPoint(e->width(), 0)).x(), d->width());
      }
    EXPECT_TRUE(linkShown);
    auto* qr = d->findChild<PasskeyQrView*>("totp-qr");
    ASSERT_TRUE(qr);
    EXPECT_TRUE(qr->isVisibleTo(d));
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (!zbarimg.isEmpty()) {
      const QString png = uitest::artifactDir() + "/settings/totp-qr.png";
      QImage image(qr->size() * 2, QImage::Format_RGB32);
      image.fill(Qt::white);
      {
        QPainter p(&image);
        p.translate(qr->width() / 2, qr->height() / 2);
        qr->render(&p);
      }
      ASSERT_TRUE(image.save(png));
      QProcess p;
      p.start(zbarimg, {"--quiet", "--raw", png});
      ASSERT_TRUE(p.waitForFinished(20000));
      EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), uri);
    }
  }
  const QString shownKey = find<QTextEdit>(d, "totp-secret")->toPlainText();
  EXPECT_EQ(shownKey.toStdString(), FakeSettings::base32(fake->totpSecret()));
  // Five digits are told apart before sending.
  type(d, "totp-code", "12345");
  press(d, "totp-confirm");
  EXPECT_EQ(d->error(), "Код состоит из 6 цифр");
  EXPECT_EQ(server.requestCount("/v1/auth/totp/confirm"), 0u);
  type(d, "totp-code", "000000");
  press(d, "totp-confirm");
  spinUntil([&] { return !d->busy(); });
  EXPECT_EQ(d->error(), "Неверный код");
  EXPECT_EQ(find<QTextEdit>(d, "totp-secret")->toPlainText(), shownKey);
  const std::string key = fake->totpSecret();
  type(d, "totp-code", currentCode(key));
  press(d, "totp-confirm");
  spinUntil([&] { return d->step() == TotpDialog::Step::codes; });
  const QStringList recovery = find<QTextEdit>(d, "totp-recovery-codes")->toPlainText().split('\n');
  EXPECT_EQ(recovery.size(), 8);
  EXPECT_TRUE(fake->totpEnabled());
  shot(window.get(), "totp-codes");
  press(d, "totp-codes-saved");
  EXPECT_TRUE(closed);

  // Signing in again takes the new key's code and its recovery codes, no longer the old ones.
  auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
  ASSERT_TRUE(factor.has_value());
  EXPECT_FALSE(factor->passkey.has_value());
  EXPECT_EQ(refusal(api->loginTotp(factor->ticket, FakeSettings::kFixedCode)), "totp_invalid");
  EXPECT_EQ(refusal(api->loginTotp(factor->ticket, QStringLiteral("rc-1111-2222"), true)), "totp_invalid");
  EXPECT_EQ(refusal(api->loginTotp(factor->ticket, recovery.front(), true)), "");
  factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
  ASSERT_TRUE(factor.has_value());
  EXPECT_EQ(refusal(api->loginTotp(factor->ticket, recovery.front(), true)), "totp_invalid") << "used once";
  EXPECT_EQ(refusal(api->loginTotp(factor->ticket, currentCode(key))), "");
  EXPECT_EQ(refusal(api->call(QStringLiteral("GET"), QStringLiteral("/v1/auth/totp"))), "");
}

TEST_F(AccountTest, APasswordChangedOnTheServerIsTheOneASignInTakes) {
  std::optional<bool> closed;
  auto* dialog = new ChangePasswordDialog(api, [&](bool v) { closed = v; }, window.get());
  dialog->show();
  const QString next = QStringLiteral("новый-пароль-2027");
  type(dialog, "profile-password-current", "wrong-one");
  type(dialog, "profile-password-new", next);
  type(dialog, "profile-password-repeat", next);
  dialog->submit();
  spinUntil([&] { return !dialog->busy(); });
  EXPECT_EQ(dialog->error(), "Неверный пароль");
  EXPECT_FALSE(closed.has_value());
  type(dialog, "profile-password-current", "secret");
  dialog->submit();
  ASSERT_TRUE(spinUntil([&] { return closed.has_value(); })) << dialog->error().value_or("").toStdString();
  EXPECT_EQ(closed, true);

  EXPECT_NE(refusal(api->login(QStringLiteral("anna"), QStringLiteral("secret"))), "");
  EXPECT_EQ(refusal(api->login(QStringLiteral("anna"), next)), "");
}

TEST_F(AccountTest, TheNewKeysCodeAndLinkFitASmallWindowAtLargeText) {
  AppTextScale::instance().setValue(1.4);
  window->resize(800, 600);
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto shown = showTotpSettings(window.get(), api);
  uitest::settle();
  AppModalHost* host = uitest::openModal(*window);
  ASSERT_TRUE(host);
  auto* d = window->findChild<TotpDialog*>();
  ASSERT_TRUE(d);
  spinUntil([&] { return d->step() == TotpDialog::Step::off; });
  type(d, "totp-password", "secret");
  QTest::keyClick(d->passwordField()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return d->step() == TotpDialog::Step::secret; }));
  uitest::settle();
  shot(window.get(), "totp-secret-800x600-140");
  // The step scrolls inside the window; the code field has the focus and is scrolled into view.
  auto* scroll = d->findChild<QScrollArea*>("step-scroll");
  ASSERT_TRUE(scroll);
  EXPECT_TRUE(window->rect().contains(QRect(d->mapTo(window.get(), QPoint(0, 0)), d->size())));
  EXPECT_TRUE(d->findChild<PasskeyQrView*>("totp-qr")->isVisibleTo(d));
  EXPECT_EQ(QApplication::focusWidget(), d->codeField()->lineEdit());
  QLineEdit* line = d->codeField()->lineEdit();
  const QRect field(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(field));
  shot(window.get(), "totp-secret-800x600-140-code");
  AppTextScale::instance().setValue(1.0);
  host->dismiss();
  uitest::settle();
}

TEST_F(AccountTest, TotpStatusFailuresLeaveTheDialogOff) {
  struct Case {
    vtest::Reply reply;
    QString error;
  };
  for (const Case& c : {Case{vtest::Reply{.status = 404, .body = "{}"}, "Этот сервер ещё не поддерживает второй фактор."},
                        Case{vtest::Reply{.body = "[1, 2]"}, ""},
                        Case{vtest::Reply{.body = R"({"enabled": true})"}, ""}}) {
    server.route("GET", "/v1/auth/totp", c.reply);
    TotpDialog d(api, {});
    spinUntil([&] { return d.step() != TotpDialog::Step::loading; });
    if (!c.error.isEmpty()) {
      EXPECT_EQ(d.error(), c.error);
    }
    if (c.reply.body == "[1, 2]") {
      EXPECT_TRUE(d.error().has_value());
    }
    if (c.reply.body.find("enabled") != std::string::npos) {
      // No count: 0.
      EXPECT_EQ(d.messageLabel()->text(), "Второй фактор включён. Неиспользованных кодов восстановления: 0.");
    } else {
      EXPECT_EQ(d.step(), TotpDialog::Step::off);
    }
  }
}

TEST(TotpCodes, Rfc6238VectorsAndTheOathtoolPeerAgree) {
  const std::string key = "12345678901234567890";
  struct Case {
    long long t;
    const char* code;
  };
  for (const Case& c : {Case{59, "94287082"}, Case{1111111109, "07081804"}, Case{1234567890, "89005924"},
                        Case{2000000000, "69279037"}}) {
    EXPECT_EQ(FakeSettings::hotp(key, static_cast<unsigned long long>(c.t / 30), 8), c.code) << c.t;
  }
  EXPECT_EQ(FakeSettings::base32("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  const QString oathtool = QStandardPaths::findExecutable("oathtool");
  if (oathtool.isEmpty()) GTEST_SKIP() << "oathtool is not installed";
  for (const Case& c : {Case{59, "94287082"}, Case{1234567890, "89005924"}}) {
    QProcess p;
    p.start(oathtool, {"--totp", "-b", "-d", "8", "-N", "@" + QString::number(c.t), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.readAllStandardOutput().trimmed().toStdString(), c.code);
  }
}

// ---- Security page ----

class SecurityTest : public AccountTest {
 protected:
  SecurityPage* open() {
    body = new SettingsBody("security", 28, BodyFlags{true, true}, window.get());
    body->resize(900, 700);
    body->show();
    auto* page = new SecurityPage(&makeState(), [this] { ++signedOut; }, body->pageParent());
    body->setPage(page);
    uitest::settle();
    return page;
  }
  SettingsBody* body = nullptr;
  int signedOut = 0;
};

TEST_F(SecurityTest, TheDemoShowsThreeSessionsFourAgentsAndTenOfTwelveEvents) {
  fake->seedDemo();
  SecurityPage* page = open();
  spinUntil([&] { return !page->loading(); });
  ASSERT_TRUE(page->sessions());
  EXPECT_EQ(page->sessions()->size(), 3u);
  EXPECT_EQ(page->agents()->size(), 4u);  // the shared one is left out
  EXPECT_EQ(find<KitLabel>(page, "security-agents-count")->text(), "Установлено: 4 · В сети: 2");
  EXPECT_TRUE(find(page, "session-s-this"));
  EXPECT_FALSE(find(page, "revoke-session-s-this"));
  EXPECT_TRUE(find(page, "revoke-other-sessions"));
  EXPECT_TRUE(find(page, "revoke-all-agents"));
  EXPECT_EQ(page->findChildren<AppRow*>(QRegularExpression("^security-event-")).size(), 10);
  auto* more = find<AppButton>(page, "security-show-more-events");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->label(), "Показать ещё (2)");
  uitest::click(more);
  uitest::settle();
  EXPECT_EQ(page->findChildren<AppRow*>(QRegularExpression("^security-event-")).size(), 12);
  EXPECT_FALSE(find(page, "security-show-more-events"));
  shot(body, "security");
}

TEST_F(SecurityTest, CachedAnswersShowAtOnceAndTheRefreshRunsBehind) {
  fake->seedDemo();
  PageCache::put(api.get(), "/v1/me/sessions", Json{{"sessions", Json::array({{{"id", "s1"}, {"current", true}}})}});
  PageCache::put(api.get(), "/v1/devices", Json::array({{{"id", "a1"}, {"name", "x"}}}));
  PageCache::put(api.get(), "/v1/me/security-events", Json::array());
  fake->holdNextBefore("GET /v1/me/sessions");
  SecurityPage* page = open();
  spinUntil([&] { return fake->held("GET /v1/me/sessions") == 1; });
  EXPECT_FALSE(page->loading());
  EXPECT_TRUE(page->refreshing());
  EXPECT_FALSE(find(page, "list-skeleton"));
  EXPECT_TRUE(find<AppButton>(page, "security-refresh-btn")->busy());
  EXPECT_FALSE(find(page, "revoke-other-sessions"));  // only this device
  EXPECT_FALSE(find(page, "revoke-all-agents"));      // one agent
  fake->release("GET /v1/me/sessions");
  spinUntil([&] { return !page->refreshing(); });
  EXPECT_EQ(page->sessions()->size(), 3u);
}

// Closing the page while its load is in flight aborts the request at the
// transport: the server sees the connection close before it answers, and
// the load never resumes into the page (ASan would catch it).
TEST_F(SecurityTest, ClosingThePageAbortsItsLoadAtTheServer) {
  fake->seedDemo();
  std::promise<bool> hungUp;
  std::future<bool> seen = hungUp.get_future();
  std::atomic<bool> first{true};
  server.route("GET", "/v1/me/sessions", [&](const vtest::RecordedRequest& req) {
    if (first.exchange(false)) hungUp.set_value(server.waitForHangUp(req, 30s));
    return vtest::Reply{.body = R"({"sessions": []})"};
  });
  SecurityPage* page = open();
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/v1/me/sessions") == 1; }));
  ASSERT_TRUE(page->loading());

  delete body;  // the page goes with it
  body = nullptr;
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  uitest::settle();  // the aborted load unwinds
  EXPECT_EQ(server.requestCount("/v1/me/sessions"), 1u);
  EXPECT_EQ(signedOut, 0);
}

TEST_F(SecurityTest, AFailedRevokeKeepsTheRowAndPathsAreEncoded) {
  fake->setSessions(Json::array({{{"id", "s-this"}, {"current", true}},
                                 {{"id", "a/b?c..d"}, {"device", "Странный"}},
                                 {{"device", "Без id"}}}));
  fake->setAgents(Json::array());
  SecurityPage* page = open();
  spinUntil([&] { return !page->loading(); });
  fake->failRoute(FakeSettings::kRevokeSession, 500, "broken", 1);
  auto* revoke = find<AppButton>(page, "revoke-session-a/b?c..d");
  ASSERT_TRUE(revoke);
  uitest::click(revoke);
  uitest::click(find(window.get(), "confirm-ok"));
  spinUntil([&] { return server.requestCount("/v1/me/sessions/") >= 1; });
  spinUntil([&] { return !find<AppButton>(page, "revoke-session-a/b?c..d") || !find<AppButton>(page, "revoke-session-a/b?c..d")->busy(); });
  EXPECT_EQ(page->sessions()->size(), 3u);
  ASSERT_TRUE(find<AppButton>(page, "revoke-session-a/b?c..d"));
  EXPECT_TRUE(find<AppButton>(page, "revoke-session-a/b?c..d")->isActive());
  bool encoded = false;
  for (const auto& r : server.requests())
    if (r.method == "DELETE") encoded = r.path == "/v1/me/sessions/a%2Fb%3Fc..d";
  EXPECT_TRUE(encoded);
  // A row without an id: its button asks nothing.
  const size_t before = server.requestCount();
  uitest::click(find(page, "revoke-session-"));
  EXPECT_FALSE(uitest::openModal(*window));
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(SecurityTest, BadAnswersGiveTheLoadErrorOrEmptyLists) {
  fake->seedDemo();
  server.route("GET", "/v1/me/sessions", vtest::Reply{.body = R"({"sessions": "x"})"});
  SecurityPage* page = open();
  spinUntil([&] { return !page->loading(); });
  EXPECT_TRUE(page->error());
  EXPECT_TRUE(find(page, "load-error"));
  server.route("GET", "/v1/me/sessions", vtest::Reply{.body = R"([1, "x", {"id": 7, "last_seen_at": 1e300}])"});
  server.route("GET", "/v1/devices", vtest::Reply{.body = R"("nope")"});
  uitest::click(find(page, "load-error-retry"));
  spinUntil([&] { return !page->loading() && page->sessions(); });
  EXPECT_EQ(page->sessions()->size(), 1u);
  EXPECT_TRUE(page->agents()->empty());
  EXPECT_TRUE(find(page, "session-7"));
}

TEST(SecurityTexts, MomentsAndRelativeTimes) {
  const QDateTime now = QDateTime::fromString("2026-03-10T12:00:00Z", Qt::ISODate);
  EXPECT_EQ(security::parseTime(Json(1700000000)), security::parseTime(Json(1700000000000LL)));
  EXPECT_FALSE(security::parseTime(Json("  ")));
  EXPECT_FALSE(security::parseTime(Json("x")));
  EXPECT_FALSE(security::parseTime(Json(1e300)));
  struct Case {
    qint64 ago;
    const char* text;
  };
  for (const Case& c : {Case{59, "только что"}, Case{60, "1 мин назад"}, Case{3599, "59 мин назад"},
                        Case{3600 * 23, "23 ч назад"}, Case{86400, "1 дн назад"}, Case{86400 * 6, "6 дн назад"}}) {
    EXPECT_EQ(security::relativeTime(now.addSecs(-c.ago), now), c.text) << c.ago;
  }
  EXPECT_EQ(security::platformLabel("darwin"), "macOS");
  EXPECT_EQ(security::sessionIcon("darwin"), "monitor");
  EXPECT_EQ(security::platformLabel("unknown"), "");
  EXPECT_EQ(security::grantsText(Json{{"grants", {"a", "", "b"}}}), "права: a, b");
  EXPECT_EQ(security::grantsText(Json{{"grants", {"a", "b", "c", "d"}}}), "прав: 4");
  EXPECT_TRUE(security::isAlert(Json{{"kind", "login_failed"}}));
}

// ---- Passkeys ----

class PasskeyTest : public AccountTest {
 protected:
  PasskeyDialog* open() {
    auto* d = new PasskeyDialog(api, 2s, [] {}, window.get());
    d->resize(420, 600);
    d->show();
    spinUntil([&] { return !d->loading(); });
    return d;
  }
  void poll(PasskeyDialog* d) {
    runTask(d->poller().now());
    uitest::settle();
  }
  std::string say;
  std::function<void(const std::string&)> sayer = [this](const std::string& s) { say = s; };
};

TEST_F(PasskeyTest, AFirstKeyByPasswordAndThePhonesCodeThenASecondByStepUp) {
  PasskeyDialog* d = open();
  // Enter in the name field adds, as the button does.
  QTest::keyClick(find<AppTextField>(d, "passkey-label")->lineEdit(), Qt::Key_Return);
  uitest::settle();
  EXPECT_EQ(d->mode(), PasskeyDialog::Mode::password);
  type(d, "passkey-password", "secret");
  press(d, "passkey-password-ok");
  spinUntil([&] { return d->mode() == PasskeyDialog::Mode::qr && !d->busy(); });
  ASSERT_TRUE(d->qr());
  shot(window.get(), "passkey-qr");
  ASSERT_TRUE(fake->phoneLine("/phone scan", sayer));
  poll(d);
  EXPECT_EQ(d->qrStatus(), "code_required");
  EXPECT_EQ(d->attemptsLeft(), 3);
  EXPECT_EQ(d->phoneIp(), "192.168.1.23");
  // A second "code_required" keeps what was typed.
  d->codeField()->setText("12");
  poll(d);
  EXPECT_EQ(d->codeField()->text(), "12");
  press(d, "passkey-code-confirm");
  EXPECT_EQ(d->error(), "Введите 6 цифр с экрана телефона");
  EXPECT_EQ(server.requestCount("/v1/me/passkeys/qr-register/confirm"), 0u);
  shot(window.get(), "passkey-code");
  d->codeField()->setText(QString::fromStdString(fake->phoneCode()));
  press(d, "passkey-code-confirm");
  spinUntil([&] { return d->mode() == PasskeyDialog::Mode::list && !d->loading() && d->keys().size() == 1; });
  EXPECT_EQ(d->keys()[0].value("label", ""), "Мой ключ");

  // The second key: a step-up first; its approval runs the registration once.
  spinUntil([&] { return !d->busy(); });
  press(d, "passkey-add");
  spinUntil([&] { return d->qrKind() == PasskeyDialog::QrKind::stepup && !d->busy(); });
  fake->phoneLine("/phone approve", sayer);
  poll(d);
  spinUntil([&] { return d->qrKind() == PasskeyDialog::QrKind::reg && !d->busy(); });
  EXPECT_EQ(server.requestCount("/v1/me/passkeys/qr-register/begin"), 2u);
  poll(d);  // the approved step-up is not run again
  EXPECT_EQ(server.requestCount("/v1/me/passkeys/qr-register/begin"), 2u);

  // A sign-in now asks for the registered key.
  auto factor = runTask(api->login(QStringLiteral("anna"), QStringLiteral("secret")));
  ASSERT_TRUE(factor.has_value());
  EXPECT_TRUE(factor->passkey.has_value());
}

TEST_F(PasskeyTest, WithAnAuthenticatorTheFirstKeyAsksItsCodeWithThePassword) {
  auth->setFactor("anna", vtest::FakeAuth::Factor::totp);
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  PasskeyDialog* d = open();
  press(d, "passkey-add");
  ASSERT_EQ(d->mode(), PasskeyDialog::Mode::password);
  // Both fields from the start; the password takes the typing.
  AppTextField* code = find<AppTextField>(d, "passkey-totp");
  ASSERT_TRUE(code && code->isVisibleTo(d));
  EXPECT_EQ(QApplication::focusWidget(), find<AppTextField>(d, "passkey-password")->lineEdit());
  shot(window.get(), "passkey-password-and-code");
  // A wrong code sends the typing back to its field.
  type(d, "passkey-password", "secret");
  type(d, "passkey-totp", "000000");
  press(d, "passkey-password-ok");
  spinUntil([&] { return !d->busy(); });
  EXPECT_EQ(d->error(), "Неверный код из приложения-аутентификатора");
  EXPECT_EQ(QApplication::focusWidget(), find<AppTextField>(d, "passkey-totp")->lineEdit());
  type(d, "passkey-totp", vtest::FakeAuth::kTotpCode);
  press(d, "passkey-password-ok");
  spinUntil([&] { return d->mode() == PasskeyDialog::Mode::qr && !d->busy(); });
  EXPECT_EQ(server.requestCount("/v1/me/passkeys/qr-register/begin"), 2u);
}

TEST_F(PasskeyTest, AnAnswerForAnEarlierCodeChangesNothing) {
  fake->setPasskeys(Json::array({{{"id", "k1"}, {"label", "Телефон"}, {"usable", true}}}));
  PasskeyDialog* d = open();
  press(d, "passkey-add");  // keys exist, no step-up yet
  spinUntil([&] { return d->mode() == PasskeyDialog::Mode::qr && !d->busy(); });
  const QString first = d->qr()->qrId;
  fake->holdNextBefore("POST /v1/me/passkeys/qr-stepup/poll");
  auto stale = d->poller().now();
  spinUntil([&] { return fake->held("POST /v1/me/passkeys/qr-stepup/poll") == 1; });
  fake->phoneLine("/phone reject", sayer);
  // Back to the list and a new code while the poll of the first waits.
  press(d, "passkey-cancel");
  spinUntil([&] { return !d->loading() && !d->busy(); });
  press(d, "passkey-add");
  spinUntil([&] { return d->mode() == PasskeyDialog::Mode::qr && !d->busy(); });
  const QString second = d->qr()->qrId;
  EXPECT_NE(second, first);
  fake->release("POST /v1/me/passkeys/qr-stepup/poll");
  runTask(std::move(stale));
  uitest::settle();
  EXPECT_EQ(d->qrStatus(), "pending");
  EXPECT_FALSE(d->error());

  fake->phoneLine("/phone expire", sayer);
  poll(d);
  EXPECT_EQ(d->qrStatus(), "expired");
  press(d, "passkey-qr-new");
  spinUntil([&] { return d->qrStatus() == "pending" && !d->busy(); });
  EXPECT_NE(d->qr()->qrId, second);
  fake->phoneLine("/phone reject", sayer);
  poll(d);
  EXPECT_EQ(d->qrStatus(), "rejected");
  EXPECT_EQ(d->error(), "Запрос отклонён на телефоне");
}

TEST_F(PasskeyTest, KeysOfAnotherAddressAskThePasswordAndShortMatricesAreRefused) {
  fake->setPasskeys(Json::array({{{"id", "k/1"}, {"label", "Старый"}, {"usable", false}, {"backed_up", true}},
                                 {{"id", "k2"}, {"label", "Новый"}, {"created_at", "2026-01-02T10:00:00Z"}, {"backed_up", true}}}));
  PasskeyDialog* d = open();
  EXPECT_TRUE(find(d, "passkey-other-k/1"));
  // Only a usable key's copy shows, and it says what it means.
  EXPECT_FALSE(find(d, "passkey-copy-k/1"));
  ASSERT_TRUE(find(d, "passkey-copy-k2"));
  EXPECT_TRUE(find(d, "passkey-copy-k2")->toolTip().contains(QStringLiteral("резервная копия")));
  EXPECT_FALSE(find(d, "passkey-rename-k/1"));
  EXPECT_TRUE(find<KitLabel>(d, "passkey-when-k2")->text().endsWith("не использовался"));
  press(d, "passkey-delete-k/1");
  EXPECT_TRUE(d->messageLabel()->text().endsWith("»? Введите пароль аккаунта."));
  type(d, "passkey-password", "secret");
  press(d, "passkey-delete-confirm");
  spinUntil([&] { return d->mode() == PasskeyDialog::Mode::list && d->keys().size() == 1; });
  bool encoded = false;
  for (const auto& r : server.requests()) encoded = encoded || r.path == "/v1/me/passkeys/k%2F1/delete";
  EXPECT_TRUE(encoded);
  fake->shortMatrix = true;
  press(d, "passkey-add");
  spinUntil([&] { return !d->busy(); });
  EXPECT_EQ(d->mode(), PasskeyDialog::Mode::list);
  EXPECT_TRUE(d->error());
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

TEST_F(AccountTest, ThePaintedCodeReadsBackToItsLinkWithZbarimg) {
  const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
  if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  PasskeyDialog* d = new PasskeyDialog(api, 2s, [] {}, window.get());
  d->show();
  spinUntil([&] { return !d->loading(); });
  find<AppTextField>(d, "passkey-password")->setText("secret");
  d->findChild<AppButton*>("passkey-add");
  uitest::click(find(d, "passkey-add"));
  uitest::click(find(d, "passkey-password-ok"));
  spinUntil([&] { return d->qr().has_value(); });
  auto* view = d->findChild<PasskeyQrView*>();
  ASSERT_TRUE(view);
  QDir().mkpath(uitest::artifactDir() + "/settings");
  // A name of its own: another test's screenshot of the code step is "passkey-code.png", and
  // tests run side by side.
  const QString png = uitest::artifactDir() + "/settings/passkey-qr-read.png";
  QImage image(view->size() * 2, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.translate(view->width() / 2, view->height() / 2);
    view->render(&p);
  }
  ASSERT_TRUE(image.save(png));
  QProcess p;
  p.start(zbarimg, {"--quiet", "--raw", png});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), d->qr()->link);
}

// Local times under other zones: offsets off the hour and a day of 23 hours.
TEST(ZoneTexts, DayTimeAndOffsetsUnderOtherZones) {
  const QByteArray saved = qgetenv("TZ");
  struct Case {
    const char* zone;
    qint64 januaryOffset;
  };
  for (const Case& c : {Case{"Asia/Kolkata", 330}, Case{"America/St_Johns", -210}, Case{"Europe/Berlin", 60}}) {
    qputenv("TZ", c.zone);
    tzset();
    const QDateTime jan = QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(jan.offsetFromUtc() / 60, c.januaryOffset) << c.zone;
    const QString sign = c.januaryOffset < 0 ? "-" : "+";
    const qint64 a = std::abs(c.januaryOffset);
    EXPECT_EQ(NotificationsPage::formatUtcOffset(c.januaryOffset),
              "UTC" + sign + QString::number(a / 60).rightJustified(2, '0') + ":" + QString::number(a % 60).rightJustified(2, '0'));
    // 23:30 yesterday at 00:10 today, in local time.
    const QDateTime now(QDate(2026, 1, 15), QTime(0, 10), Qt::LocalTime);
    EXPECT_EQ(dayTime(now.addSecs(-40 * 60), now), "Вчера, 23:30") << c.zone;
    EXPECT_EQ(security::relativeTime(now.addSecs(-40 * 60), now), "40 мин назад");
    EXPECT_EQ(security::relativeTime(now.addSecs(-3 * 3600), now), "3 ч назад");  // an earlier day, still hours
  }
  qputenv("TZ", "Europe/Berlin");
  tzset();
  // 30 March follows a day of 23 hours: still "Вчера".
  const QDateTime now(QDate(2026, 3, 30), QTime(9, 0), Qt::LocalTime);
  EXPECT_EQ(dayTime(QDateTime(QDate(2026, 3, 29), QTime(8, 0), Qt::LocalTime), now), "Вчера, 08:00");
  EXPECT_EQ(dayTime(QDateTime(QDate(2025, 12, 31), QTime(23, 59), Qt::LocalTime), now), "31 декабря 2025, 23:59");
  EXPECT_EQ(dayTime(QDateTime(QDate(2026, 3, 31), QTime(9, 7), Qt::LocalTime), now), "31 марта, 09:07");
  if (saved.isEmpty()) qunsetenv("TZ");
  else qputenv("TZ", saved);
  tzset();
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// A notifications section another layer registered first keeps its page.
TEST(BuiltSections, ANotificationsSectionRegisteredBeforeStays) {
  SettingsItem own;
  own.section = QStringLiteral("notifications");
  own.page = [](SettingsContext&) -> QWidget* {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("own-notifications"));
    return w;
  };
  SettingsRegistry sections;
  sections.add(own);
  registerSettings(sections, {});
  SettingsContext c;
  int found = 0;
  for (const SettingsItem& it : sections.items) {
    if (it.section != QLatin1String("notifications")) continue;
    ++found;
    std::unique_ptr<QWidget> page(it.page(c));
    EXPECT_EQ(page->objectName(), "own-notifications");
  }
  EXPECT_EQ(found, 1);
}

// The built sections through the window, both layouts, with pictures left in the build tree.
TEST_F(AccountTest, TheWindowShowsTheBuiltSectionsInBothLayouts) {
  fake->seedDemo();
  SettingsRegistry sections;
  registerSettings(sections, {});
  AppState& s = makeState();
  s.me = Json{{"id", "anna"}, {"username", "anna"}, {"display_name", "Анна"}};
  SettingsContext c;
  c.state = &s;
  c.sections = &sections;
  int signedOut = 0;
  c.signOut = [&] { ++signedOut; };
  window->resize(1200, 800);
  uitest::settle();
  auto wide = openSettings(window.get(), c, OpenOptions{false, "security", 0});
  ASSERT_TRUE(spinUntil([&] { return window->findChild<SecurityPage*>() && !window->findChild<SecurityPage*>()->loading(); }));
  auto* desk = window->findChild<SettingsDesktop*>();
  ASSERT_TRUE(desk);
  QStringList order;
  for (const SettingsItem& it : desk->items()) order << it.section;
  EXPECT_EQ(order, QStringList({"notifications", "profile", "security"}));
  uitest::settle();
  shot(window.get(), "window-security");
  desk->select("notifications");
  spinUntil([&] { return window->findChild<NotificationsPage*>() && window->findChild<NotificationsPage*>()->loaded(); });
  uitest::settle();
  shot(window.get(), "window-notifications");
  desk->select("profile");
  uitest::settle();
  shot(window.get(), "window-profile");
  uitest::click(find(window.get(), "profile-sign-out"));
  EXPECT_EQ(signedOut, 1);
  runTask(std::move(wide));
  uitest::settle();
  EXPECT_FALSE(uitest::openModal(*window, "settings"));  // signing out closed the window

  window->resize(480, 800);
  uitest::settle();
  auto narrow = openSettings(window.get(), c, OpenOptions{});
  uitest::settle();
  PageStack* stack = PageStack::of(window.get());
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->depth(), 1);
  shot(window.get(), "narrow-list");
  uitest::click(find(stack->top(), "settings-row-security"));
  ASSERT_EQ(stack->depth(), 2);
  spinUntil([&] { return stack->top()->findChild<SecurityPage*>() && !stack->top()->findChild<SecurityPage*>()->loading(); });
  uitest::settle();
  shot(window.get(), "narrow-security");
  uitest::click(find(stack->top(), "settings-back"));
  uitest::settle();
  EXPECT_EQ(stack->depth(), 1);
  stack->clear();
  runTask(std::move(narrow));
}

}  // namespace
}  // namespace settings
