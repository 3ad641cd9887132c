// The reveal flow against the fake server's vault: the device path, the
// password dialog with its code field and passkey step, the value dialog and
// its clipboard, on timers the tests drive. Each state is saved as a picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <cerrno>
#include <unistd.h>
#include <map>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/human_error.h"
#include "api/vault_reveal.h"
#include "fake_vault.h"
#include "login/passkey_login.h"
#include "run_task.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "dialogs/reveal_dialog.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/peer_test_util.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeVault;

QString q(const char* s) { return QString::fromUtf8(s); }

// The open modal layer over a window (the class has no meta-object of its own).
class ScriptedBiometrics : public DeviceBiometrics {
 public:
  bool can = false, yes = false;
  int prompts = 0;
  QCoro::Task<bool> available() override { co_return can; }
  QCoro::Task<bool> confirm(QString) override {
    ++prompts;
    co_return yes;
  }
};

// Waits that fire only when the test moves the clock.
class ManualTimers : public RevealTimers {
 public:
  Id after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const Id id = _next++;
    _due[id] = {now + delay, std::move(fire)};
    return id;
  }
  void cancel(Id id) override { _due.erase(id); }
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    for (;;) {
      auto next = _due.end();
      for (auto it = _due.begin(); it != _due.end(); ++it)
        if (it->second.first <= until && (next == _due.end() || it->second.first < next->second.first))
          next = it;
      if (next == _due.end()) break;
      now = next->second.first;
      auto fire = std::move(next->second.second);
      _due.erase(next);
      fire();
    }
    now = until;
  }
  std::size_t pending() const { return _due.size(); }

  std::chrono::milliseconds now{0};

 private:
  std::map<Id, std::pair<std::chrono::milliseconds, std::function<void()>>> _due;
  Id _next = 1;
};

class RevealTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    vault = std::make_unique<FakeVault>(*auth);
    vault->put("e1", "s3cret-value");
    session = std::shared_ptr<Api>(makeApi());
    signIn(*session);
    server.clearRequests();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 640);
    window.show();
    QApplication::clipboard()->setText(QString());
    hooks.biometrics = biometrics;
    hooks.timers = timers;
    hooks.snack = [this](const QString& text) { snacks << text; };
    hooks.pollInterval = 1h;  // polls run when a test brings the app to the foreground
  }
  void TearDown() override {
    for (int i = 0; i < 4 && host(); ++i) {
      host()->dismiss();
      settle();
    }
    vtest::spinUntil([&] { return finished; }, 10s);
    vault->releaseAll();
    session.reset();
    server.stop();
    vault.reset();
    AppTheme::uninstall();
    ApiFixture::TearDown();
  }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  bool eventually(const std::function<bool()>& cond) {
    return vtest::spinUntil([&] {
      settle();
      return cond();
    }, 20s);
  }

  void start(const QString& id = "e1", const QString& name = "Почта") {
    finished = false;
    [](RevealTest* self, QString id, QString name) -> QCoro::Task<> {
      auto task = revealVaultValue(&self->window, self->session, id, name, self->hooks);
      co_await std::move(task);
      self->finished = true;
    }(this, id, name);
    settle();
  }
  // Keeps a reveal key for this server, as a password reveal with "keep" does.
  void keepKey() {
    VaultReveal reveal(session);
    vtest::runTask(reveal.byPassword("e1", "secret", true));
    server.clearRequests();
  }
  std::optional<QString> keptKey() {
    return vtest::runTask(secrets->read("reveal." + session->server));
  }

  AppModalHost* host() { return uitest::openModal(window); }
  RevealPasswordPage* page() { return window.findChild<RevealPasswordPage*>(); }
  AppDialog* valueDialog() { return window.findChild<AppDialog*>("reveal-value-view"); }
  template <class W = QWidget>
  W* find(const QString& name) {
    return window.findChild<W*>(name);
  }
  QString fieldError() {
    KitLabel* m = find<AppTextField>("reveal-password")->messageLabel();
    return m && m->isVisible() ? m->text() : QString();
  }
  void type(const char* field, const QString& text) {
    QLineEdit* edit = find<AppTextField>(field)->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  void click(const char* name) {
    auto* b = find<QWidget>(name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isVisible()) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    settle();
  }
  void enter(const char* field) {
    QTest::keyClick(find<AppTextField>(field)->lineEdit(), Qt::Key_Return);
    settle();
  }
  // The vault requests so far, as "METHOD path body".
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path.rfind("/v1/vault", 0) == 0 || r.path.rfind("/v1/me/passkeys", 0) == 0)
        out.push_back(r.method + " " + r.path + " " + r.body);
    return out;
  }
  void png(const QString& name) {
    settle();
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    const QString path = uitest::artifactDir() + "/reveal_" + name + ".png";
    ASSERT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
  }
  // Submits the password and waits for the passkey view with a code.
  void toPasskeyView() {
    vault->requireStepup(true);
    start();
    ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
    type("reveal-password", "secret");
    click("reveal-submit");
    ASSERT_TRUE(eventually([&] { return page()->qr().has_value() && !page()->busy(); }));
  }
  void foreground() {
    page()->poller().appStateChanged(Qt::ApplicationActive);
    settle();
  }

  QWidget window;
  std::unique_ptr<FakeVault> vault;
  std::shared_ptr<Api> session;
  std::shared_ptr<ScriptedBiometrics> biometrics = std::make_shared<ScriptedBiometrics>();
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  RevealHooks hooks;
  QStringList snacks;
  bool finished = true;
};

TEST_F(RevealTest, DeviceConfirmedShowsTheValueAndDeclinedAsksForThePassword) {
  keepKey();
  biometrics->can = biometrics->yes = true;
  start();
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  EXPECT_EQ(page(), nullptr);
  EXPECT_EQ(find<QPlainTextEdit>("reveal-value")->toPlainText(), "s3cret-value");
  EXPECT_EQ(find<KitLabel>("reveal-value-caption")->text(), q("Окно закроется само через минуту."));
  png("value");
  click("reveal-close");
  ASSERT_TRUE(eventually([&] { return finished; }));

  biometrics->yes = false;
  start();
  ASSERT_TRUE(eventually([&] { return page() != nullptr && page()->deviceAvailable(); }));
  EXPECT_EQ(biometrics->prompts, 2);
  EXPECT_TRUE(find("reveal-keep")->isVisible());
  png("password_keep_row");
}

TEST_F(RevealTest, RefusedKeptKeyIsForgottenAndThePasswordDialogFollows) {
  keepKey();
  vault->revokeRevealKeys();
  biometrics->can = biometrics->yes = true;
  start();
  ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
  EXPECT_FALSE(keptKey().has_value());
  EXPECT_TRUE(snacks.isEmpty());
}

TEST_F(RevealTest, DevicePathFailureEndsWithASnack) {
  keepKey();
  vault->put("e1", std::nullopt);
  biometrics->can = biometrics->yes = true;
  start();
  ASSERT_TRUE(eventually([&] { return finished; }));
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(snacks, QStringList{q("У этой записи нет значения")});
}

TEST_F(RevealTest, EmptyPasswordSendsNothingAndNoDeviceMeansNoKeptKey) {
  hooks.biometrics.reset();  // this platform's: no device verification
  start();
  ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
  click("reveal-submit");
  enter("reveal-password");
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(page()->busy());
  EXPECT_FALSE(find("reveal-keep")->isVisible());
  EXPECT_FALSE(find("reveal-totp-code")->isVisible());
  png("password");
  type("reveal-password", "secret");
  enter("reveal-password");
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(POST /v1/vault/e1/reveal {"password":"secret"})"}));
  EXPECT_FALSE(keptKey().has_value());
}

TEST_F(RevealTest, KeepOnDeviceDecidesWhetherAKeyIsKept) {
  biometrics->can = true;
  for (bool keep : {true, false}) {
    vtest::runTask(secrets->write("reveal." + session->server, std::nullopt));
    server.clearRequests();
    start();
    ASSERT_TRUE(eventually([&] { return page() && page()->deviceAvailable(); }));
    if (!keep) click("reveal-keep");
    type("reveal-password", "secret");
    click("reveal-submit");
    ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; })) << keep;
    EXPECT_EQ(keptKey().has_value(), keep);
    EXPECT_EQ(sent().front().rfind("POST /v1/vault/reveal-key", 0) == 0, keep);
    click("reveal-close");
    ASSERT_TRUE(eventually([&] { return finished; }));
  }
}

TEST_F(RevealTest, TotpRequiredShowsTheCodeFieldAndTheNextSubmitSendsTheCode) {
  vault->requireTotp(true);
  start();
  ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
  type("reveal-password", "wrong");
  click("reveal-submit");
  ASSERT_TRUE(eventually([&] { return !page()->busy() && page()->error(); }));
  EXPECT_EQ(fieldError(), q("Неверный пароль"));
  EXPECT_FALSE(page()->codeShown());

  type("reveal-password", "secret");
  click("reveal-submit");
  ASSERT_TRUE(eventually([&] { return !page()->busy() && page()->codeShown(); }));
  EXPECT_EQ(fieldError(), q("Введите код из приложения-аутентификатора."));
  EXPECT_TRUE(find("reveal-totp-code")->isVisible());
  png("password_code");

  type("reveal-totp-code", "000000");
  enter("reveal-totp-code");
  ASSERT_TRUE(eventually([&] { return !page()->busy() && page()->error(); }));
  EXPECT_EQ(fieldError(), q("Неверный код из приложения"));
  type("reveal-totp-code", " 123456 ");
  click("reveal-submit");
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  EXPECT_EQ(sent().back(),
            R"(POST /v1/vault/e1/reveal {"password":"secret","totp_code":"123456"})");
}

TEST_F(RevealTest, PasskeyApprovalOnThePhoneRevealsWithoutMoreInput) {
  hooks.pollInterval = 20ms;  // the poller's own timer drives this one
  toPasskeyView();
  const QString id = page()->qr()->qrId;
  ASSERT_NE(find<PasskeyConfirmPanel>("reveal-passkey-" + id), nullptr);
  EXPECT_TRUE(page()->poller().running());
  png("passkey");
  vault->approveStepup();
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  const auto wire = sent();
  EXPECT_EQ(wire.front(), R"(POST /v1/vault/e1/reveal {"password":"secret"})");
  EXPECT_EQ(wire[1], "POST /v1/me/passkeys/qr-stepup/begin {}");
  EXPECT_EQ(wire[2], "POST /v1/me/passkeys/qr-stepup/poll {\"qr_id\":\"" + id.toStdString() +
                         "\",\"initiator_token\":\"" +
                         vault->stepupIds().back().replace(0, 2, "si") + "\"}");
  EXPECT_EQ(wire.back(), R"(POST /v1/vault/e1/reveal {"password":"secret"})");
}

TEST_F(RevealTest, ExpiredRejectedOrUnknownCodesOfferANewOne) {
  struct Case {
    const char* name;
    std::function<void(FakeVault&)> phone;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"expired", [](FakeVault& v) { v.expireStepup(); }, "reveal-passkey-expired",
       "QR-код истёк. Создайте новый"},
      {"rejected", [](FakeVault& v) { v.rejectStepup(); }, "reveal-passkey-rejected",
       "Запрос отклонён на телефоне"},
      {"not_found", [](FakeVault& v) { v.forgetStepups(); }, "reveal-passkey-expired",
       "QR-код истёк. Создайте новый"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toPasskeyView();
    const QString first = page()->qr()->qrId;
    foreground();  // a pending code changes nothing
    ASSERT_TRUE(eventually([&] { return !page()->poller().busy(); }));
    EXPECT_FALSE(page()->status().has_value());
    c.phone(*vault);
    foreground();
    ASSERT_TRUE(eventually([&] { return page()->status().has_value(); }));
    EXPECT_FALSE(page()->poller().running());
    auto* note = find<KitLabel>(c.key);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), q(c.text));
    EXPECT_EQ(find("reveal-passkey-" + first), nullptr);
    png(QString("passkey_") + c.name);
    click("reveal-passkey-new");
    ASSERT_TRUE(eventually([&] { return !page()->busy() && page()->qr() && !page()->status(); }));
    EXPECT_NE(page()->qr()->qrId, first);
    EXPECT_NE(find<PasskeyConfirmPanel>("reveal-passkey-" + page()->qr()->qrId), nullptr);
    EXPECT_TRUE(page()->poller().running());
    click("reveal-passkey-cancel");
    ASSERT_TRUE(eventually([&] { return finished; }));
    EXPECT_EQ(host(), nullptr);
  }
}

TEST_F(RevealTest, AnswerForAnOlderCodeIsDroppedAndPollsNeverOverlap) {
  toPasskeyView();
  const QString first = page()->qr()->qrId;
  vault->holdNextBefore(FakeVault::kPoll);
  foreground();
  ASSERT_TRUE(eventually([&] { return vault->held(FakeVault::kPoll) == 1; }));
  foreground();
  foreground();
  vault->expireStepup();  // the held poll will be answered "expired", for the first code
  page()->stepup();
  ASSERT_TRUE(eventually([&] { return page()->qr() && page()->qr()->qrId != first; }));
  const QString second = page()->qr()->qrId;
  vault->release(FakeVault::kPoll);
  ASSERT_TRUE(eventually([&] { return !page()->poller().busy(); }));
  EXPECT_FALSE(page()->status().has_value());
  EXPECT_EQ(page()->qr()->qrId, second);
  EXPECT_NE(find<PasskeyConfirmPanel>("reveal-passkey-" + second), nullptr);
  EXPECT_EQ(vault->polledIds(), std::vector<std::string>{first.toStdString()});
}

TEST_F(RevealTest, BadStepupAnswersReturnToThePasswordViewWithAnError) {
  const FakeVault::QrShape shapes[] = {FakeVault::QrShape::noId, FakeVault::QrShape::idNumber,
                                       FakeVault::QrShape::badShape, FakeVault::QrShape::badSize};
  const QString text = passkeyError(std::make_exception_ptr(FormatError("qr")));
  for (auto shape : shapes) {
    SCOPED_TRACE(int(shape));
    vault->setQrShape(shape);
    vault->requireStepup(true);
    start();
    ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
    type("reveal-password", "secret");
    click("reveal-submit");
    ASSERT_TRUE(eventually([&] { return !page()->busy() && page()->error(); }));
    EXPECT_FALSE(page()->qr().has_value());
    EXPECT_EQ(fieldError(), text);
    EXPECT_TRUE(find("reveal-password-view")->isVisible());
    if (shape == FakeVault::QrShape::badSize) png("password_stepup_failed");
    click("reveal-cancel");
    ASSERT_TRUE(eventually([&] { return finished; }));
  }
}

TEST_F(RevealTest, RevealAnswerWithoutATextValueIsAClearError) {
  const QString text = revealError(std::make_exception_ptr(FormatError("value")));
  EXPECT_TRUE(text.startsWith(q("Не получилось показать значение. ")));
  for (auto shape : {FakeVault::ValueShape::missing, FakeVault::ValueShape::number}) {
    vault->setValueShape(shape);
    start();
    ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
    type("reveal-password", "secret");
    click("reveal-submit");
    ASSERT_TRUE(eventually([&] { return !page()->busy() && page()->error(); }));
    EXPECT_EQ(fieldError(), text);
    EXPECT_EQ(valueDialog(), nullptr);
    click("reveal-cancel");
    ASSERT_TRUE(eventually([&] { return finished; }));
  }
}

TEST_F(RevealTest, HugeNameAndValueStayInsideTheWindow) {
  QString name;
  for (int i = 0; i < 1000; ++i) name += (i % 7 == 0 ? "строка\n" : "имя  ");
  name = name.left(10000);
  const QString value(1 << 20, QChar('x'));
  vault->put("big", value.toStdString());
  start("big", name);
  ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
  const QString title = page()->shown()->title();
  EXPECT_LT(title.size(), 200);
  EXPECT_FALSE(title.contains(u'\n'));
  png("password_long_name");
  type("reveal-password", "secret");
  click("reveal-submit");
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  settle();
  EXPECT_TRUE(window.rect().contains(host()->pageGeometry()));
  EXPECT_LE(find<QPlainTextEdit>("reveal-value")->parentWidget()->height(), 260);
  EXPECT_TRUE(find("reveal-copy")->isVisible());
  png("value_huge");
  click("reveal-copy");
  ASSERT_TRUE(eventually([&] { return QApplication::clipboard()->text() == value; }));
}

TEST_F(RevealTest, ValueClosesAfterAMinuteAndEachCopyLeavesTheClipboardAMinuteLater) {
  start();
  ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
  type("reveal-password", "secret");
  click("reveal-submit");
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  timers->advance(10s);
  click("reveal-copy");
  ASSERT_TRUE(eventually([&] { return timers->pending() == 2; }));
  EXPECT_EQ(QApplication::clipboard()->text(), "s3cret-value");
  EXPECT_EQ(find<KitLabel>("reveal-value-caption")->text(),
            q("Скопировано. Через минуту буфер обмена очистится."));
  png("value_copied");
  timers->advance(30s);
  click("reveal-copy");  // a second copy has its own minute
  ASSERT_TRUE(eventually([&] { return timers->pending() == 3; }));
  timers->advance(19s);
  settle();
  EXPECT_NE(valueDialog(), nullptr);
  timers->advance(1s);  // 60 s after opening
  ASSERT_TRUE(eventually([&] { return finished; }));
  EXPECT_EQ(QApplication::clipboard()->text(), "s3cret-value");
  timers->advance(10s);  // the first copy's minute, after the dialog has gone
  EXPECT_EQ(QApplication::clipboard()->text(), "");
  QApplication::clipboard()->setText("s3cret-value");
  QApplication::clipboard()->setText("other");
  timers->advance(30s);  // the second copy's minute: someone else's text stays
  EXPECT_EQ(QApplication::clipboard()->text(), "other");
  EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(RevealTest, ExpiringCopyLeavesTheClipboardAlone) {
  QStringList offered;
  hooks.copyExpiring = [&offered](QString text) -> QCoro::Task<bool> {
    offered << text;
    co_return true;
  };
  EXPECT_FALSE(vtest::runTask(copyExpiringText("x")));
  start();
  ASSERT_TRUE(eventually([&] { return page() != nullptr; }));
  type("reveal-password", "secret");
  click("reveal-submit");
  ASSERT_TRUE(eventually([&] { return valueDialog() != nullptr; }));
  click("reveal-copy");
  ASSERT_TRUE(eventually([&] { return !offered.isEmpty(); }));
  settle();
  EXPECT_EQ(QApplication::clipboard()->text(), "");
  EXPECT_EQ(timers->pending(), 1u);  // only the auto-close
  EXPECT_EQ(find<KitLabel>("reveal-value-caption")->text(),
            q("Скопировано. Через минуту буфер обмена очистится."));
}

// ---- the clipboard as another program sees it -------------------------------

// The child half: a value dialog on a real X display, driven by lines on stdin
// ("copy", "minute", "quit"), answering each with a line on stdout.
TEST(RevealClipboardChild, Child) {
  if (qEnvironmentVariableIsEmpty("VELMORA_REVEAL_PEER_CHILD")) GTEST_SKIP() << "run by Parent";
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(600, 400);
  window.show();
  auto timers = std::make_shared<ManualTimers>();
  RevealHooks hooks;
  hooks.timers = timers;
  // A minute closes the dialog too; "copy" opens another when none is open.
  const auto open = [&] {
    AppModalBuilder build = [hooks](AppModalHost* host) -> QWidget* {
      return makeRevealValueDialog(host, "Почта", "peer-s3cret", hooks);
    };
    [](QWidget* w, AppModalBuilder b) -> QCoro::Task<> {
      auto task = showAppDialog<bool>(w, std::move(b));
      co_await std::move(task);
    }(&window, build);
    QCoreApplication::processEvents();
  };
  open();
  uitest::PeerCommands commands([&](const QString& line) {
    if (line == "copy") {
      auto* b = window.findChild<AppButton*>("reveal-copy");
      if (!b) {
        open();
        b = window.findChild<AppButton*>("reveal-copy");
      }
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
      vtest::spinUntil([] { return QApplication::clipboard()->text() == "peer-s3cret"; }, 10s);
    } else if (line == "minute") {
      timers->advance(60s);
    }
    return QString();
  });
  commands.run(120s);
  if (AppModalHost* h = uitest::openModal(window)) h->dismiss();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  AppTheme::uninstall();
}

class RevealClipboardPeer : public uitest::XvfbPeer {
 protected:
  // What another program reads from the clipboard.
  QString clipboard() {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start("xclip", {"-o", "-selection", "clipboard"});
    if (!p.waitForFinished(20000)) return "<xclip hung>";
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  void putClipboard(const QString& text) {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    // xclip stays behind as the selection's owner; it ends with the display.
    p.start("sh", {"-c", "printf %s \"$1\" | xclip -i -selection clipboard >/dev/null 2>&1", "sh",
                   text});
    ASSERT_TRUE(p.waitForFinished(20000));
  }
};

TEST_F(RevealClipboardPeer, Parent) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
      QStandardPaths::findExecutable("xclip").isEmpty())
    GTEST_SKIP() << "Xvfb or xclip missing";
  if (!qEnvironmentVariableIsEmpty("VELMORA_REVEAL_PEER_CHILD")) GTEST_SKIP();
  ASSERT_TRUE(startXvfb());
  ASSERT_TRUE(startChild("RevealClipboardChild.Child", "VELMORA_REVEAL_PEER_CHILD"));

  ASSERT_TRUE(say("copy"));
  EXPECT_EQ(clipboard(), "peer-s3cret");
  ASSERT_TRUE(say("minute"));
  EXPECT_EQ(clipboard(), "");

  ASSERT_TRUE(say("copy"));
  EXPECT_EQ(clipboard(), "peer-s3cret");
  putClipboard("someone else's");
  // xclip takes the selection from its background child: wait until it holds it.
  EXPECT_TRUE(vtest::spinUntil([&] { return clipboard() == "someone else's"; }, 30s));
  ASSERT_TRUE(say("minute"));
  EXPECT_EQ(clipboard(), "someone else's");
  ASSERT_TRUE(say("quit"));
  EXPECT_TRUE(child.waitForFinished(60000));
}

}  // namespace
