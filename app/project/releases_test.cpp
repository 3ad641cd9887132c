// Release records and the "Что нового" dialog against the fake server.

#include <gtest/gtest.h>

#include <QDir>

#include "fake_project_pages.h"
#include "held_route.h"
#include <QTimeZone>

#include "project/releases.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/badge.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using apptest::runTask;
using project::Release;
using vtest::FakeJson;

TEST(Releases, ParseSortsAndSkipsWhatIsNotARelease) {
  const auto list = project::parseReleases(Json{{"releases", Json::array({
      Json{{"build", 2100}, {"version", "1.1.2100"}},
      Json{{"build", "2190"}},
      Json{{"build", 2180}, {"version", "1.1"}, {"news", Json::array({"  ", 5, " Новое "})}},
      "junk",
      Json{{"build", 2176}},
  })}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].build, 2180);
  EXPECT_EQ(list[0].version, std::nullopt);
  EXPECT_EQ(list[0].news, QStringList{QString::fromUtf8("Новое")});
  EXPECT_EQ(list[2].version, QString("1.1.2100"));
  for (const Json& bad : {Json(), Json::array(), Json{{"releases", "x"}}}) EXPECT_TRUE(project::parseReleases(bad).empty());
}

TEST(Releases, TitlesShowTheYearOnlyWhenItDiffers) {
  const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
  Release r{.build = 2180, .version = QString("1.1.2180"),
            .created = QDateTime(QDate(2026, 3, 3), QTime(12, 0))};
  EXPECT_EQ(project::releaseTitle(r, now), QString::fromUtf8("Версия 1.1.2180 · 3 мар"));
  r.created = QDateTime(QDate(2025, 12, 30), QTime(12, 0));
  EXPECT_EQ(project::releaseTitle(r, now), QString::fromUtf8("Версия 1.1.2180 · 30 дек 2025"));
  r.version.reset();
  r.created.reset();
  EXPECT_EQ(project::releaseTitle(r, now), QString::fromUtf8("Сборка 2180"));
}

TEST(Releases, AnOfferedUpdateWithOnlyAMergeNoteHasNoNews) {
  auto r = project::offeredRelease(Json{{"build", 2180}, {"notes", "Merge branch 'x'"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->news.isEmpty());
  r = project::offeredRelease(Json{{"build", 2180}, {"notes", "Быстрее"}});
  EXPECT_EQ(r->news, QStringList{QString::fromUtf8("Быстрее")});
  EXPECT_FALSE(project::offeredRelease(Json{{"build", "2180"}}));
  EXPECT_FALSE(project::offeredRelease(Json()));
}

class ReleasesDialogTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    pages = std::make_unique<vtest::FakeProjectPages>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    window.show();
  }
  void TearDown() override {
    if (auto* m = uitest::openModal(window)) m->dismiss();
    uitest::settle();
    pages->releaseAll();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    pages.reset();
  }
  project::ReleasesDialog* showDialog(Json latest) {
    done = platform::Completion::start(project::showReleases(&window, api, std::move(latest), 2176));
    project::ReleasesDialog* d = nullptr;
    EXPECT_TRUE(eventually([&] {
      d = window.findChild<project::ReleasesDialog*>();
      return d && (d->releases() || d->error());
    }));
    uitest::settle();
    return d;
  }
  QString badgeOf(project::ReleasesDialog* d, int build) {
    auto* block = d->findChild<QWidget*>("release-" + QString::number(build));
    if (!block) return "<none>";
    auto* b = block->findChild<AppBadge*>("release-badge");
    return b ? b->text() : QString();
  }
  QWidget window;
  std::unique_ptr<vtest::FakeProjectPages> pages;
  std::shared_ptr<platform::Completion> done;
};

TEST_F(ReleasesDialogTest, MarksTheNewAndTheInstalledBuild) {
  pages->setReleases("windows", {{"releases", FakeJson::array({{{"build", 2100}}, {{"build", 2180}}, {{"build", 2176}}})}});
  auto* d = showDialog(Json());
  ASSERT_TRUE(d && d->releases());
  EXPECT_EQ(badgeOf(d, 2180), QString::fromUtf8("новая"));
  EXPECT_EQ(badgeOf(d, 2176), QString::fromUtf8("установлена"));
  EXPECT_EQ(badgeOf(d, 2100), QString());
  EXPECT_EQ(pages->releasesAsked(), std::vector<std::string>{"windows"});
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/releases.png");
}

TEST_F(ReleasesDialogTest, FallsBackToTheOfferedUpdateOrSaysItFailed) {
  auto* d = showDialog(Json{{"build", 2180}, {"notes", "Merge branch 'x'"}});
  ASSERT_TRUE(d->releases());
  ASSERT_EQ(d->releases()->size(), 1u);
  EXPECT_EQ(badgeOf(d, 2180), QString::fromUtf8("новая"));
  uitest::openModal(window)->dismiss();
  ASSERT_TRUE(eventually([&] { return done->finished(); }));

  pages->setReleasesStatus(500);
  d = showDialog(Json());
  EXPECT_EQ(d->error(), QString::fromUtf8("Не удалось загрузить список выпусков. Попробуйте позже"));
}

// Dismissing the dialog while its list is held aborts the ask at the server.
TEST_F(ReleasesDialogTest, DismissingTheDialogAbortsItsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/app/releases");
  done = platform::Completion::start(project::showReleases(&window, api, Json(), 2176));
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  uitest::openModal(window)->dismiss();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  ASSERT_TRUE(eventually([&] { return done->finished() && !window.findChild<project::ReleasesDialog*>(); }));
}

}  // namespace
