#include <gtest/gtest.h>

#include <QTest>

#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_icon.h"
#include "media_studio/media_sheet.h"
#include "media_studio/workspace_picker.h"
#include "media_studio/workspace_sync_notice.h"
#include "model_picker/model_sheet.h"
#include "state/models_face.h"
#include "state/app_state_test_fixture.h"
#include "state/sending_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeMedia;
using vtest::runTask;

class WorkspacePickerTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
    window.resize(900, 900);
    window.show();
  }
  void TearDown() override {
    delete picker;
    composer.reset();
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }
  AppState& open(const char* task) {
    AppState& s = started();
    composer = std::make_shared<MediaComposer>(s.api);
    runTask(composer->refresh());
    composer->bind(QStringLiteral("new:"), QString(), Json::array(), false);
    if (task) {
      EXPECT_TRUE(
          composer->pick(SendingFace(&s), composer->knownModes().at(task), QStringLiteral("new:")));
    }
    picker = new WorkspacePicker(&s, false, composer, [this] { ++closed; }, &window);
    picker->resize(700, 1600);
    picker->show();
    uitest::settle();
    return s;
  }
  QWidget* find(const QString& name) { return picker->findChild<QWidget*>(name); }
  void tap(const QString& name) {
    QWidget* w = find(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    uitest::settle();
  }

  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<MediaComposer> composer;
  QWidget window;
  QPointer<WorkspacePicker> picker;
  int closed = 0;
};

TEST_F(WorkspacePickerTest, TabsOnlyChangeTheViewUntilAChoice) {
  open("video.text");
  EXPECT_EQ(picker->shownKind(), "video");
  EXPECT_TRUE(static_cast<MediaChoiceChip*>(find("workspace-tab-video"))->isSelected());
  EXPECT_EQ(find("workspace-continue"), nullptr);
  EXPECT_NE(find("workspace-models-video.text"), nullptr);
  tap("workspace-tab-image");
  EXPECT_EQ(composer->kind(), "video");
  auto* go = qobject_cast<AppButton*>(find("workspace-continue"));
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->label(), "Продолжить: Создать изображение");
  // The task list: another task becomes the current one.
  tap("workspace-task-toggle");
  tap("workspace-task-image.edit");
  EXPECT_EQ(qobject_cast<AppButton*>(find("workspace-continue"))->label(), "Продолжить: Изменить фото");
  EXPECT_EQ(composer->kind(), "video");
  tap("workspace-continue");
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(composer->mode());
  EXPECT_EQ(composer->mode()->id, "image.edit");
}

TEST_F(WorkspacePickerTest, AModelOfTheEmbeddedSheetPicksTheTaskAndCloses) {
  open("video.text");
  tap("workspace-tab-image");
  tap("media-model-flux:schnell");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(composer->kind(), "image");
  EXPECT_EQ(composer->model(), "flux:schnell");
}

TEST_F(WorkspacePickerTest, TextTabLeadsBackOnlyFromAMediaMode) {
  open(nullptr);
  tap("workspace-tab-text");
  EXPECT_EQ(find("workspace-text"), nullptr);
  EXPECT_NE(find("workspace-text-models"), nullptr);
  composer->pick(SendingFace(), composer->knownModes().at("image.create"), QStringLiteral("new:"));
  uitest::settle();
  tap("workspace-text");
  EXPECT_FALSE(composer->active());
  EXPECT_EQ(closed, 1);
}

TEST_F(WorkspacePickerTest, SongStagesSwitchBetweenAuthorAndMusicModel) {
  AppState& s = open("audio.song");
  composer->setValue(QStringLiteral("stage"), "lyrics");
  uitest::settle();
  EXPECT_EQ(find("workspace-models-audio.song"), nullptr);
  EXPECT_NE(picker->findChild<LyricsAuthorPicker*>(), nullptr);
  tap("workspace-song-render");
  EXPECT_EQ(jsonMemberText(composer->profile(), "stage"), "render");
  EXPECT_NE(find("workspace-models-audio.song"), nullptr);
  EXPECT_EQ(closed, 0);
  tap("workspace-song-lyrics");
  // An author: the song's text model, then the sheet closes.
  runTask(ModelsFace(&s).loadModels());
  uitest::settle();
  const Json models = pickableModels(ModelsFace(&s));
  ASSERT_TRUE(models.is_array() && !models.empty());
  const QString id = jsonMemberText(models[0], "id");
  int told = 0;
  QObject::connect(composer.get(), &MediaComposer::changed, [&told] { ++told; });
  tap(QStringLiteral("lyrics-model-") + id);
  EXPECT_EQ(jsonMemberText(composer->profile(), "text_model"), id);
  EXPECT_EQ(jsonMemberText(composer->profile(), "stage"), "lyrics");
  EXPECT_EQ(told, 2);  // the pick's, then one for both keys
  EXPECT_EQ(closed, 1);
}

TEST_F(WorkspacePickerTest, SyncNoticeOffersTheWayOutOfItsState) {
  open("image.create");
  WorkspaceSyncNotice notice;
  notice.setComposer(composer);
  EXPECT_TRUE(notice.text().isEmpty());
  EXPECT_FALSE(notice.findChild<AppButton*>("media-sync-mine")->isVisibleTo(&notice));
  EXPECT_TRUE(notice.findChild<AppButton*>("media-sync-retry")->isVisibleTo(&notice));
}

TEST(MediaChatBadgeTest, TheListsKindWithoutASpace) {
  struct Case {
    const char* listed;
    const char* kind;
    const char* icon;
    const char* label;
  } const cases[] = {
      {"", "text", "", ""},
      {"text", "text", "", ""},
      {"image.create", "image", "image", "Режим: Фото"},
      {"video", "video", "film", "Режим: Видео"},
      {"audio.song", "audio", "music", "Режим: Музыка и звук"},
      {"3d.mesh", "3d", "message-circle", "Режим: 3d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    const MediaChatBadge badge(nullptr, QStringLiteral("c1"), QString::fromUtf8(c.listed));
    EXPECT_EQ(badge.kind, c.kind);
    EXPECT_EQ(badge.icon(), c.icon);
    EXPECT_EQ(badge.label(), c.label);
    EXPECT_EQ(badge.width(), badge.shown() ? 19 : 0);
  }
  const MediaChatBadge junk(nullptr, QStringLiteral("c1"), QString(5000, u'x'));
  EXPECT_EQ(junk.label().size(), QStringLiteral("Режим: ").size() + 32);
}

TEST_F(WorkspacePickerTest, TheBadgeFollowsTheChatsSpaceOverTheList) {
  open("image.create");
  EXPECT_EQ(MediaChatBadge(composer.get(), QStringLiteral("new:"), QStringLiteral("audio")).icon(), "image");
  EXPECT_EQ(MediaChatBadge(composer.get(), QStringLiteral("c9"), QStringLiteral("audio")).icon(), "music");
  composer->clear();
  EXPECT_FALSE(MediaChatBadge(composer.get(), QStringLiteral("new:"), QStringLiteral("audio")).shown());
}

}  // namespace
