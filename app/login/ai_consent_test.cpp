#include "login/ai_consent.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "api/api_test_fixture.h"
#include "fake_account.h"
#include "platform/prefs.h"
#include "platform/state_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::runTask;

class RefusingPrefs : public platform::JsonPrefs {
 public:
  explicit RefusingPrefs(Json values = Json::object()) : JsonPrefs(std::move(values)) {}

 protected:
  bool commit(const Json&) override { return false; }
};

class AiConsentTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    prefs = std::make_shared<platform::MemoryPrefs>();
    account = std::make_unique<vtest::FakeAccount>(*auth);
    account->setMe("anna", {{"id", "u-17"}, {"login", "anna"}});
    api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
    signIn(*api);
  }

  void TearDown() override {
    api.reset();
    account.reset();
    AppTheme::uninstall();
    ApiFixture::TearDown();
  }

  std::unique_ptr<AiConsentScreen> makeScreen(AiConsent consent, QWidget* parent = nullptr) {
    auto screen = std::make_unique<AiConsentScreen>(
        std::move(consent), [this] { log << "accepted"; }, [this] { log << "declined"; }, parent);
    screen->openLink = [this](const QString& url) {
      log << "open " + url;
      return true;
    };
    AppMotion::setDisableAnimations(screen.get(), true);
    screen->resize(640, 900);
    screen->show();
    return screen;
  }
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

  std::shared_ptr<platform::MemoryPrefs> prefs;
  std::unique_ptr<vtest::FakeAccount> account;
  std::shared_ptr<Api> api;
  QStringList log;
};

TEST_F(AiConsentTest, KeptPerServerAndUser) {
  const AiConsent given("https://a.example:443", "u-1", *prefs);
  EXPECT_EQ(given.key(), "kavri.ai-consent.1.https://a.example:443.u-1");
  EXPECT_FALSE(given.accepted());
  given.accept();
  EXPECT_EQ(prefs->getBool(given.key()), true);
  EXPECT_EQ(prefs->keys(), QStringList{given.key()});
  EXPECT_TRUE(given.accepted());
  EXPECT_TRUE(AiConsent("https://a.example:443", "u-1", *prefs).accepted());
  EXPECT_FALSE(AiConsent("https://b.example:443", "u-1", *prefs).accepted());
  EXPECT_FALSE(AiConsent("https://a.example:443", "u-2", *prefs).accepted());

  // Only the boolean true counts.
  prefs->setString(AiConsent("https://a.example:443", "u-3", *prefs).key(), "true");
  EXPECT_FALSE(AiConsent("https://a.example:443", "u-3", *prefs).accepted());
  prefs->setBool(AiConsent("https://a.example:443", "u-4", *prefs).key(), false);
  EXPECT_FALSE(AiConsent("https://a.example:443", "u-4", *prefs).accepted());

  given.revoke();
  EXPECT_FALSE(prefs->contains(given.key()));
  EXPECT_FALSE(given.accepted());
  EXPECT_NO_THROW(given.revoke());  // already absent
}

TEST_F(AiConsentTest, PendingAsksTheServerForTheUser) {
  std::optional<AiConsent> first = runTask(AiConsent::pending(api, *prefs));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->server(), api->server);
  EXPECT_EQ(first->userId(), "u-17");
  first->accept();
  EXPECT_EQ(prefs->getBool(first->key()), true) << "kept in the store it was asked with";
  EXPECT_FALSE(runTask(AiConsent::pending(api, *prefs)));
  platform::MemoryPrefs elsewhere;
  EXPECT_TRUE(runTask(AiConsent::pending(api, elsewhere))) << "another store has no answer";

  // Another account on the same server has not agreed yet.
  account->setMe("anna", {{"id", "u-18"}});
  std::optional<AiConsent> other = runTask(AiConsent::pending(api, *prefs));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->userId(), "u-18");

  // Withdrawn: asked again.
  account->setMe("anna", {{"id", "u-17"}});
  first->revoke();
  EXPECT_TRUE(runTask(AiConsent::pending(api, *prefs)));

  account->failPath("/v1/me", 500, "boom");
  EXPECT_THROW(runTask(AiConsent::pending(api, *prefs)), ApiError);
  account->clearFailure("/v1/me");
  account->setMe("anna", {{"login", "anna"}});
  EXPECT_ANY_THROW(runTask(AiConsent::pending(api, *prefs)));
}

TEST_F(AiConsentTest, AStoreThatCannotSaveThrowsStateErrors) {
  RefusingPrefs refusing;
  const AiConsent consent("https://a.example:443", "u-1", refusing);
  try {
    consent.accept();
    ADD_FAILURE() << "accept did not throw";
  } catch (const platform::StateError& e) {
    EXPECT_EQ(e.message(), "Не удалось сохранить согласие");
  }
  EXPECT_FALSE(consent.accepted());

  RefusingPrefs given(Json{{consent.key().toStdString(), true}});
  const AiConsent kept("https://a.example:443", "u-1", given);
  ASSERT_TRUE(kept.accepted());
  try {
    kept.revoke();
    ADD_FAILURE() << "revoke did not throw";
  } catch (const platform::StateError& e) {
    EXPECT_EQ(e.message(), "Не удалось отозвать согласие");
  }
  EXPECT_TRUE(kept.accepted());
}

TEST_F(AiConsentTest, AcceptingStoresTheAnswerAndStaysBusy) {
  std::optional<AiConsent> pending = runTask(AiConsent::pending(api, *prefs));
  ASSERT_TRUE(pending);
  auto screen = makeScreen(*pending);
  click(screen->acceptButton());
  EXPECT_EQ(log, QStringList{"accepted"});
  EXPECT_EQ(prefs->getBool("kavri.ai-consent.1." + api->server + ".u-17"), true);
  EXPECT_TRUE(screen->busy());
  EXPECT_TRUE(screen->acceptButton()->busy());
  EXPECT_FALSE(screen->declineButton()->isActive());
  click(screen->acceptButton());
  click(screen->declineButton());
  EXPECT_EQ(log, QStringList{"accepted"});
}

TEST_F(AiConsentTest, TheKeyboardStartsOnAcceptAndEnterAccepts) {
  std::optional<AiConsent> pending = runTask(AiConsent::pending(api, *prefs));
  ASSERT_TRUE(pending);
  // Come to by a key (Enter on the sign-in, in the same window): the first stop shows its ring.
  QWidget window;
  window.resize(640, 900);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_Return);
  auto screen = makeScreen(*pending, &window);
  EXPECT_EQ(QApplication::focusWidget(), screen->acceptButton()) << "not the privacy link";
  EXPECT_TRUE(screen->acceptButton()->focusShown());
  // Enter on a link opens it and accepts nothing.
  auto* privacy = screen->links()->findChild<QWidget*>(QStringLiteral("privacy-link"));
  ASSERT_TRUE(privacy);
  privacy->setFocus();
  QTest::keyClick(privacy, Qt::Key_Return);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("open ")) << log[0].toStdString();
  // Enter on the screen itself accepts, as on the button.
  QTest::keyClick(screen.get(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(log.back(), "accepted");
  EXPECT_EQ(prefs->getBool("kavri.ai-consent.1." + api->server + ".u-17"), true);
}

TEST_F(AiConsentTest, AFailedWriteLeavesTheScreenOpenWithAMessage) {
  RefusingPrefs refusing;
  auto screen = makeScreen(AiConsent(api->server, "u-17", refusing));
  EXPECT_FALSE(screen->errorLabel()->isVisible());
  click(screen->acceptButton());
  EXPECT_TRUE(log.isEmpty());
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(screen->errorLabel()->isVisible());
  EXPECT_EQ(screen->errorLabel()->text(), "Не удалось сохранить согласие. Попробуйте ещё раз.");
  EXPECT_EQ(uitest::css(screen->errorLabel()->color()), uitest::css(AppTokens::light().red));
  EXPECT_TRUE(screen->declineButton()->isActive());
  EXPECT_EQ(server.requestCount(), 0u);  // the answer stays on this computer
}

TEST_F(AiConsentTest, DecliningRunsTheDeclinedActionAndStoresNothing) {
  auto screen = makeScreen(AiConsent(api->server, "u-17", *prefs));
  click(screen->declineButton());
  EXPECT_EQ(log, QStringList{"declined"});
  EXPECT_TRUE(prefs->keys().isEmpty());
  EXPECT_FALSE(screen->busy());
}

TEST_F(AiConsentTest, PolicyLinksKeepOnlyTheServersOrigin) {
  struct Case {
    const char* server;
    const char* query;
    const char* url;
  };
  const Case cases[] = {
      {"https://velmora.example", "privacy", "https://velmora.example/?privacy"},
      {"https://velmora.example:8443/base/api?x=1#top", "terms",
       "https://velmora.example:8443/?terms"},
      {"http://127.0.0.1:5000/", "privacy", "http://127.0.0.1:5000/?privacy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(AiConsent::policyUrl(c.server, c.query), c.url);
  }

  auto screen = makeScreen(AiConsent("https://velmora.example:8443/base", "u-17", *prefs));
  EXPECT_EQ(screen->links()->privacyButton()->label(), "Конфиденциальность");
  EXPECT_EQ(screen->links()->termsButton()->label(), "Условия использования");
  click(screen->links()->privacyButton());
  click(screen->links()->termsButton());
  EXPECT_EQ(log, (QStringList{"open https://velmora.example:8443/?privacy",
                              "open https://velmora.example:8443/?terms"}));
}

TEST_F(AiConsentTest, TheTextNamesTheServer) {
  auto screen = makeScreen(AiConsent("https://velmora.example:8443", "u-17", *prefs));
  QStringList texts;
  for (KitLabel* label : screen->findChildren<KitLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Передача данных ИИ"));
  EXPECT_TRUE(texts.contains(
      "Velmora отправляет ваши сообщения, выбранные файлы, голосовые записи и контекст чата на "
      "сервер https://velmora.example:8443. Сервер передаёт необходимые данные внешним сервисам "
      "ИИ, чтобы выполнить запрос."));
  EXPECT_EQ(screen->acceptButton()->label(), "Разрешить передачу данных");
  // The first stop: a reader hears the title and every paragraph with it.
  const QString described = screen->acceptButton()->accessibleDescription();
  const QStringList told = described.split(QLatin1Char('\n'));
  ASSERT_GT(told.size(), 2);
  EXPECT_EQ(told, texts.mid(texts.indexOf(told.first()), told.size())) << described.toStdString();
  EXPECT_EQ(told.first(), texts.first());
  EXPECT_EQ(screen->declineButton()->label(), "Не согласен — выйти");

  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  const QString light = uitest::artifactDir() + "/ai_consent_light.png";
  ASSERT_TRUE(screen->grab().toImage().save(light)) << light.toStdString();
  screen.reset();
  AppTheme::install(kavriTheme(Brightness::dark));
  screen = makeScreen(AiConsent("https://velmora.example:8443", "u-17", *prefs));
  const QString dark = uitest::artifactDir() + "/ai_consent_dark.png";
  ASSERT_TRUE(screen->grab().toImage().save(dark)) << dark.toStdString();
}

}  // namespace
