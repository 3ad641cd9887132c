#include "login/password_change.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include "api/api_test_fixture.h"
#include "fake_account.h"
#include "api/human_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using uitest::css;

const char* const kTemporary = "temp-Start-41";
const char* const kPath = "/v1/auth/password";

class PasswordChangeTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    account = std::make_unique<vtest::FakeAccount>(*auth);
    account->setPassword("anna", kTemporary);
    api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
    signIn(*api);
    screen = new PasswordChangeScreen(
        api,
        [this] {
          log << QStringLiteral("changed, fields: ") + screen->currentField()->text() + "|" +
                     screen->newField()->text() + "|" + screen->repeatField()->text();
        },
        [this] { log << QStringLiteral("sign-out"); });
    AppMotion::setDisableAnimations(screen, true);
    screen->resize(480, 760);
    screen->show();
  }

  void TearDown() override {
    delete screen.data();
    api.reset();
    account.reset();
    AppTheme::uninstall();
    ApiFixture::TearDown();
  }

  void type(const QString& current, const QString& next, const QString& repeat) {
    screen->currentField()->setText(current);
    screen->newField()->setText(next);
    screen->repeatField()->setText(repeat);
  }
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
  void enterInRepeat() { QTest::keyClick(screen->repeatField()->lineEdit(), Qt::Key_Return); }
  std::size_t changeRequests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == kPath;
    return n;
  }
  bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) vtest::spin(10ms);
    return done();
  }
  QString errorLine() const {
    return screen->errorLabel()->isVisible() ? screen->errorLabel()->text() : QString();
  }

  std::unique_ptr<vtest::FakeAccount> account;
  std::shared_ptr<Api> api;
  QPointer<PasswordChangeScreen> screen;
  QStringList log;
  const AppTokens& t = AppTokens::light();
};

TEST_F(PasswordChangeTest, LocalChecksRunInOrderAndNeverReachTheServer) {
  const QString a7(7, 'a'), a8(8, 'a'), a1024(1024, 'a'), a1025(1025, 'a');
  const QString length = "Новый пароль: от 8 до 1024 знаков.";
  const QString mismatch = "Новые пароли не совпадают.";
  const QString temporary = "Введите временный пароль и придумайте другой, личный.";
  struct Case {
    const char* name;
    QString current, next, repeat, error;
  };
  const Case cases[] = {
      {"7 characters", kTemporary, a7, a7, length},
      {"1025 characters", kTemporary, a1025, a1025, length},
      {"too short wins over a differing repeat", kTemporary, a7, "x", length},
      {"8 characters pass the length check", kTemporary, a8, "x", mismatch},
      {"1024 characters pass the length check", kTemporary, a1024, "x", mismatch},
      // Four emoji are eight UTF-16 units; spaces are not trimmed.
      {"length counts UTF-16 units", kTemporary, "😀😀😀😀", "x", mismatch},
      {"spaces count", kTemporary, "  abcd  ", "x", mismatch},
      {"a differing repeat wins over an empty temporary", "", a8, "x", mismatch},
      {"empty temporary password", "", a8, a8, temporary},
      {"new equals temporary even with a matching repeat", a8, a8, a8, temporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(c.current, c.next, c.repeat);
    screen->save();
    EXPECT_EQ(errorLine(), c.error);
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(css(screen->rulesLabel()->color()), css(t.text2));
    EXPECT_EQ(screen->newField()->text(), c.next);  // left as typed
  }
  vtest::spin(50ms);
  EXPECT_EQ(changeRequests(), 0u);
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(PasswordChangeTest, SuccessClearsTheFieldsBeforeTheChangedAction) {
  type(kTemporary, "tiger-Lamp-57", "tiger-Lamp-57");
  enterInRepeat();
  ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
  EXPECT_EQ(log, QStringList{"changed, fields: ||"});
  EXPECT_FALSE(screen->busy());
  EXPECT_FALSE(screen->error());
  ASSERT_EQ(changeRequests(), 1u);
  const auto requests = server.requests();
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().body,
            R"({"current_password":"temp-Start-41","new_password":"tiger-Lamp-57"})");
  EXPECT_EQ(account->password("anna"), "tiger-Lamp-57");
}

TEST_F(PasswordChangeTest, RefusalsShowTheHumanTextAndKeepTheFields) {
  // A wrong temporary password.
  type("not-the-temp", "tiger-Lamp-57", "tiger-Lamp-57");
  click(screen->saveButton());
  ASSERT_TRUE(waitUntil([&] { return screen->error().has_value(); }));
  EXPECT_EQ(errorLine(), "Неверный пароль");
  EXPECT_EQ(css(screen->rulesLabel()->color()), css(t.text2));
  EXPECT_EQ(screen->currentField()->text(), "not-the-temp");
  EXPECT_EQ(screen->repeatField()->text(), "tiger-Lamp-57");
  EXPECT_FALSE(screen->busy());

  // A weak password: the rules turn red and the error line points at them.
  type(kTemporary, "password123", "password123");
  click(screen->saveButton());
  ASSERT_TRUE(waitUntil([&] { return screen->error() && *screen->error() != "Неверный пароль"; }));
  EXPECT_EQ(*screen->error(), humanDetail("password_policy"));
  EXPECT_EQ(humanDetail("password_policy"), "Пароль слишком простой. " + passwordRulesText());
  EXPECT_EQ(screen->rulesLabel()->text(), passwordRulesText());
  EXPECT_TRUE(passwordRulesText().startsWith(
      "От 8 знаков. Не подойдут имя входа или частое слово с цифрами ("));
  EXPECT_EQ(errorLine(), "Пароль слишком простой — подберите другой по правилам выше");
  EXPECT_EQ(css(screen->rulesLabel()->color()), css(t.red));
  EXPECT_EQ(css(screen->errorLabel()->color()), css(t.red));
  EXPECT_EQ(screen->newField()->text(), "password123");

  // The next local check takes the red off the rules again.
  screen->repeatField()->setText("other");
  screen->save();
  EXPECT_EQ(errorLine(), "Новые пароли не совпадают.");
  EXPECT_EQ(css(screen->rulesLabel()->color()), css(t.text2));
  EXPECT_EQ(changeRequests(), 2u);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(account->changes(), 0);
}

TEST_F(PasswordChangeTest, WhileBusyNothingElseRuns) {
  account->delayPath(kPath, 300ms);
  type(kTemporary, "tiger-Lamp-57", "tiger-Lamp-57");
  click(screen->saveButton());
  ASSERT_TRUE(screen->busy());
  EXPECT_TRUE(screen->saveButton()->busy());
  EXPECT_FALSE(screen->signOutButton()->isActive());
  for (AppTextField* f : {screen->currentField(), screen->newField(), screen->repeatField()})
    EXPECT_FALSE(f->input()->isEnabled());
  screen->save();
  click(screen->saveButton());
  click(screen->signOutButton());

  ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
  EXPECT_EQ(log, QStringList{"changed, fields: ||"});
  EXPECT_EQ(changeRequests(), 1u);
  EXPECT_FALSE(screen->saveButton()->busy());
  EXPECT_TRUE(screen->signOutButton()->isActive());
  EXPECT_TRUE(screen->repeatField()->input()->isEnabled());
}

TEST_F(PasswordChangeTest, SignOutRunsTheSignOutActionOnly) {
  type(kTemporary, "tiger-Lamp-57", "tiger-Lamp-57");
  click(screen->signOutButton());
  EXPECT_EQ(log, QStringList{"sign-out"});
  vtest::spin(50ms);
  EXPECT_EQ(changeRequests(), 0u);
}

TEST_F(PasswordChangeTest, AScreenClosedMidChangeIsLeftAlone) {
  account->delayPath(kPath, 200ms);
  type(kTemporary, "tiger-Lamp-57", "tiger-Lamp-57");
  screen->save();
  ASSERT_TRUE(screen->busy());
  delete screen.data();
  ASSERT_TRUE(waitUntil([&] { return account->changes() == 1; }));
  vtest::spin(100ms);
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(PasswordChangeTest, ARefusalPutsTheFocusInTheFieldItIsAbout) {
  const QString a7(7, 'a'), a8(8, 'a');
  using Field = AppTextField* (PasswordChangeScreen::*)() const;
  struct Case {
    const char* name;
    QString current, next, repeat;
    Field field;
    QString selected;
  };
  const Case cases[] = {
      {"too short", kTemporary, a7, a7, &PasswordChangeScreen::newField, a7},
      {"repeat differs", kTemporary, a8, "x", &PasswordChangeScreen::repeatField, "x"},
      {"no temporary password", "", a8, a8, &PasswordChangeScreen::currentField, ""},
      {"new equals temporary", a8, a8, a8, &PasswordChangeScreen::newField, a8},
      {"server: wrong temporary password", "not-the-temp", "tiger-Lamp-57", "tiger-Lamp-57",
       &PasswordChangeScreen::currentField, "not-the-temp"},
      {"server: too simple", kTemporary, "password123", "password123",
       &PasswordChangeScreen::newField, "password123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(c.current, c.next, c.repeat);
    click(screen->saveButton());
    ASSERT_TRUE(waitUntil([&] { return screen->error().has_value() && !screen->busy(); }));
    AppTextField* field = (screen->*c.field)();
    EXPECT_EQ(screen->focusWidget(), field->lineEdit());
    EXPECT_EQ(field->lineEdit()->selectedText(), c.selected);
  }
}

TEST_F(PasswordChangeTest, FieldsLineUpAndOnlyControlsTakeTabStops) {
  QCoreApplication::processEvents();
  const auto left = [&](const QWidget* w, QRect r = {}) {
    return w->mapTo(screen.data(), (r.isNull() ? w->rect() : r).topLeft()).x();
  };
  const int column = left(screen->rulesLabel());
  for (AppTextField* f : {screen->currentField(), screen->newField(), screen->repeatField()})
    EXPECT_EQ(left(f, f->boxRect()), column);
  EXPECT_EQ(left(screen->saveButton()), column);

  screen->currentField()->lineEdit()->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(qobject_cast<QScrollArea*>(QApplication::focusWidget()), nullptr) << i;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

TEST_F(PasswordChangeTest, Screenshot) {
  type(kTemporary, "password123", "password123");
  screen->save();
  ASSERT_TRUE(waitUntil([&] { return screen->error().has_value(); }));
  QTest::qWait(50);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  const QString path = uitest::artifactDir() + "/password_change_light.png";
  ASSERT_TRUE(screen->grab().toImage().save(path)) << path.toStdString();
}

}  // namespace
