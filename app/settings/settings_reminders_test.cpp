#include "settings/settings_reminders.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "fake_catalogue.h"
#include "held_route.h"
#include "platform/async.h"
#include "settings_kit/settings_scope.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/group.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using settings::RemindersPage;
using vtest::FakeJson;
using vtest::runTask;

TEST(RemindersText, SubtitlesLeaveOutMissingParts) {
  EXPECT_EQ(settings::reminderSubtitle({{"text", "x"}}), "");
  EXPECT_EQ(settings::reminderSubtitle({{"thread_title", "Финансы"}}), "чат «Финансы»");
  EXPECT_EQ(settings::reminderSubtitle({{"when", "завтра"}, {"thread_title", ""}}), "завтра");
  EXPECT_EQ(settings::reminderSubtitle({{"when", "завтра"}, {"thread_title", "Дом"}}),
            "завтра · чат «Дом»");
}

class RemindersTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    links = std::make_unique<vtest::FakeLinks>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    links.reset();
  }
  // Questions go to `asked` and are answered with `answer`.
  template <class W>
  W* recorded(W* w) {
    w->setSureAsk([this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return answer;
    });
    return w;
  }
  template <class W>
  void settle(W* w) {
    ASSERT_TRUE(eventually([&] { return w->work() && w->work()->finished(); }));
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method,
                                           const std::string& prefix) const {
    std::vector<vtest::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  QWidget window;
  std::unique_ptr<vtest::FakeLinks> links;
  QStringList asked;
  bool answer = false;
};

TEST_F(RemindersTest, RemindersCancelOnlyWhenConfirmed) {
  links->setReminders(
      "anna", FakeJson::array({{{"id", "r 1"}, {"text", "Позвонить"}, {"when", "завтра"}}, 7}));
  auto& s = makeState();
  runTask(s.start());
  auto* page = recorded(new RemindersPage(&s, &window));
  settle(page);
  ASSERT_TRUE(page->reminders());
  ASSERT_EQ(page->reminders()->size(), 1);
  const Json r = page->reminders()->at(0);
  const auto gets = sent("GET", "/v1/reminders").size();
  answer = false;
  runTask(page->cancel(r));
  EXPECT_EQ(asked, QStringList{"Отменить напоминание?"});
  EXPECT_TRUE(sent("DELETE", "/v1/reminders").empty());
  EXPECT_EQ(sent("GET", "/v1/reminders").size(), gets);  // no reload either
  answer = true;
  runTask(page->cancel(r));
  ASSERT_EQ(sent("DELETE", "/v1/reminders").size(), 1u);
  EXPECT_EQ(sent("DELETE", "/v1/reminders")[0].path, "/v1/reminders/r%201");
  EXPECT_TRUE(page->reminders()->isEmpty());
  EXPECT_TRUE(sent("GET", "/v1/telegram").empty());  // only the older integrations block asks
}

// Its section leaves the scrolling to the page: in a window shorter than the
// page, the page scrolls and no row is squeezed below its height.
TEST_F(RemindersTest, TheNotificationsVariantScrollsInsteadOfSqueezingItsRows) {
  links->setReminders("anna",
                      FakeJson::array({{{"id", "r1"}, {"text", "Позвонить"}, {"when", "завтра"}}}));
  auto tall = [] {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> rows;
    for (int i = 0; i < 12; ++i) {
      AppRow::Options o;
      o.title = QStringLiteral("Строка %1").arg(i);
      o.subtitle =
          QStringLiteral("Пояснение, которое переносится на вторую строку в узком окне настроек");
      o.switchValue = true;
      rows << new AppRow(std::move(o));
    }
    col->addWidget(new AppGroup(rows, QMargins()));
    return page;
  };
  auto& s = makeState();
  runTask(s.start());
  auto* body =
      new settings::SettingsBody("notifications", 28, settings::BodyFlags{true, true}, &window);
  auto* page = recorded(new RemindersPage(&s, body->pageParent(), tall()));
  body->setPage(page);
  body->setGeometry(0, 0, 420, 360);
  body->show();
  settle(page);
  uitest::settle();
  auto* scroll = page->findChild<QScrollArea*>("settings-scroll-notifications");
  ASSERT_TRUE(scroll);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
  const QList<AppRow*> rows = page->findChildren<AppRow*>();
  ASSERT_GE(rows.size(), 13);  // the page's rows and the reminder's
  for (AppRow* r : rows)
    EXPECT_EQ(r->height(), r->heightForWidth(r->width())) << r->objectName().toStdString();
  AppRow* reminder = page->findChild<AppRow*>("reminder-r1");
  ASSERT_TRUE(reminder);
  EXPECT_GT(reminder->mapTo(page, QPoint()).y(), rows.first()->mapTo(page, QPoint()).y());
}

// Closing the page while its load is held aborts the request at the server.
TEST_F(RemindersTest, ClosingThePageAbortsItsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/reminders");
  auto& s = makeState();
  runTask(s.start());
  auto* page = recorded(new RemindersPage(&s, &window));
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete page;
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  uitest::settle();  // the aborted load unwinds into no page
  EXPECT_EQ(sent("GET", "/v1/reminders").size(), 1u);
}

}  // namespace
