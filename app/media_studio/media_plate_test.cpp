#include <gtest/gtest.h>

#include <QTest>

#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_plate.h"
#include "media_studio/studio_bar_parts.h"
#include "media_studio/video_studio_bar.h"
#include "media_studio/workspace_sync_notice.h"
#include "state/app_state_test_fixture.h"
#include "state/sending_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeMedia;
using vtest::runTask;

TEST(MediaPlateText, OptionSummaryAndBanner) {
  struct Case {
    Json options;
    const char* want;
  };
  const Case cases[] = {
      {{{"duration", 0}, {"n", 1}, {"aspect", "auto"}}, ""},
      {{{"n", 3}}, "3 варианта"},
      {{{"resolution", "1080p"}, {"duration", 10}}, "10 с · 1080p"},
      {{{"aspect", "16:9"}, {"n", 2}, {"resolution", ""}}, "16:9 · 2 варианта"},
      {{{"duration", "10"}, {"n", "4"}}, ""},
      {Json::array(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaOptionSummary(c.options), QString::fromUtf8(c.want)) << c.options.dump();
  EXPECT_EQ(promptBannerText("Промпт собран", {}), "Промпт собран");
  EXPECT_EQ(promptBannerText("Промпт собран", {"16:9", "свет"}), "Промпт собран · 16:9 · свет");
}

class MediaPlateTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
    window.resize(900, 700);
    window.show();
  }
  void TearDown() override {
    while (AppModalHost* host = uitest::openModal(window)) {
      host->dismiss();
      uitest::settle();
    }
    delete plate;
    composer.reset();
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }
  void open(const char* task) {
    AppState& s = started();
    composer = std::make_shared<MediaComposer>(s.api);
    runTask(composer->refresh());
    composer->bind(QStringLiteral("new:"), QString(), Json::array(), false);
    if (task) {
      ASSERT_TRUE(
          composer->pick(SendingFace(), composer->knownModes().at(task), QStringLiteral("new:")));
    }
    plate = new MediaPlate(&window);
    plate->resize(420, 300);
    MediaPlateInputs in;
    in.composer = composer;
    in.openPicker = [this] { ++pickerOpened; };
    plate->setInputs(in);
    uitest::settle();
  }
  // In the studio bar of the kind when one shows, else in the generic plate.
  template <class W = QWidget>
  W* find(const char* name) {
    QWidget* in = plate->bar() ? static_cast<QWidget*>(plate->bar()) : plate.data();
    return in->findChild<W*>(QLatin1String(name));
  }
  QString text(const char* name) {
    auto* l = find<KitLabel>(name);
    return l && !l->isHidden() ? l->text() : QString();
  }

  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<MediaComposer> composer;
  QWidget window;
  QPointer<MediaPlate> plate;
  int pickerOpened = 0;
};

TEST_F(MediaPlateTest, TextModeTakesNoRoomAndAMediaModeShowsItsLines) {
  open(nullptr);
  EXPECT_TRUE(plate->isHidden());
  composer->pick(SendingFace(), composer->knownModes().at("video.text"), QStringLiteral("new:"));
  composer->setModel(QStringLiteral("kling:2.1"));
  composer->setDuration(10);
  composer->setResolution(QStringLiteral("1080p"));
  plate->setInputs(plate->inputs());
  EXPECT_FALSE(plate->isHidden());
  // A video mode shows the video bar in place of the generic lines.
  ASSERT_TRUE(qobject_cast<VideoStudioBar*>(plate->bar()));
  EXPECT_EQ(find<StudioMiniChip>("video-duration-chip")->chip().label, "10 с");
  EXPECT_EQ(find<StudioMiniChip>("video-res-chip")->chip().label, "1080p");
  auto* line = find("media-plate-model");
  QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
  EXPECT_EQ(pickerOpened, 1);
  // "auto" is said even when no model resolves.
  composer->setModel(QStringLiteral("auto"));
  plate->setInputs(plate->inputs());
  EXPECT_TRUE(find<StudioModelPill>("media-plate-model")->label().startsWith("Авто → "));
  // Back to text: the composer's clear.
  auto* x = find("media-plate-leave");
  QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
  EXPECT_FALSE(composer->active());
}

TEST_F(MediaPlateTest, UncertainSendLaysItsActionsOutInTheWidth) {
  open("image.create");
  composer->armSubmission(QStringLiteral("new:"), Json{{"id", "m-1"}, {"mode", "image.create"}});
  plate->setInputs(plate->inputs());
  uitest::settle();
  auto* recover = find<AppButton>("media-plate-recover");
  auto* separate = find<AppButton>("media-plate-separate");
  ASSERT_TRUE(recover && separate);
  ASSERT_TRUE(composer->uncertain());
  EXPECT_TRUE(recover->isVisibleTo(plate));
  for (int width : {900, 420, 300}) {
    plate->resize(width, plate->heightForWidth(width) > 0 ? plate->heightForWidth(width) : 400);
    uitest::settle();
    for (auto* b : {recover, separate}) {
      const QRect r(b->mapTo(plate, QPoint(0, 0)), b->size());
      EXPECT_LE(r.right(), plate->width()) << width;
    }
  }
  // A separate job asks first.
  QTest::mouseClick(separate, Qt::LeftButton, {}, separate->rect().center());
  AppModalHost* host = nullptr;
  ASSERT_TRUE(eventually([&] { return (host = uitest::openModal(window)) != nullptr; }));
  EXPECT_EQ(host->findChild<AppDialog*>()->title(), "Начать отдельное задание?");
}

}  // namespace
