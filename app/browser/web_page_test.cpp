// The app's side of a web page, without the engine: what a page may open,
// where app links and pop-ups go, how loads and script results read, and a
// page library that cannot be loaded.

#include <gtest/gtest.h>

#include <QVariantMap>
#include <QWidget>

#include "browser/browser_session.h"
#include "browser/link_prefs.h"
#include "browser/web_engine.h"
#include "browser/web_page.h"
#include "run_task.h"

using namespace browser;

namespace {

// Records what the engine asks of it; the test plays the engine's reports.
class FakePage : public WebPage {
 public:
  explicit FakePage(WebPageHost* host) : host(host) {}
  QWidget* view() override { return &widget; }
  void load(const QString& url) override { loads << url; }
  void runJs(const QString&, std::function<void(const QVariant&)> done) override { pendingJs = std::move(done); }
  void trigger(Action action) override { actions.push_back(action); }
  bool canGoBack() const override { return back; }
  bool canGoForward() const override { return false; }

  WebPageHost* host;
  QWidget widget;
  QStringList loads;
  std::vector<Action> actions;
  std::function<void(const QVariant&)> pendingJs;
  bool back = false;
};

class PageEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.reset(pageEngine([this](WebPageHost* host) {
      auto made = std::make_unique<FakePage>(host);
      page = made.get();
      return made;
    }));
    ASSERT_NE(engine, nullptr);
    auto* gate = engine->findChild<SchemeLinkGate*>();
    ASSERT_NE(gate, nullptr);
    gate->confirm = [this](QWidget*, QString scheme, QString address) -> QCoro::Task<bool> {
      asked << scheme + u'|' + address;
      co_return false;
    };
  }

  QStringList asked;
  FakePage* page = nullptr;
  std::unique_ptr<BrowserEngine> engine;
};

}  // namespace

TEST_F(PageEngine, PagesStayOnTheWebAndAppLinksAreOffered) {
  struct Case {
    const char* url;
    bool mainFrame;
    bool goes;
  };
  const Case cases[] = {
      {"https://a.org/x", true, true},
      {"http://a.org/", false, true},
      {"about:blank", true, true},
      {"about:srcdoc", false, true},
      {"about:srcdoc", true, false},
      {"file:///etc/passwd", true, false},
      {"javascript:alert(1)", false, false},
      {"mailto:a@b.org", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page->host->acceptNavigation(QString::fromUtf8(c.url), c.mainFrame), c.goes) << c.url;
  // Only the app link is put to the user.
  EXPECT_EQ(asked, QStringList{QStringLiteral("mailto|mailto:a@b.org")});

  // A pop-up on the web opens in the same page; one to an app link is offered.
  page->host->popupOpened(QStringLiteral("https://b.org/"));
  EXPECT_EQ(page->loads, QStringList{QStringLiteral("https://b.org/")});
  vtest::spin(std::chrono::milliseconds(0));
  page->host->popupOpened(QStringLiteral("ssh://host"));
  EXPECT_EQ(page->loads.size(), 1);
  EXPECT_EQ(asked.size(), 2);

  // An address off the web never becomes the page's.
  page->back = true;
  page->host->urlChanged(QStringLiteral("https://b.org/"));
  page->host->urlChanged(QStringLiteral("chrome-error://chromewebdata/"));
  EXPECT_EQ(engine->value().url, QStringLiteral("https://b.org/"));
  EXPECT_TRUE(engine->value().canBack);
  page->host->titleChanged(QStringLiteral("B"));
  EXPECT_EQ(engine->value().title, QStringLiteral("B"));

  // Only web addresses are handed to the page.
  engine->load(QStringLiteral("file:///etc/passwd"));
  engine->back();
  EXPECT_EQ(page->loads.size(), 1);
  EXPECT_EQ(page->actions, std::vector{WebPage::Action::back});
}

TEST_F(PageEngine, ScriptResultsAndAGonePage) {
  auto running = engine->runJs(QStringLiteral("1"));
  ASSERT_TRUE(page->pendingJs);
  page->pendingJs(QVariant(qlonglong(42)));
  EXPECT_EQ(vtest::runTask(std::move(running)), QStringLiteral("42"));

  // A result after the engine went reads as none, and its reports go nowhere.
  auto late = engine->runJs(QStringLiteral("2"));
  const auto answer = std::exchange(page->pendingJs, {});
  engine->dispose();
  answer(QVariant(QStringLiteral("late")));
  EXPECT_EQ(vtest::runTask(std::move(late)), std::nullopt);
}

TEST(ValueAfterLoad, Table) {
  using S = PageLoad::Status;
  using D = PageLoad::Domain;
  const BrowserValue failedBefore = BrowserValue{}.copyWith(
      {.url = QStringLiteral("https://a.org/"), .loading = false, .error = QStringLiteral("E"),
       .errorReason = QStringLiteral("R"), .errorUrl = QStringLiteral("https://a.org/")});
  struct Case {
    PageLoad load;
    bool loading;
    std::optional<QString> reason;
    std::optional<QString> errorUrl;
  };
  const QString a = QStringLiteral("https://a.org/");
  const Case cases[] = {
      {{S::started}, true, std::nullopt, std::nullopt},
      {{S::succeeded}, false, QStringLiteral("R"), a},
      {{S::stopped}, false, QStringLiteral("R"), a},
      // A cancelled navigation is no failure.
      {{S::failed, QStringLiteral("https://b.org/"), -3}, false, QStringLiteral("R"), a},
      {{S::failed, QStringLiteral("https://b.org/"), -105, D::other, QStringLiteral("x")}, false,
       QStringLiteral("Адрес сайта не найден — проверьте, как он написан"), QStringLiteral("https://b.org/")},
      {{S::failed, QString(), 0, D::dns}, false, QStringLiteral("Адрес сайта не найден — проверьте, как он написан"), a},
      {{S::failed, QString(), 0, D::certificate},
       false, QStringLiteral("Проблема с сертификатом безопасности сайта: соединение небезопасно"), a},
      {{S::failed, QString(), -202}, false,
       QStringLiteral("Проблема с сертификатом безопасности сайта: соединение небезопасно"), a},
      {{S::failed, QString(), -118}, false, QStringLiteral("Сайт слишком долго не отвечает"), a},
      {{S::failed, QString(), -102}, false, QStringLiteral("Не удалось подключиться к сайту: он недоступен или закрыт"), a},
      {{S::failed, QString(), -324}, false, QStringLiteral("Соединение прервалось"), a},
      {{S::failed, QString(), -310}, false, QStringLiteral("Слишком много перенаправлений"), a},
      {{S::failed, QString(), -300}, false, QStringLiteral("Неверный адрес страницы"), a},
      {{S::failed, QString(), -302}, false, QStringLiteral("Этот тип ссылок не поддерживается"), a},
      {{S::failed, QString(), -999}, false, QStringLiteral("Неизвестная ошибка загрузки"), a},
      // The engine's own error page is not an address to go back to.
      {{S::failed, QStringLiteral("chrome-error://chromewebdata/"), -105}, false,
       QStringLiteral("Адрес сайта не найден — проверьте, как он написан"), a},
  };
  for (const auto& c : cases) {
    const BrowserValue v = valueAfterLoad(failedBefore, c.load);
    EXPECT_EQ(v.loading, c.loading) << c.load.errorCode;
    EXPECT_EQ(v.errorReason, c.reason) << c.load.errorCode;
    EXPECT_EQ(v.errorUrl, c.errorUrl) << c.load.errorCode;
    EXPECT_EQ(v.url, a);
    if (c.reason && *c.reason != QLatin1String("R")) {
      EXPECT_EQ(v.error, QStringLiteral("Страница не открылась"));
    }
  }
}

TEST(ScriptValueOf, TheEngineTypesItReads) {
  EXPECT_EQ(scriptValueOf(QVariant(QStringLiteral("t"))), ScriptValue(QStringLiteral("t")));
  EXPECT_EQ(scriptValueOf(QVariant(true)), ScriptValue(true));
  for (const QVariant& number : {QVariant(7), QVariant(7.0), QVariant(qlonglong(7)), QVariant(7u), QVariant(qulonglong(7))})
    EXPECT_EQ(scriptValueOf(number), ScriptValue(7.0)) << number.typeName();
  // Objects, lists and no value read as no result.
  for (const QVariant& none : {QVariant(), QVariant(QVariantMap{{QStringLiteral("a"), 1}}), QVariant(QVariantList{1})})
    EXPECT_EQ(scriptValueOf(none), ScriptValue(std::monostate{}));
}

// Without its library the browser opens no page and the app goes on.
TEST(WebLibrary, AMissingLibraryMeansNoPage) {
  const QString kept = std::exchange(webLibraryPath(), QStringLiteral("/nonexistent/velmora-web"));
  {
    BrowserSession session(webPageFactory());
    EXPECT_FALSE(session.open(QStringLiteral("https://a.org/")));
    EXPECT_TRUE(session.tabs().empty());
  }
  webLibraryPath() = kept;
}
