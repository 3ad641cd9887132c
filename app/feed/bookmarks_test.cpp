// The bookmarks sheet: its texts, states, height and removal, and the sheet
// over the fake server.

#include "feed/bookmarks.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "fake_bookmarks.h"
#include "fake_reply.h"
#include "held_route.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using feed::BookmarksList;
using vtest::runTask;

Bookmark mark(const QString& id, const QString& role = QStringLiteral("assistant"),
              const QString& text = QStringLiteral("Текст")) {
  Bookmark b;
  b.messageId = id;
  b.role = role;
  b.text = text;
  return b;
}

TEST(BookmarkTexts, CollapseWhiteSpaceAndWriteTheTime) {
  EXPECT_EQ(feed::bookmarkTitle(QStringLiteral("  Итог\n\nпо\tквартал  \r\n ")), QStringLiteral("Итог по квартал"));
  EXPECT_EQ(feed::bookmarkTitle(QStringLiteral(" \n\t ")), QString());

  Bookmark b = mark(QStringLiteral("m1"), QStringLiteral("user"));
  b.createdAt = QDateTime(QDate(2026, 3, 5), QTime(9, 7));
  EXPECT_EQ(feed::bookmarkSubtitle(b), QStringLiteral("Вы · 5 мар, 9:07"));
  b.role = QStringLiteral("assistant");
  b.createdAt = QDateTime(QDate(2026, 12, 31), QTime(23, 0));
  EXPECT_EQ(feed::bookmarkSubtitle(b), QStringLiteral("Ответ · 31 дек, 23:00"));
  b.createdAt.reset();
  EXPECT_EQ(feed::bookmarkSubtitle(b), QStringLiteral("Ответ · "));
  EXPECT_EQ(feed::bookmarkWhen(QDateTime(QDate(2026, 5, 1), QTime(0, 5))), QStringLiteral("1 мая, 0:05"));
}

class BookmarksListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(600, 800);
    layout = new QVBoxLayout(&window);
    layout->setAlignment(Qt::AlignTop);
  }
  void TearDown() override {
    delete list;
    AppTheme::uninstall();
  }
  BookmarksList* make(BookmarksList::Load load, BookmarksList::Remove remove = {}, BookmarksList::Open open = {}) {
    list = new BookmarksList(std::move(load), std::move(remove), std::move(open), &window);
    layout->addWidget(list);
    window.show();
    uitest::settle();
    return list;
  }
  template <class T>
  T* find(const QString& name) const {
    return window.findChild<T*>(name);
  }
  static BookmarksList::Load fixed(std::vector<Bookmark> items) {
    return [items]() -> QCoro::Task<std::vector<Bookmark>> { co_return items; };
  }
  QWidget window;
  QVBoxLayout* layout = nullptr;
  QPointer<BookmarksList> list;
};

TEST_F(BookmarksListTest, FiftyBookmarksScrollWithinSixtyPercentOfTheWindow) {
  std::vector<Bookmark> items;
  for (int i = 0; i < 50; ++i) items.push_back(mark(QStringLiteral("m%1").arg(i), QStringLiteral("user"),
                                                    QStringLiteral("Закладка номер %1").arg(i)));
  make(fixed(items));
  ASSERT_TRUE(list->list());
  EXPECT_LE(list->heightForWidth(600), 480 + 12);
  EXPECT_LE(list->list()->height(), 480);
  EXPECT_GT(list->list()->height(), 300);
  EXPECT_GT(list->list()->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(find<AppRow>(QStringLiteral("bookmark-m49")));

  // Two bookmarks: as tall as their rows.
  delete list;
  make(fixed({mark(QStringLiteral("a")), mark(QStringLiteral("b"))}));
  ASSERT_TRUE(list->list());
  EXPECT_LT(list->list()->height(), 200);
  EXPECT_EQ(list->list()->verticalScrollBar()->maximum(), 0);
}

TEST_F(BookmarksListTest, ARemovalLeavesTheListOnlyAfterTheServerAgreed) {
  std::vector<QString> asked;
  auto remove = [&asked](Bookmark b) -> QCoro::Task<> {
    asked.push_back(b.messageId);
    if (b.messageId == QStringLiteral("refused")) throw std::runtime_error("refused");
    co_return;
  };
  std::vector<QString> opened;
  make(fixed({mark(QStringLiteral("kept")), mark(QStringLiteral("refused"))}), remove,
       [&opened](Bookmark b) { opened.push_back(b.messageId); });
  uitest::click(find<AppIconButton>(QStringLiteral("bookmark-remove-refused")));
  EXPECT_TRUE(find<AppRow>(QStringLiteral("bookmark-refused")));
  uitest::click(find<AppIconButton>(QStringLiteral("bookmark-remove-kept")));
  uitest::settle();
  EXPECT_FALSE(find<AppRow>(QStringLiteral("bookmark-kept")));
  ASSERT_EQ(list->items()->size(), 1u);
  EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("refused"), QStringLiteral("kept")}));
  EXPECT_TRUE(opened.empty());  // the button is not a tap on the row
  uitest::click(find<AppRow>(QStringLiteral("bookmark-refused")));
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("refused")});
}

TEST_F(BookmarksListTest, AFailedLoadOffersARetryThatLoadsAgain) {
  int attempts = 0;
  platform::Latch second;
  auto load = [&]() -> QCoro::Task<std::vector<Bookmark>> {
    if (++attempts == 1) throw std::runtime_error("down");
    co_await second.wait();
    co_return std::vector<Bookmark>{};
  };
  make(load);
  auto* error = find<KitLabel>(QStringLiteral("bookmarks-error"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), QStringLiteral("Не удалось загрузить закладки"));
  uitest::click(find<AppButton>(QStringLiteral("bookmarks-retry")));
  uitest::settle();
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(find<QWidget>(QStringLiteral("bookmarks-loading")));
  EXPECT_FALSE(list->failed());
  second.set();
  uitest::settle();
  auto* empty = find<KitLabel>(QStringLiteral("bookmarks-empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), QStringLiteral("Закладок пока нет"));
  EXPECT_FALSE(find<QWidget>(QStringLiteral("bookmarks-loading")));
}

// The sheet over a session.
class BookmarksSheetTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    bookmarks = std::make_unique<vtest::FakeBookmarks>(*auth, *chats);
    vtest::FakeChat chat;
    chat.updatedAt = "2026-01-02T00:00:00Z";
    const char* texts[] = {"Как добраться до Казани на поезде?",
                           "Быстрее всего — «Ласточка» с Казанского вокзала:\n\tоколо 12 часов в пути.",
                           "А где остановиться рядом с Кремлём?",
                           "Ищите гостиницы на улице Баумана или у Кремлёвской набережной."};
    for (int i = 0; i < 4; ++i)
      chat.messages.push_back({{"id", "k" + std::to_string(i + 1)},
                               {"seq", i + 1},
                               {"role", i % 2 ? "assistant" : "user"},
                               {"text", texts[i]}});
    chats->putChat("c1", chat);
    bookmarks->put("c1", "k2", "2026-03-05T09:07:00");
    bookmarks->put("c1", "k3", "2026-03-06T18:30:00");
  }
  void TearDown() override {
    if (AppModalHost* h = uitest::openModal(window)) h->dismiss();
    uitest::settle();
    uitest::settle();
    bookmarks->releaseAll();
    AppTheme::uninstall();
    AppStateSendingTest::TearDown();
    bookmarks.reset();
  }
  QWidget window;
  std::unique_ptr<vtest::FakeBookmarks> bookmarks;
};

TEST_F(BookmarksSheetTest, TheSheetListsTheChatsBookmarksAndGoesToOne) {
  AppState& s = started();
  // No chat open: no sheet.
  runTask(feed::showBookmarks(&window, s));
  EXPECT_FALSE(uitest::openModal(window));

  runTask(s.openThread(apptest::chatRow("c1")));
  auto shown = feed::showBookmarks(&window, s);
  ASSERT_TRUE(eventually([&] { return window.findChild<AppRow*>(QStringLiteral("bookmark-k3")) != nullptr; }));
  vtest::spin(50ms);
  auto* row = window.findChild<AppRow*>(QStringLiteral("bookmark-k2"));
  ASSERT_TRUE(row);
  QDir().mkpath(uitest::artifactDir());
  uitest::openModal(window)->grab().save(uitest::artifactDir() + QStringLiteral("/bookmarks-sheet.png"));

  const int serial = s.focusSerial;
  uitest::click(row);
  EXPECT_EQ(s.focusSerial, serial + 1);
  EXPECT_EQ(s.focusId, std::optional<QString>(QStringLiteral("k2")));
  EXPECT_TRUE(eventually([&] { return shown.isReady(); }));
}

TEST_F(BookmarksSheetTest, BookmarksTheServerSendsBrokenDoNotBreakTheSheet) {
  AppState& s = started();
  auth->protectedRoute("GET", "/v1/threads/c1/bookmarks", [](const vtest::RecordedRequest&, const std::string&) {
    return vtest::jsonReply(200, {{"bookmarks", vtest::FakeJson::array({{{"text", "без id"}}, {{"message_id", "k1"}}})}});
  });
  runTask(s.openThread(apptest::chatRow("c1")));
  auto shown = feed::showBookmarks(&window, s);
  // The entry without an id is left out; the good one shows.
  ASSERT_TRUE(eventually([&] { return window.findChild<QWidget*>(QStringLiteral("bookmark-k1")) != nullptr; }));
  EXPECT_FALSE(window.findChild<KitLabel*>(QStringLiteral("bookmarks-error")));
}

// Closing the sheet while the bookmarks are held aborts the load at the server.
TEST_F(BookmarksSheetTest, ClosingTheSheetAbortsItsLoadAtTheServer) {
  AppState& s = started();
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::HeldRoute held(server, "GET", "/v1/threads/c1/bookmarks");
  auto shown = feed::showBookmarks(&window, s);
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  AppModalHost* host = uitest::openModal(window);
  ASSERT_TRUE(host);
  host->dismiss();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  EXPECT_TRUE(eventually([&] { return shown.isReady(); }));
}

}  // namespace
