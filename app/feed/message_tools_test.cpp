// The bookmark, new-chat and report tools of messages against the fake server.

#include "feed/message_tools.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QApplication>

#include "fake_bookmarks.h"
#include "state/app_state_test_fixture.h"
#include "feed/content_report.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeBookmarks;
using vtest::runTask;

class MessageToolsTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    bookmarks = std::make_unique<FakeBookmarks>(*auth, *chats);
  }
  void TearDown() override {
    bookmarks->releaseAll();
    AppStateSendingTest::TearDown();
    bookmarks.reset();
  }
  AppState& opened() {
    AppState& s = started();
    runTask(s.openThread(apptest::chatRow("c1")));
    return s;
  }
  static std::vector<QString> labels(const std::vector<feed::ToolEntry>& tools) {
    std::vector<QString> out;
    for (const auto& t : tools) out.push_back(t.label);
    return out;
  }
  // Runs the bookmark tool and waits for its refresh.
  bool toggleByTool(AppState& s, const Json& message) {
    bool refreshed = false;
    auto tools = feed::messageTools(s, message, [&] { refreshed = true; }, nullptr);
    if (tools.empty()) return false;
    tools.front().action();
    return eventually([&] { return refreshed; });
  }
  std::unique_ptr<FakeBookmarks> bookmarks;
};

TEST_F(MessageToolsTest, OnlyMessagesOnTheServerGetToolsAndRepliesCanBeReported) {
  AppState& s = opened();
  struct Case {
    const char* name;
    Json message;
    std::vector<QString> labels;
    std::vector<QString> icons;
  };
  const std::vector<Case> cases = {
      {"being sent", {{"id", "m0"}, {"role", "user"}, {"sending", true}}, {}, {}},
      {"local id", {{"id", "local-7"}, {"role", "user"}}, {}, {}},
      {"number id", {{"id", 7}, {"role", "user"}}, {}, {}},
      {"user", {{"id", "m0"}, {"role", "user"}},
       {QStringLiteral("В закладки"), QStringLiteral("Новый чат отсюда")}, {"bookmark", "git-branch"}},
      {"reply", {{"id", "m1"}, {"role", "assistant"}},
       {QStringLiteral("В закладки"), QStringLiteral("Ответить отсюда по-другому"), QStringLiteral("Пожаловаться на ответ")},
       {"bookmark", "git-branch", "triangle-alert"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tools = feed::messageTools(s, c.message, {}, nullptr);
    EXPECT_EQ(labels(tools), c.labels);
    std::vector<QString> icons;
    for (const auto& t : tools) icons.push_back(t.icon);
    EXPECT_EQ(icons, c.icons);
  }
}

TEST_F(MessageToolsTest, ABookmarkFlipsOnlyWhenTheServerTookIt) {
  AppState& s = opened();
  const Json m0 = {{"id", "m0"}, {"role", "user"}};
  ASSERT_TRUE(toggleByTool(s, m0));
  EXPECT_TRUE(feed::isMarked(s, m0));
  EXPECT_EQ(s.notice, QStringLiteral("Добавлено в закладки"));
  EXPECT_FALSE(s.noticeBad);
  EXPECT_EQ(bookmarks->marked("c1"), std::vector<std::string>{"m0"});
  EXPECT_EQ(feed::messageTools(s, m0, {}, nullptr).front().label, QStringLiteral("Убрать из закладок"));

  bookmarks->failRoute(FakeBookmarks::kUnmark, 500, "boom", 1);
  ASSERT_TRUE(toggleByTool(s, m0));  // refreshed after the failure too
  EXPECT_TRUE(feed::isMarked(s, m0));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не получилось. "))) << s.notice.toStdString();
  EXPECT_EQ(feed::messageTools(s, m0, {}, nullptr).front().label, QStringLiteral("Убрать из закладок"));

  ASSERT_TRUE(toggleByTool(s, m0));
  EXPECT_FALSE(feed::isMarked(s, m0));
  EXPECT_EQ(s.notice, QStringLiteral("Убрано из закладок"));
  EXPECT_TRUE(bookmarks->marked("c1").empty());
}

TEST_F(MessageToolsTest, ANewChatFromAMessageOpensItOrSaysWhyNot) {
  AppState& s = opened();
  runTask(feed::forkFrom(s, {{"id", "gone"}, {"role", "assistant"}}));
  EXPECT_EQ(s.notice, QStringLiteral("Не удалось создать чат — сообщение не найдено"));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.currentThreadId(), QStringLiteral("c1"));

  bookmarks->failRoute(FakeBookmarks::kBranch, 500, "boom", 1);
  runTask(feed::forkFrom(s, {{"id", "m0"}, {"role", "user"}}));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не удалось создать чат. "))) << s.notice.toStdString();

  runTask(feed::forkFrom(s, {{"id", "m0"}, {"role", "user"}}));
  const QString opened = s.currentThreadId().value_or(QString());
  EXPECT_TRUE(opened.startsWith(QStringLiteral("c1-branch-"))) << opened.toStdString();
  const Json* branch = jsonRowWithId(s.threads(), opened);
  ASSERT_TRUE(branch);  // the lists were refreshed
  const Json* parent = jsonRowWithId(s.threads(), QStringLiteral("c1"));
  ASSERT_TRUE(parent);
  EXPECT_NE(branch->value("title", ""), parent->value("title", "")) << "a branch is told apart in the lists";
  EXPECT_EQ(branch->value("parent_title", ""), parent->value("title", ""));
}

TEST_F(MessageToolsTest, MarksLoadForTheOpenChatAndFailQuietly) {
  AppState& s = started();
  bool called = false;
  // No chat open: nothing is asked.
  runTask(feed::loadMarks(s, [&] { called = true; }));
  runTask(feed::toggleMark(s, {{"id", "m0"}, {"role", "user"}}));
  runTask(feed::forkFrom(s, {{"id", "m0"}, {"role", "user"}}));
  EXPECT_FALSE(called);
  EXPECT_EQ(server.requestCount("/v1/messages/"), 0u);
  EXPECT_EQ(server.requestCount("/v1/threads/c1/branch"), 0u);
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_FALSE(feed::isMarked(s, {{"id", "m0"}}));

  bookmarks->put("c1", "m0", "2026-03-05T09:07:00Z");
  runTask(s.openThread(apptest::chatRow("c1")));
  bookmarks->failRoute(FakeBookmarks::kList, 500, "boom", 1);
  runTask(feed::loadMarks(s, [&] { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(feed::isMarked(s, {{"id", "m0"}}));
  EXPECT_TRUE(s.notice.isEmpty());

  runTask(feed::loadMarks(s, [&] { called = true; }));
  EXPECT_TRUE(called);
  EXPECT_TRUE(feed::isMarked(s, {{"id", "m0"}}));
}

TEST_F(MessageToolsTest, AReportKeepsItsIdForARetryAndTakesANewOneWhenChanged) {
  AppState& s = opened();
  AppTheme::install(kavriTheme(Brightness::light));
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(900, 700);
  window.show();
  runTask(feed::showContentReport(&window, s, {{"id", "m0"}, {"role", "user"}}));
  EXPECT_FALSE(uitest::openModal(window));  // only replies are reported

  auto shown = feed::showContentReport(&window, s, {{"id", "m1"}, {"role", "assistant"}});
  uitest::settle();
  auto* body = window.findChild<feed::ContentReportBody*>();
  ASSERT_TRUE(body);
  body->comment()->setText(QStringLiteral("  Опасный совет  "));
  QDir().mkpath(uitest::artifactDir());
  window.grab().save(uitest::artifactDir() + "/report-form.png");
  bookmarks->failRoute(FakeBookmarks::kReport, 503, "down", 2);
  runTask(body->send());
  const QString first = body->clientReportId();
  auto* error = window.findChild<KitLabel*>(QStringLiteral("report-error"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("Жалоба не отправлена. "))) << error->text().toStdString();
  runTask(body->send());  // the same report again
  EXPECT_EQ(body->clientReportId(), first);
  body->choose(QStringLiteral("abuse"));
  runTask(body->send());
  EXPECT_NE(body->clientReportId(), first);
  EXPECT_TRUE(body->sent());
  uitest::settle();
  QDir().mkpath(uitest::artifactDir());
  window.grab().save(uitest::artifactDir() + "/report.png");
  const auto reports = bookmarks->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].dump(), vtest::FakeJson({{"client_report_id", body->clientReportId().toStdString()},
                                                {"thread_id", "c1"},
                                                {"message_id", "m1"},
                                                {"reason", "abuse"},
                                                {"comment", "Опасный совет"}})
                                   .dump());
  if (AppModalHost* h = uitest::openModal(window)) h->dismiss();
  uitest::settle();
  EXPECT_TRUE(eventually([&] { return shown.isReady(); }));
  AppTheme::uninstall();
}

}  // namespace
