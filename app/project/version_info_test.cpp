// The versions block: its texts, the actions it hands the updater, and the
// server's version from the fake server with the page cache behind it.

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>

#include "fake_project_pages.h"
#include "project/version_info.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using project::UpdateView;
using Stage = UpdateView::Stage;

TEST(VersionTexts, InstallButtonFollowsTheStageAndTheStore) {
  const Json build{{"build", 2180}};
  const struct {
    Stage stage;
    std::optional<QString> store;
    bool play;
    double progress;
    Json offer;
    const char* label;
    bool enabled;
  } cases[] = {
      {Stage::ready, std::nullopt, false, 0, build, "Перезапустить и обновить", true},
      {Stage::restarting, std::nullopt, false, 0, build, "Перезапускаю…", false},
      {Stage::idle, std::nullopt, false, 0, build, "Обновить до сборки 2180", true},
      {Stage::idle, std::nullopt, false, 0, Json{{"build", "2180"}}, "Обновить до новой версии", true},
      {Stage::idle, QString("Google Play"), true, 0, build, "Обновить в Google Play", true},
      {Stage::downloading, QString("Google Play"), true, 0, build, "Ожидание Google Play…", false},
      {Stage::downloading, QString("Google Play"), true, 0.375, build, "Скачиваю 38%…", false},
      {Stage::downloading, std::nullopt, false, 0.5, build, "Ставлю…", false},
      {Stage::checking, QString("App Store"), false, 0.5, build, "Ставлю…", false},
  };
  for (const auto& c : cases) {
    UpdateView v;
    v.state = UpdateView::State::available;
    v.stage = c.stage;
    v.store = c.store;
    v.play = c.play;
    v.progress = c.progress;
    v.offer = c.offer;
    EXPECT_EQ(project::installLabel(v), QString::fromUtf8(c.label));
    EXPECT_EQ(project::installEnabled(v), c.enabled) << c.label;
  }
}

TEST(VersionTexts, VersionRowAndConnectionSubtitle) {
  UpdateView v;
  v.versionLabel = "версия 1.1.2176 · 1a2b3c4";
  EXPECT_EQ(project::versionSubtitle(v), "1a2b3c4");
  EXPECT_EQ(project::shortVersion(v), "версия 1.1.2176");
  v.state = UpdateView::State::latest;
  EXPECT_EQ(project::versionSubtitle(v), "Последняя версия ✓");
  v.state = UpdateView::State::failed;
  EXPECT_EQ(project::versionSubtitle(v), "Не удалось проверить обновления");
  UpdateView hand;
  hand.versionLabel = "собрано вручную";
  hand.handBuilt = true;
  EXPECT_EQ(project::shortVersion(hand), "локальная сборка");

  v.availableLabel = "Доступна версия 1.2.0";
  EXPECT_EQ(project::availableLine(v), "Доступна версия 1.2.0");
  v.store = "App Store";
  EXPECT_EQ(project::availableLine(v), "Доступна версия 1.2.0 в App Store");

  // The route wins over the mode; without either nothing is said.
  using Way = net::EntryRoute::Way;
  EXPECT_EQ(project::connectionSubtitle(Way::Gateway, "direct"), "через московский шлюз");
  EXPECT_EQ(project::connectionSubtitle(Way::China, "auto"), "через серверы в Китае (Гуанчжоу → Гонконг)");
  EXPECT_EQ(project::connectionSubtitle(Way::Direct, "china"), "режим: через серверы в Китае");
  EXPECT_EQ(project::connectionSubtitle(Way::Direct, "moscow"), "режим: через московский шлюз");
  EXPECT_EQ(project::connectionSubtitle(Way::Direct, "direct"), "режим: напрямую");
  EXPECT_EQ(project::connectionSubtitle(Way::Direct, "auto"), std::nullopt);
}

// An updater the test drives: its view, the calls the block makes, and its change notice.
struct FakeUpdater {
  UpdateView view;
  int checks = 0, installs = 0, stores = 0;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;
  void notify() {
    for (auto& [context, changed] : watchers)
      if (context) changed();
  }
  project::UpdaterLink link() {
    project::UpdaterLink l;
    l.view = [this] { return view; };
    l.check = [this] { ++checks; };
    l.install = [this] { ++installs; };
    l.openStore = [this] { ++stores; };
    l.watch = [this](QObject* context, std::function<void()> changed) {
      watchers.emplace_back(context, std::move(changed));
    };
    l.serverLabel = [](const Json& a) {
      const QString v = jsonText(a, "version");
      return v.isEmpty() ? QString("…") : "версия " + v + " · " + jsonText(a, "commit");
    };
    return l;
  }
};

class VersionInfoTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    pages = std::make_unique<vtest::FakeProjectPages>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(640, 600);
    window.show();
  }
  void TearDown() override {
    delete block;
    pages->releaseAll();
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    pages.reset();
  }
  project::VersionInfo* open(bool server) {
    block = new project::VersionInfo(api, updater.link(), server, &window);
    block->resize(window.size());
    block->show();
    return block;
  }
  AppRow* row(const char* key) const { return block->findChild<AppRow*>(key); }
  AppButton* button(const char* key) const { return block->findChild<AppButton*>(key); }
  std::size_t asked() const {
    std::size_t n = 0;
    for (auto& r : server.requests()) n += r.path == "/v1/version";
    return n;
  }

  QWidget window;
  FakeUpdater updater;
  project::VersionInfo* block = nullptr;
  std::unique_ptr<vtest::FakeProjectPages> pages;
};

TEST_F(VersionInfoTest, FollowsTheUpdaterAndHandsItTheTaps) {
  updater.view.versionLabel = "версия 1.1.2176 · 1a2b3c4";
  open(false);
  ASSERT_TRUE(button("version-check"));
  EXPECT_FALSE(button("version-install"));
  EXPECT_FALSE(row("version-server"));
  uitest::click(button("version-check"));
  EXPECT_EQ(updater.checks, 1);

  updater.view.state = UpdateView::State::available;
  updater.view.offer = Json{{"build", 2180}};
  updater.view.availableLabel = "Доступна сборка 2180";
  updater.view.error = "Подпись обновления на сервере недействительна — обновление не установлено.";
  updater.notify();
  uitest::settle();
  ASSERT_TRUE(button("version-install"));
  EXPECT_FALSE(button("version-check"));
  EXPECT_EQ(button("version-install")->label(), "Обновить до сборки 2180");
  EXPECT_TRUE(block->findChild<QWidget*>("version-error"));
  EXPECT_FALSE(button("version-open-store"));  // no Google Play
  uitest::click(button("version-install"));
  EXPECT_EQ(updater.installs, 1);

  // Downloading: the button waits and takes no taps.
  updater.view.stage = Stage::downloading;
  updater.notify();
  uitest::settle();
  EXPECT_FALSE(button("version-install")->isEnabled());
  uitest::click(button("version-install"));
  EXPECT_EQ(updater.installs, 1);
}

TEST_F(VersionInfoTest, ServerVersionIsAskedOnceAndFallsBackToTheKeptAnswer) {
  pages->setVersion({{"version", "1.4.310"}, {"commit", "9c1e2f7"}});
  open(true);
  ASSERT_TRUE(eventually([&] { return block->server() && jsonText(*block->server(), "version") == "1.4.310"; }));
  uitest::settle();
  ASSERT_TRUE(row("version-server"));
  EXPECT_EQ(row("version-server")->property("rowValue").toString(), "версия 1.4.310");
  EXPECT_EQ(row("version-server")->property("rowSubtitle").toString(), "9c1e2f7");
  updater.notify();  // a rebuild asks nothing again
  uitest::settle();
  EXPECT_EQ(asked(), 1u);
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/version-info.png");
  delete block;
  block = nullptr;

  // A failed request shows what was kept; a kept answer of another shape counts as empty.
  // Each block's answer is in (it builds again) before the next block asks:
  // a request still running would be joined rather than asked anew.
  pages->failRoute("GET /v1/version", 503);
  open(true);
  int built = block->builds();
  EXPECT_EQ(jsonText(*block->server(), "version"), "1.4.310");  // the kept answer at once
  ASSERT_TRUE(eventually([&] { return asked() == 2u && block->builds() > built; }));
  uitest::settle();
  EXPECT_EQ(jsonText(*block->server(), "version"), "1.4.310");
  delete block;
  block = nullptr;
  PageCache::put(api.get(), "/v1/version", Json::array({1, 2}));
  open(true);
  built = block->builds();
  EXPECT_EQ(*block->server(), Json::object());
  ASSERT_TRUE(eventually([&] { return asked() == 3u && block->builds() > built; }));
  uitest::settle();
  EXPECT_EQ(*block->server(), Json::object());
}

}  // namespace
