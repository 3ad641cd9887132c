#include "settings/settings_appearance.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QTest>
#include <algorithm>

#include "settings/page_blocks.h"
#include "state/app_state_test_fixture.h"
#include "state/view_settings.h"
#include "ui/kit/group.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using settings::AppearancePage;
using vtest::runTask;

QStringList checked(const QList<AppRow*>& rows) {
  QStringList out;
  for (AppRow* r : rows)
    if (r->property("checked").toBool()) out << r->objectName();
  return out;
}

class AppearanceTest : public apptest::AppStateTest {
 protected:
  void TearDown() override {
    AppThemeMode::instance().setValue(ThemeMode::system);
    AppStateTest::TearDown();
  }
};

TEST_F(AppearanceTest, ThemeRowsSetKeepAndFollowTheMode) {
  auto& s = makeState();
  AppearancePage page(&s);
  page.resize(600, 900);
  page.show();
  ASSERT_EQ(page.themeRows().size(), 3);
  EXPECT_EQ(checked(page.themeRows()), QStringList{"theme-system"});
  uitest::click(page.themeRows()[2]);  // "Тёмная"
  EXPECT_EQ(AppThemeMode::instance().value(), ThemeMode::dark);
  EXPECT_EQ(checked(page.themeRows()), QStringList{"theme-dark"});
  // A screen reader hears choices, the chosen one checked.
  QStringList heard;
  for (AppRow* r : page.themeRows()) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(r);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->role(), QAccessible::RadioButton) << r->objectName().toStdString();
    if (read->state().checked) heard << r->objectName();
  }
  EXPECT_EQ(heard, QStringList{"theme-dark"});
  EXPECT_EQ(prefs->getString("kavri.theme_mode"), std::optional<QString>("dark"));
  // After a restart the kept mode comes back.
  AppThemeMode::instance().setValue(ThemeMode::system);
  runTask(loadThemeMode(*prefs));
  EXPECT_EQ(AppThemeMode::instance().value(), ThemeMode::dark);
  EXPECT_EQ(checked(page.themeRows()), QStringList{"theme-dark"});
  // The same row again changes nothing visible.
  uitest::click(page.themeRows()[2]);
  EXPECT_EQ(checked(page.themeRows()), QStringList{"theme-dark"});
}

// The three themes are one Tab stop, the chosen one; the arrows walk them, round.
TEST_F(AppearanceTest, TheThemesAreOneStopWalkedByArrows) {
  auto& s = makeState();
  AppearancePage page(&s);
  page.resize(600, 900);
  page.show();
  QApplication::setActiveWindow(&page);
  const QList<AppRow*> rows = page.themeRows();
  ASSERT_EQ(rows.size(), 3);
  int stops = 0;
  for (QWidget* w : tabStopsIn(&page))
    stops += int(std::count_if(rows.begin(), rows.end(), [w](const AppRow* r) { return r == w; }));
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(isTabStop(rows[0])) << "the chosen one";
  rows[0]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(rows[0], Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), rows[1]);
  EXPECT_TRUE(isTabStop(rows[1]));
  EXPECT_FALSE(isTabStop(rows[0]));
  QTest::keyClick(rows[1], Qt::Key_Up);
  QTest::keyClick(rows[0], Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), rows[2]) << "round";
  EXPECT_EQ(AppThemeMode::instance().value(), ThemeMode::system) << "moving chooses nothing";
}

TEST_F(AppearanceTest, TheActivityBlockFollowsOnlyTheActivityView) {
  auto& s = makeState();
  AppearancePage page(&s);
  page.resize(600, 900);
  page.show();
  EXPECT_EQ(checked(page.activityRows()), QStringList{"activity-view-normal"});
  const int builds = page.activityBuilds();
  s.setSidebarCollapsed(true);  // another change of the state
  EXPECT_EQ(page.activityBuilds(), builds);
  AppStatePeer::setActivityView(s, ActivityView::verbose);  // as from a chat's menu
  EXPECT_EQ(checked(page.activityRows()), QStringList{"activity-view-verbose"});
  EXPECT_EQ(page.activityBuilds(), builds + 1);
  uitest::click(page.activityRows()[1]);
  EXPECT_EQ(s.activityView, ActivityView(ActivityView::thinking));
  EXPECT_TRUE(page.findChild<QWidget*>("text-scale-settings-section"));
}

TEST_F(AppearanceTest, TheLinkBlockComesLastFromTheAppsMaker) {
  auto& s = makeState();
  {
    AppearancePage page(&s);
    EXPECT_FALSE(page.findChild<QWidget*>("link-open-settings"));  // none set: no block
  }
  int made = 0;
  wiring->fill<settings::PageBlocks>().linkSettings = [&made] {
    ++made;
    return new QWidget;
  };
  AppearancePage page(&s);
  wiring->fill<settings::PageBlocks>().linkSettings = nullptr;
  auto* links = page.findChild<QWidget*>("link-open-settings");
  ASSERT_TRUE(links);
  EXPECT_EQ(made, 1);
  // Below the activity block: the last widget of the column before the stretch.
  auto* column = static_cast<QBoxLayout*>(page.layout());
  QWidget* last = nullptr;
  for (int i = 0; i < column->count(); ++i)
    if (QWidget* w = column->itemAt(i)->widget()) last = w;
  EXPECT_EQ(last, links);
  AppStatePeer::setActivityView(s, ActivityView::verbose);  // a rebuilt activity block keeps it
  EXPECT_EQ(page.findChild<QWidget*>("link-open-settings"), links);
}

}  // namespace
