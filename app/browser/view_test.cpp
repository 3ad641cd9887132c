// The browser view over fake engines: the address field, notes, the error
// card, the menu and asking about the page or the selection.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

#include "browser/address.h"
#include "browser/browser_test_engine.h"
#include "browser/browser_view.h"
#include "browser/link_prefs.h"
#include "platform/hand_out.h"
#include "run_task.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"

using namespace browser;
using apptest::AppStateSendingTest;
using vtest::runTask;

namespace {

class BrowserViewTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    factory = std::make_unique<browsertest::FakeFactory>();
    desktop.openExternal = [this](const QUrl& url) {
      outside << url.toString();
      return true;
    };
  }
  void TearDown() override {
    view.reset();
    session.reset();
    factory.reset();
    AppStateSendingTest::TearDown();
  }
  AppState& make(const char* chat = "c1") {
    auto& s = started();
    runTask(s.openThread(apptest::chatRow(chat)));
    session = std::make_unique<BrowserSession>(factory->get());
    view = std::make_unique<BrowserView>(session.get(), &s, [this] { ++closes; }, [this] { ++asked; });
    view->resize(800, 600);
    view->show();
    return s;
  }
  browsertest::FakeEngine* engine(int i = 0) { return factory->made.at(i); }
  template <class W>
  W* find(const char* key) const {
    return view->findChild<W*>(QString::fromUtf8(key));
  }
  void focusField() {
    QApplication::setActiveWindow(view.get());
    view->addressField()->setFocus();
    ASSERT_TRUE(vtest::spinUntil([&] { return view->addressField()->hasFocus(); }));
  }

  std::unique_ptr<browsertest::FakeFactory> factory;
  std::unique_ptr<BrowserSession> session;
  std::unique_ptr<BrowserView> view;
  QStringList outside;
  int closes = 0, asked = 0;
};

}  // namespace

TEST_F(BrowserViewTest, TypingIsNeverOverwrittenAndTheLockFollowsThePage) {
  make();
  ASSERT_TRUE(session->open(QStringLiteral("https://a.org/")));
  EXPECT_EQ(view->addressField()->text(), QStringLiteral("https://a.org/"));
  focusField();
  view->addressField()->setText(QStringLiteral("example.org"));
  view->submit();
  // The field keeps what was typed: the load was published while it had focus.
  EXPECT_EQ(view->addressField()->text(), QStringLiteral("example.org"));
  EXPECT_EQ(engine()->loads.last(), QStringLiteral("https://example.org/"));
  EXPECT_FALSE(view->note());

  focusField();
  view->addressField()->setText(QStringLiteral("typing"));
  engine()->publish({.url = QStringLiteral("http://redirected.example/")});
  EXPECT_EQ(view->addressField()->text(), QStringLiteral("typing"));
  view->addressField()->clearFocus();
  engine()->publish({.url = QStringLiteral("https://after.example/")});
  EXPECT_EQ(view->addressField()->text(), QStringLiteral("https://after.example/"));
}

// At the side panel's width the field shows the whole local address; one that does not fit
// is cut in the middle, keeping the site and the end of the path; typing shows the text itself.
TEST_F(BrowserViewTest, TheAddressShowsWholeAndIsCutInTheMiddleOnlyWhenItDoesNotFit) {
  make();
  const QString local = QStringLiteral("http://127.0.0.1:5173/big");
  ASSERT_TRUE(session->open(local));
  view->resize(420, 600);
  QCoreApplication::processEvents();
  QLineEdit* field = view->addressField();
  EXPECT_EQ(view->addressShown(), local);
  EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(local));

  const QString deep = QStringLiteral("https://docs.example.org/guides/2026/very/long/section/of/the/manual/page.html");
  engine()->publish({.url = deep});
  const QString cut = view->addressShown();
  EXPECT_NE(cut, deep);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("https://do")) && cut.endsWith(QStringLiteral(".html")) &&
              cut.contains(QChar(0x2026)))
      << cut.toStdString();
  focusField();
  EXPECT_EQ(view->addressShown(), deep);
}

TEST_F(BrowserViewTest, SubmitNotes) {
  make();
  struct Case {
    const char* typed;
    const char* note;
  };
  const Case cases[] = {{"", "Не открылось"},
                        {"ftp://x.org/f", "Только http и https"},
                        {"mailto:a@b.c", "Только http и https"},
                        {"javascript:alert(1)", "Только http и https"}};
  for (const auto& c : cases) {
    view->addressField()->setText(QString::fromUtf8(c.typed));
    view->submit();
    EXPECT_EQ(view->note(), QString::fromUtf8(c.note)) << c.typed;
  }
  EXPECT_TRUE(factory->made.empty());
  view->addressField()->setText(QStringLiteral("example.org"));
  view->submit();
  EXPECT_FALSE(view->note());
}

TEST_F(BrowserViewTest, NewTabSelectsTheStartPageAndStopsAtFive) {
  make();
  view->newTab();
  view->newTab();
  EXPECT_EQ(session->tabs().size(), 1u);
  for (int i = 0; i < 4; ++i) session->open(QStringLiteral("https://s%1.org/").arg(i));
  view->newTab();
  EXPECT_EQ(view->note(), QStringLiteral("Открыто пять вкладок — закройте лишнюю"));
  EXPECT_EQ(session->tabs().size(), 5u);
}

TEST_F(BrowserViewTest, ClosingTheLastTabRunsTheCloseAction) {
  make();
  session->open(QStringLiteral("https://a.org/"));
  session->open(QStringLiteral("https://b.org/"));
  ASSERT_TRUE(vtest::spinUntil([&] { return find<AppIconButton>("browser-tab-close-1") != nullptr; }));
  browsertest::click(find<AppIconButton>("browser-tab-close-1"));
  EXPECT_EQ(closes, 0);
  ASSERT_TRUE(vtest::spinUntil([&] { return find<AppIconButton>("browser-tab-close-1") == nullptr; }));
  browsertest::click(find<AppIconButton>("browser-tab-close-0"));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(session->tabs().empty());
}

TEST_F(BrowserViewTest, ErrorCardAndMenuUseTheFailedAddress) {
  auto& s = make();
  session->open(QStringLiteral("https://ok.example/"));
  engine()->publish({.url = QString(),
                     .error = QStringLiteral("Страница не открылась"),
                     .errorReason = QStringLiteral("Слишком много перенаправлений"),
                     .errorUrl = QStringLiteral("https://loop.example/")});
  EXPECT_TRUE(find<QWidget>("browser-error-card")->isVisible());
  EXPECT_EQ(find<KitLabel>("browser-error-reason")->text(), QStringLiteral("Слишком много перенаправлений"));
  EXPECT_EQ(find<KitLabel>("browser-error-url")->text(), QStringLiteral("https://loop.example/"));
  EXPECT_EQ(view->menuAddress(), QStringLiteral("https://loop.example/"));
  browsertest::saveShot(view.get(), "view-error-card");
  view->openIn(QStringLiteral("copy"));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://loop.example/"));
  view->openIn(QStringLiteral("system"));
  EXPECT_EQ(outside, QStringList{QStringLiteral("https://loop.example/")});
  browsertest::click(find<AppButton>("browser-error-retry"));
  EXPECT_EQ(engine()->reloads, 1);

  // A failed page without any address: the browser entries have nothing to open.
  engine()->publish({.errorUrl = std::optional<QString>()});
  EXPECT_EQ(view->menuAddress(), QString());
  view->openIn(QStringLiteral("chrome"));
  EXPECT_EQ(outside.size(), 1);
  EXPECT_EQ(s.notice, QStringLiteral("Не открылось"));
  EXPECT_TRUE(s.noticeBad);

  engine()->publish({.loading = true, .clearError = true});
  EXPECT_FALSE(find<QWidget>("browser-error-card")->isVisible());

  // In a panel's width the reason wraps, and the card is tall enough for all of it.
  for (int width : {373, 800}) {
    view->resize(width, 600);
    engine()->publish({.error = QStringLiteral("Страница не открылась"),
                       .errorReason = QStringLiteral("Не удалось подключиться к сайту: он недоступен или закрыт"),
                       .errorUrl = QStringLiteral("http://127.0.0.1:59065/")});
    auto* card = find<QWidget>("browser-error-card");
    auto* reason = find<KitLabel>("browser-error-reason");
    ASSERT_TRUE(card->isVisible()) << width;
    EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << width;
    EXPECT_LE(find<QWidget>("browser-error-retry")->geometry().bottom(), card->height()) << width;
    if (width == 373) browsertest::saveShot(view.get(), "view-error-card-narrow");
    engine()->publish({.loading = true, .clearError = true});
  }
}

TEST_F(BrowserViewTest, AskAboutThePageQuotesItIntoTheComposer) {
  auto& s = make();
  factory->answer = [](const QString&) -> std::optional<QString> {
    return QStringLiteral(R"({"title":"Пример","url":"https://a.org/","text":"Строка","sel":""})");
  };
  session->open(QStringLiteral("https://a.org/"));
  runTask(view->askPage());
  EXPECT_EQ(s.insertedText, QStringLiteral("Страница: Пример https://a.org/\n\n> Строка\n\nВопрос: "));
  EXPECT_EQ(asked, 1);

  engine()->answer = [](const QString&) { return std::nullopt; };
  runTask(view->askPage());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(s.notice, QStringLiteral("Не удалось прочитать страницу — дождитесь загрузки"));
}

TEST_F(BrowserViewTest, SelectionPollShowsTheButtonAndAskingUsesTheLastSeen) {
  auto& s = make();
  EXPECT_EQ(view->pollTimer().interval(), 1200);
  view->pollTimer().stop();  // the test drives the poll
  QString selected = QStringLiteral("выделенный текст");
  factory->answer = [&](const QString& script) -> std::optional<QString> {
    if (script.contains(QLatin1String("JSON.stringify")))
      return QStringLiteral(R"({"title":"T","url":"https://a.org/","text":"x","sel":""})");
    return selected;
  };
  session->open(QStringLiteral("https://a.org/"));
  runTask(view->pollSelection());
  EXPECT_EQ(view->selection(), selected);
  EXPECT_TRUE(find<AppButton>("browser-ask-selection")->isVisible());
  runTask(view->askSelection());
  // The page no longer reports it: the poll's selection is asked about.
  EXPECT_EQ(s.insertedText, QStringLiteral("Страница: T https://a.org/\n\n> выделенный текст\n\nВопрос: "));
  EXPECT_FALSE(find<AppButton>("browser-ask-selection")->isVisible());
  runTask(view->pollSelection());
  EXPECT_TRUE(find<AppButton>("browser-ask-selection")->isVisible());

  // A page that does not answer: the selection could not be read.
  engine()->answer = [](const QString&) { return std::nullopt; };
  runTask(view->askSelection());
  EXPECT_EQ(s.notice, QStringLiteral("Не удалось прочитать выделенное"));
  EXPECT_TRUE(s.noticeBad);

  // A loading page is not read.
  const int before = engine()->scripts;
  engine()->publish({.loading = true});
  runTask(view->pollSelection());
  EXPECT_EQ(engine()->scripts, before);
}

TEST_F(BrowserViewTest, ArchivedChatOffersNoAsking) {
  auto& s = make();
  s.currentThread["archived"] = true;
  session->open(QStringLiteral("https://a.org/"));
  const int before = factory->made.at(0)->scripts;
  runTask(view->pollSelection());
  EXPECT_EQ(engine()->scripts, before);
  EXPECT_FALSE(find<AppIconButton>("browser-ask-page")->isVisible());
}
