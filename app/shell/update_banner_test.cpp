#include "shell/update_banner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "api/api.h"
#include "platform/secrets.h"
#include "shell/updater.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/ui_test_util.h"

namespace {

class UpdateBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    banner = new UpdateBanner(&updater, QMargins(8, 8, 8, 8),
                              [this](QWidget*, std::shared_ptr<Api>, const Json& release) { shown = release; },
                              &window);
    banner->setFixedWidth(280);
    window.resize(320, 400);
    window.show();
  }
  void TearDown() override { AppTheme::uninstall(); }

  // An offer of the next build, then a notify.
  void offer(Json extra = Json::object()) {
    Json release{{"build", buildinfo::kBuild + 1}, {"version", "1.2.345"}};
    release.update(extra);
    updater.offer = release;
    Q_EMIT updater.changed();
  }
  template <class W = QWidget>
  W* key(const QString& name) {
    return banner->findChild<W*>(name);
  }
  bool shows(const QString& name) {
    auto* w = key(name);
    return w && w->isVisibleTo(banner);
  }
  QString stage() { return key<KitLabel>("update-stage")->text(); }
  void picture(const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    banner->adjustSize();
    banner->grab().save(uitest::artifactDir() + "/" + name);
  }

  QWidget window;
  Updater updater{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  UpdateBanner* banner = nullptr;
  std::optional<Json> shown;
};

TEST_F(UpdateBannerTest, TakesNoSpaceWithoutAnOffer) {
  EXPECT_FALSE(banner->isVisibleTo(&window));
  offer();
  EXPECT_TRUE(banner->isVisibleTo(&window));
  updater.offer.reset();
  Q_EMIT updater.changed();
  EXPECT_FALSE(banner->isVisibleTo(&window));
}

TEST_F(UpdateBannerTest, StageLinesAndTheirButtons) {
  struct Case {
    const char* name;
    UpdateStage stage;
    double progress;
    bool stopping;
    Json store;  // the release's "store", or null
    const char* line;
    QStringList buttons;
    std::optional<qreal> bar;  // none: running without a value
  } cases[] = {
      {"idle", UpdateStage::idle, 0, false, nullptr, "Новая версия 1.2.345", {"update-go"}, std::nullopt},
      {"checking", UpdateStage::checking, 1, false, nullptr, "Проверка…", {}, std::nullopt},
      {"downloading", UpdateStage::downloading, 0.456, false, nullptr, "Скачивание · 46%", {"update-cancel"}, 0.456},
      {"stopping", UpdateStage::downloading, 0.5, true, nullptr, "Останавливаю…", {"update-cancel"}, std::nullopt},
      {"waiting for the store", UpdateStage::downloading, 0, false, "play", "Ожидание Google Play…",
       {"update-open-store"}, std::nullopt},
      {"store download", UpdateStage::downloading, 0.2, false, "play", "Скачивание · 20%", {"update-open-store"}, 0.2},
      {"restarting", UpdateStage::restarting, 1, false, nullptr, "Перезапуск…", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Json extra = Json::object();
    if (!c.store.is_null()) extra["store"] = c.store;
    updater.stage = c.stage;
    updater.progress = c.progress;
    updater.stopping = c.stopping;
    offer(extra);
    EXPECT_EQ(stage(), QString::fromUtf8(c.line)) << c.name;
    QStringList buttons;
    for (const char* b : {"update-go", "update-cancel", "update-open-store"})
      if (shows(b)) buttons << b;
    EXPECT_EQ(buttons, c.buttons) << c.name;
    EXPECT_EQ(shows("update-bar"), c.stage != UpdateStage::idle) << c.name;
    if (c.stage != UpdateStage::idle) {
      EXPECT_EQ(key<LinearProgress>("update-bar")->value(), c.bar) << c.name;
    }
  }
  // While stopping the cancel takes no taps.
  updater.stage = UpdateStage::downloading;
  updater.stopping = true;
  offer();
  EXPECT_FALSE(key<AppButton>("update-cancel")->isActive());
  updater.stopping = false;
  Q_EMIT updater.changed();
  EXPECT_TRUE(key<AppButton>("update-cancel")->isActive());
}

TEST_F(UpdateBannerTest, VersionsAndErrors) {
  offer({{"version", "12.3.4567890"}});
  EXPECT_EQ(stage(), "Новая версия 12.3.4567890");
  offer({{"version", "1.2.3.4"}});
  EXPECT_EQ(stage(), "Новая версия");
  updater.error = QStringLiteral("Сборка не прошла проверку подписи");
  offer({{"store", "play"}});
  EXPECT_EQ(key<AppButton>("update-go")->label(), "Повторить");
  EXPECT_EQ(key<AppButton>("update-go")->toolTip(), "Скачает обновление Google Play в фоне");
  EXPECT_TRUE(shows("update-error"));
  EXPECT_TRUE(shows("update-open-store-link"));
  updater.error.reset();
  offer();
  EXPECT_EQ(key<AppButton>("update-go")->label(), "Обновить");
  EXPECT_EQ(key<AppButton>("update-go")->toolTip(), "Поставит новую версию и перезапустит Velmora");
  EXPECT_FALSE(shows("update-error"));
  EXPECT_FALSE(shows("update-open-store-link"));
}

TEST_F(UpdateBannerTest, WhatIsNew) {
  offer({{"news", Json::array({"первое", "  ", "второе", "третье", "четвёртое", "пятое", 7, "шестое"})}});
  EXPECT_FALSE(shows("update-news-первое"));
  for (const char* item : {"четвёртое", "пятое", "шестое"}) EXPECT_TRUE(shows(QString("update-news-") + item));
  ASSERT_TRUE(shows("update-news-more"));
  EXPECT_EQ(key<AppButton>("update-news-more")->label(), "ещё 3");
  QTest::mouseClick(key("update-news-more"), Qt::LeftButton);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["version"], "1.2.345");
  EXPECT_FALSE(shows("update-fixes"));
  picture("update-banner-news.png");

  offer({{"news", Json::array({"одно", "два", "три"})}});
  EXPECT_FALSE(shows("update-news-more"));

  struct Notes {
    Json notes;
    const char* shown;
  } notes[] = {
      {nullptr, "Исправления и улучшения"},
      {"feature/sidebar-search", "Исправления и улучшения"},
      {"Merge branch 'main'", "Исправления и улучшения"},
      {("сборка " + std::to_string(buildinfo::kBuild + 1)), "Исправления и улучшения"},
      {"Быстрее открываются длинные чаты", "Быстрее открываются длинные чаты"},
  };
  for (const auto& n : notes) {
    Json extra{{"news", Json::array()}};
    if (!n.notes.is_null()) extra["notes"] = n.notes;
    offer(extra);
    EXPECT_TRUE(shows("update-fixes"));
    EXPECT_EQ(key<KitLabel>("update-fixes")->text(), QString::fromUtf8(n.shown)) << n.notes.dump();
    EXPECT_TRUE(shows("update-build"));
  }
  updater.stage = UpdateStage::downloading;
  updater.progress = 0.456;
  Q_EMIT updater.changed();
  picture("update-banner-downloading.png");
}

}  // namespace
