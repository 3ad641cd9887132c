// The activity and self-check pages, real widgets offscreen against the fake
// server: what each state shows, the period chips, repairs locking buttons.

#include "assistant/assistant_pages.h"

#include <gtest/gtest.h>

#include <QDir>

#include "api/api_test_fixture.h"
#include "assistant/activity_journal.h"
#include "assistant/activity_lines.h"
#include "assistant/activity_model.h"
#include "assistant/doctor_model.h"
#include "fake_assistant_journal.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using namespace assistant;
using vtest::FakeAssistantJournal;
using vtest::spinUntil;
using uitest::artifactDir;
using uitest::click;
using uitest::settle;

class AssistantPageViews : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    fake = std::make_unique<FakeAssistantJournal>(*auth);
  }
  void TearDown() override {
    page.reset();
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  template <typename W = QWidget>
  W* find(const QString& name) const {
    return page->findChild<W*>(name);
  }
  bool shows(const QString& name) const {
    QWidget* w = find(name);
    return w && w->isVisibleTo(page.get());
  }
  void shoot(const QString& file) {
    QDir().mkpath(artifactDir());
    settle();
    page->grab().save(artifactDir() + u'/' + file);
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<FakeAssistantJournal> fake;
  std::unique_ptr<QWidget> page;
};

TEST_F(AssistantPageViews, ActivityShowsTheWeekThenTheMonth) {
  page.reset(makeActivityPage(shared, QStringLiteral("Помощник")));
  page->resize(520, 900);
  page->show();
  auto* sub = static_cast<settings::SubScreen*>(page.get());
  EXPECT_EQ(sub->titleLabel()->text(), QString::fromUtf8("Что делал Помощник"));
  EXPECT_TRUE(find(QStringLiteral("activity-loading")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("activity-summary")); }));
  const QString today = QDate::currentDate().toString(Qt::ISODate);
  auto* lines = find<ActivityLines>(QStringLiteral("activity-lines"));
  ASSERT_TRUE(lines);
  const auto day = lines->text(QStringLiteral("activity-day-") + today);
  ASSERT_TRUE(day);
  EXPECT_TRUE(day->startsWith(QString::fromUtf8("Сегодня, ")));
  EXPECT_TRUE(find<AppChip>(QStringLiteral("activity-days-7"))->isSelected());
  shoot(QStringLiteral("assistant-activity-week.png"));

  click(find(QStringLiteral("activity-days-30")));
  auto* body = page->findChild<ActivityBody*>();
  ASSERT_TRUE(spinUntil([&] { return !body->model()->loading(); }));
  settle();
  EXPECT_TRUE(find<AppChip>(QStringLiteral("activity-days-30"))->isSelected());
  const auto labels = page->findChildren<KitLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](KitLabel* l) {
    return l->isVisibleTo(l->window()) && l->text() == QString::fromUtf8("За 30 дней");
  }));
  shoot(QStringLiteral("assistant-activity-month.png"));
}

TEST_F(AssistantPageViews, ActivityWithoutAJournalAndAFailedFirstLoad) {
  fake->answerWith(FakeAssistantJournal::kJournal, 404, R"({"detail":"not_found"})");
  page.reset(makeActivityPage(shared, QStringLiteral("Помощник")));
  page->show();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("activity-missing")); }));
  EXPECT_FALSE(find(QStringLiteral("activity-retry")));

  fake->answerWith(FakeAssistantJournal::kJournal, 200, "[]");
  fake->failRoute(FakeAssistantJournal::kJournal, 500);
  page.reset(makeActivityPage(shared, QStringLiteral("Помощник")));
  page->show();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("activity-retry")); }));
  fake->clearFailure(FakeAssistantJournal::kJournal);
  fake->answerWith(FakeAssistantJournal::kJournal, 200, FakeAssistantJournal::seededJournal(7, "2026-03-05").dump());
  click(find(QStringLiteral("activity-retry")));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("activity-summary")); }));
}

TEST_F(AssistantPageViews, DoctorRepairsLockEveryButtonUntilTheyEnd) {
  page.reset(makeDoctorPage(shared, QStringLiteral("Помощник"), [] {}));
  page->resize(520, 900);
  page->show();
  EXPECT_EQ(static_cast<settings::SubScreen*>(page.get())->titleLabel()->text(), QString::fromUtf8("Здоровье Помощника"));
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("doctor-summary")); }));
  EXPECT_TRUE(shows(QStringLiteral("doctor-check-model")));
  EXPECT_TRUE(shows(QStringLiteral("doctor-fix-google_refresh")));
  EXPECT_TRUE(shows(QStringLiteral("doctor-fix-all")));
  shoot(QStringLiteral("assistant-doctor.png"));

  fake->holdNext(FakeAssistantJournal::kDoctorFix);
  click(find(QStringLiteral("doctor-fix-google_refresh")));
  ASSERT_TRUE(spinUntil([&] { return fake->held(FakeAssistantJournal::kDoctorFix) == 1; }));
  settle();
  for (const char* name : {"doctor-fix-google_refresh", "doctor-fix-queue_clear", "doctor-fix-all", "doctor-recheck"}) {
    auto* b = find<AppButton>(QString::fromUtf8(name));
    ASSERT_TRUE(b) << name;
    EXPECT_FALSE(b->isActive()) << name;
  }
  fake->release(FakeAssistantJournal::kDoctorFix);
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("doctor-done")); }));
  EXPECT_FALSE(find(QStringLiteral("doctor-fix-google_refresh")));
  EXPECT_TRUE(find<AppButton>(QStringLiteral("doctor-recheck"))->isActive());
}

TEST_F(AssistantPageViews, DoctorWithoutTheEndpointHasNoRetry) {
  fake->failRoute(FakeAssistantJournal::kDoctor, 404);
  page.reset(makeDoctorPage(shared, QStringLiteral("Помощник"), [] {}));
  page->show();
  ASSERT_TRUE(spinUntil([&] { return shows(QStringLiteral("doctor-missing")); }));
  EXPECT_FALSE(find(QStringLiteral("doctor-retry")));
  EXPECT_FALSE(find(QStringLiteral("doctor-recheck")));
}

// A month's lines are measured from the top, a slice at a time; a long title
// stays two lines high.
TEST(ActivityLinesList, MeasuresLazilyAndCapsLongTitles) {
  QString longTitle;
  for (int i = 0; i < 80; ++i) longTitle += QStringLiteral("слово ");
  std::vector<ActivityDay> feed;
  int entries = 0;
  for (int d = 1; d <= 20; ++d) {
    ActivityDay day;
    day.day = QStringLiteral("2026-03-%1").arg(d, 2, 10, QChar(u'0'));
    for (int i = 0; i < 20; ++i, ++entries) {
      ActivityEntry e;
      e.kind = QStringLiteral("task");
      e.title = longTitle;
      e.actions.push_back(ActivityAction{.tool = QStringLiteral("run"), .arg = QStringLiteral("ls"),
                                         .status = QStringLiteral("done")});
      day.entries.push_back(e);
    }
    feed.push_back(day);
  }
  ActivityLines lines(feed);
  const int estimated = lines.heightForWidth(300);
  EXPECT_EQ(lines.measured(), 0u);
  ASSERT_GT(lines.lines().size(), 2 * ActivityLines::kSlice);
  EXPECT_EQ(lines.text(QStringLiteral("activity-day-2026-03-07")), dayTitle(QStringLiteral("2026-03-07")));

  lines.setAttribute(Qt::WA_DontShowOnScreen);
  lines.resize(300, 600);
  lines.show();
  lines.repaint();
  EXPECT_GT(lines.measured(), 0u);  // what the paint reached
  EXPECT_LT(lines.measured(), lines.lines().size());
  ASSERT_TRUE(spinUntil([&] { return lines.measured() == lines.lines().size(); }));

  ASSERT_EQ(lines.width(), 300);
  const qreal body = lineHeightOf(AppTextScale::at(&lines, AppText::body()));
  EXPECT_NEAR(lines.heightForWidth(300), estimated + entries * body, 1.0);
}

}  // namespace
