#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "api/media_api.h"
#include "fake_media.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "composer/composer_part.h"
#include "composer/plus_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "media/media_composer.h"
#include "media_studio/chat_studio.h"
#include "media_studio/workspace_picker.h"
#include "media_studio/media_plate.h"
#include "media_studio/studio_bar_parts.h"
#include "chat_state_peer.h"
#include "ui/accessible_events_test_util.h"

namespace feed {
int pictureLoadsRunning();  // ui/feed/pictures.cpp
}

namespace {

using chattest::ChatScreenTest;
using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::FakeMedia;
using vtest::runTask;

// A studio whose mode is unknown to the screen (a catalogue that lost it).
class ModelessStudio : public MediaComposer {
 public:
  using MediaComposer::MediaComposer;
  std::optional<MediaMode> mode() const override { return std::nullopt; }
};

std::vector<std::string> keysOf(const FakeJson& body) {
  std::vector<std::string> out;
  for (auto it = body.begin(); it != body.end(); ++it) out.push_back(it.key());
  return out;
}

class MediaSendTest : public ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    media = std::make_unique<FakeMedia>(*auth, *chats);
  }
  void TearDown() override {
    media->releaseAll();
    // Pictures the feed showed finish loading before the session goes.
    if (screen && screen->state()) {
      AppState* s = screen->state();
      EXPECT_TRUE(eventually([s] { return AppStatePeer::thumbLoads(*s).isEmpty(); }));
    }
    // A picture of the feed may be waiting to try again (a failed load).
    EXPECT_TRUE(eventually([] { return feed::pictureLoadsRunning() == 0; }, 30s));
    ChatScreenTest::TearDown();
    media.reset();
  }

  // The screen over c1 with the studio and its catalogue loaded.
  // The session with the studio's composer over its client.
  AppState& begin(bool modeless = false) {
    AppState& s = started();
    studio = modeless ? std::make_shared<ModelessStudio>(s.api) : std::make_shared<MediaComposer>(s.api);
    return s;
  }
  AppState& ready(bool modeless = false) {
    AppState& s = begin(modeless);
    show(s, studioHooks());
    open(s, "c1");
    studio->refresh(s);
    EXPECT_TRUE(eventually([&] { return studio->catalogAnswered(); }));
    return s;
  }
  void open(AppState& s, const char* id) {
    runTask(s.openThread(apptest::chatRow(id)));
    vtest::spin(0ms);
    screen->build();
  }
  void pick(AppState& s, const char* mode, bool dialog) {
    ASSERT_TRUE(studio->catalog() && studio->catalog()->mode(mode)) << mode;
    ASSERT_TRUE(studio->pick(s, *studio->catalog()->mode(mode), ChatStatePeer::_draftKey(*screen)));
    if (dialog) studio->setChatMode(QStringLiteral("dialog"));
    vtest::spin(0ms);
  }
  // The screen's media hooks and its studio, both over the test's composer.
  ChatHooks studioHooks() const { return ChatHooks{.media = studio, .studio = std::make_shared<ChatStudio>(studio)}; }
  ComposerField* field() const { return screen->composerView()->box()->field(); }
  ComposerPart* plate() const { return screen->composerView()->box()->mediaPlate(); }
  // The studio bar the plate shows for the kind.
  QWidget* bar() const {
    auto* inner = plate()->findChild<::MediaPlate*>();
    return inner && inner->bar() ? static_cast<QWidget*>(inner->bar()) : plate();
  }
  static Json picture() {
    return Json{{"id", "a1"}, {"name", "кот.png"}, {"kind", "image"}, {"mime", "image/png"}};
  }
  // Runs a task nobody awaits; `done` turns true when it ends.
  static void detach(QCoro::Task<> task, bool* done) {
    [](QCoro::Task<> t, bool* d) -> QCoro::Task<> {
      co_await std::move(t);
      *d = true;
    }(std::move(task), done);
  }
  // Opens the "+" popover of the chat; null when none shows.
  PlusPopover* openPlus(bool* done) {
    detach(ChatStatePeer::_plusMenu(*screen), done);
    uitest::settle();
    PlusPopover* popover = nullptr;
    for (auto* p : window.findChildren<PlusPopover*>())
      if (!p->closing()) popover = p;
    return popover;
  }

  std::shared_ptr<MediaComposer> studio;
  std::unique_ptr<FakeMedia> media;
};

TEST_F(MediaSendTest, PhotoDialogWithOnlyAPictureSendsTheDefaultTextAndTheTableBody) {
  AppState& s = ready();
  pick(s, "image.create", true);
  s.composerModel = std::nullopt;
  s.composerAttachments = Json::array({picture()});
  runTask(ChatStatePeer::_send(*screen));
  const auto bodies = media->bodies(FakeMedia::kPhotoChat);
  ASSERT_EQ(bodies.size(), 1u) << s.notice.toStdString();
  const FakeJson& b = bodies[0];
  EXPECT_EQ(keysOf(b), (std::vector<std::string>{"id", "text", "model", "effort", "attachments", "sources",
                                                 "photo_model", "photo_options"}));
  EXPECT_EQ(b["text"], "Посмотри на приложенные изображения");
  EXPECT_TRUE(b["model"].is_null());
  EXPECT_TRUE(b["effort"].is_null());
  EXPECT_EQ(b["attachments"], FakeJson::array({"a1"}));
  EXPECT_EQ(b["sources"], FakeJson::array());
  EXPECT_EQ(b["photo_model"], "chatgpt:gpt-image");
  // The task's first values of its option lists.
  EXPECT_EQ(b["photo_options"], (FakeJson{{"aspect", "1:1"}, {"n", 1}}));
  EXPECT_EQ(media->chatsOf(FakeMedia::kPhotoChat), std::vector<std::string>{"c1"});
  // The stored message and the reply reach the feed; the picture went with them.
  const std::string reply = "r-" + b["id"].get<std::string>();
  EXPECT_TRUE(eventually([&] { return jsonRowWithId(s.messages, QString::fromStdString(reply)); }));
  EXPECT_TRUE(s.composerAttachments.empty());
}

TEST_F(MediaSendTest, DialogsWithoutAModeTakeTheDefaultModeAndAudioLeavesOutWhatItLacks) {
  struct Case {
    const char* mode;
    const char* route;
    const char* modeKey;
    const char* expectedMode;
    std::vector<std::string> keys;
  } cases[] = {
      {"video.extend", FakeMedia::kVideoChat, "video_mode", "video.text",
       {"id", "text", "model", "effort", "attachments", "sources", "video_model", "video_mode", "video_options"}},
      {"audio.speech", FakeMedia::kAudioChat, "audio_mode", "audio.song",
       {"id", "text", "attachments", "sources", "audio_mode", "audio_model", "audio_options"}},
  };
  AppState& s = ready(true);
  s.composerModel = std::nullopt;
  for (const auto& c : cases) {
    pick(s, c.mode, true);
    field()->setValue(QStringLiteral("Сделай короче"));
    runTask(ChatStatePeer::_send(*screen));
    const auto bodies = media->bodies(c.route);
    ASSERT_EQ(bodies.size(), 1u) << c.mode << " " << s.notice.toStdString();
    EXPECT_EQ(keysOf(bodies[0]), c.keys) << c.mode;
    EXPECT_EQ(bodies[0][c.modeKey], c.expectedMode) << c.mode;
    EXPECT_EQ(bodies[0]["text"], "Сделай короче");
    // Unlike a media job, a dialog message empties the composer.
    EXPECT_TRUE(field()->toPlainText().isEmpty()) << c.mode;
  }
}

TEST_F(MediaSendTest, LyricsTaskUpTo8000WithTheLyricsNeverWithFiles) {
  AppState& s = ready();
  pick(s, "audio.song", false);
  ASSERT_TRUE(studio->songWriting());
  const QString lyrics(1000, QChar(u'а'));
  const QString glue = QStringLiteral("\n\nТекущий текст для редактирования:\n");
  // The chat's model writes the words until another author is chosen.
  ASSERT_TRUE(s.composerModel);
  EXPECT_EQ(jsonString(studio->profile(), "text_model"), s.composerModel);
  studio->setValue(QStringLiteral("text_model"), "poet");
  studio->setValue(QStringLiteral("lyrics"), jsonValue(lyrics));
  s.composerAttachments = Json::array({picture()});
  const QString task(8000 - lyrics.size() - glue.size(), QChar(u'з'));
  field()->setValue(task);
  runTask(ChatStatePeer::_send(*screen));
  auto bodies = media->bodies(FakeMedia::kLyrics);
  ASSERT_EQ(bodies.size(), 1u) << s.notice.toStdString();
  EXPECT_EQ(keysOf(bodies[0]), (std::vector<std::string>{"id", "text", "model"}));
  EXPECT_EQ(QString::fromStdString(bodies[0]["text"].get<std::string>()), task + glue + lyrics);
  EXPECT_EQ(bodies[0]["model"], "poet");
  // The song's draft held the task: it is emptied; the picture stays for later.
  EXPECT_TRUE(eventually([&] { return field()->toPlainText().isEmpty(); }));
  EXPECT_EQ(s.composerAttachments.size(), 1u);

  field()->setValue(task + QStringLiteral("я"));
  runTask(ChatStatePeer::_send(*screen));
  EXPECT_EQ(s.notice, "Задание вместе со словами — до 8000 знаков");
  EXPECT_EQ(media->bodies(FakeMedia::kLyrics).size(), 1u);

  studio->setValue(QStringLiteral("text_model"), Json());
  runTask(ChatStatePeer::_send(*screen));
  EXPECT_EQ(s.notice, "Выберите автора слов и напишите задание в поле чата");
}

TEST_F(MediaSendTest, ASongsPlateOpensTheSongEditorWhoseWordsReachTheStudio) {
  AppState& s = ready();
  pick(s, "audio.song", false);
  screen->build();
  vtest::spin(0ms);
  // The song's studio bar carries the editor's chip.
  auto* open = plate()->findChild<StudioMiniChip*>(QStringLiteral("song-editor-open"));
  ASSERT_TRUE(open && open->isVisible());
  EXPECT_EQ(open->chip().label, "Слова песни");
  QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
  vtest::spin(0ms);
  AppModalHost* sheet = uitest::openModal(window);
  ASSERT_TRUE(sheet);
  auto* lyrics = sheet->findChild<AppTextField*>(QStringLiteral("song-lyrics"));
  ASSERT_TRUE(lyrics);
  lyrics->setText(QStringLiteral("Куплет"));
  EXPECT_EQ(studio->lyrics(), "Куплет");
  auto* go = sheet->findChild<AppButton*>(QStringLiteral("song-to-render"));
  QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
  ASSERT_TRUE(eventually([&] { return uitest::openModal(window) == nullptr; }));
  EXPECT_FALSE(studio->songWriting());
  screen->build();
  vtest::spin(0ms);
  open = plate()->findChild<StudioMiniChip*>(QStringLiteral("song-editor-open"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->chip().label, "Слова песни ✓");
}

TEST_F(MediaSendTest, ImprovingAnEmptySongFieldImprovesTheLyricsAndUndoRestoresThem) {
  AppState& s = ready();
  pick(s, "audio.song", false);
  studio->setValue(QStringLiteral("lyrics"), "Первый куплет");
  runTask(ChatStatePeer::_enhanceMediaPrompt(*screen));
  const auto bodies = media->bodies(FakeMedia::kEnhance);
  ASSERT_EQ(bodies.size(), 1u) << s.notice.toStdString();
  EXPECT_EQ(bodies[0]["text"], "Первый куплет");
  EXPECT_EQ(bodies[0]["lyrics"], "Первый куплет");
  EXPECT_TRUE(studio->lyrics().contains(QStringLiteral("Припев")));
  EXPECT_EQ(jsonMemberText(studio->profile(), "stage"), "render");
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_EQ(s.notice, "Добавлен припев и стиль · слова песни, стиль");
  ASSERT_TRUE(studio->canUndoEngineeredPrompt());
  ChatStatePeer::_undoMediaPrompt(*screen);
  EXPECT_EQ(studio->lyrics(), "Первый куплет");
  EXPECT_EQ(jsonMemberText(studio->profile(), "stage"), "lyrics");
  EXPECT_EQ(s.notice, "Возвращён исходный текст");
  EXPECT_FALSE(studio->canUndoEngineeredPrompt());
}

TEST_F(MediaSendTest, ImprovedPromptReplacesTheTextAndUndoBringsItBack) {
  AppState& s = ready();
  pick(s, "image.create", false);
  field()->setValue(QStringLiteral("Кот в шляпе"));
  runTask(ChatStatePeer::_enhanceMediaPrompt(*screen));
  EXPECT_EQ(field()->toPlainText(), "Кот в шляпе, мягкий свет, высокая детализация");
  EXPECT_EQ(field()->textCursor().position(), field()->toPlainText().size());
  EXPECT_EQ(s.notice, "Уточнены свет и детали · 3:2, Фото");
  EXPECT_EQ(jsonMemberText(studio->options(), "style_preset"), "photo");
  screen->build();
  vtest::spin(0ms);
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/media_plate_improved.png"));
  ChatStatePeer::_undoMediaPrompt(*screen);
  EXPECT_EQ(field()->toPlainText(), "Кот в шляпе");
  EXPECT_EQ(s.notice, "Возвращён исходный текст");
  EXPECT_EQ(studio->draft(), "Кот в шляпе");
  EXPECT_FALSE(studio->options().contains("style_preset"));
}

TEST_F(MediaSendTest, ImprovementAnsweredAfterTheTextChangedLeavesTheEdit) {
  AppState& s = ready();
  pick(s, "image.create", false);
  field()->setValue(QStringLiteral("Кот"));
  media->holdNext(FakeMedia::kEnhance);
  bool done = false;
  detach(ChatStatePeer::_enhanceMediaPrompt(*screen), &done);
  ASSERT_TRUE(eventually([&] { return media->held(FakeMedia::kEnhance) == 1; }));
  field()->setValue(QStringLiteral("Собака"));
  media->release(FakeMedia::kEnhance);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(field()->toPlainText(), "Собака");
  EXPECT_EQ(s.notice, "Промпт готов, но текст уже изменён — нажмите «Промпт» ещё раз");
  EXPECT_FALSE(studio->canUndoEngineeredPrompt());

  // A server failure is shown as it is.
  media->failRoute(FakeMedia::kEnhance, 500, "failed", 1);
  runTask(ChatStatePeer::_enhanceMediaPrompt(*screen));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(field()->toPlainText(), "Собака");
}

TEST_F(MediaSendTest, FailedDialogSendGivesTheTextBackOnlyToItsOwnChat) {
  AppState& s = ready();
  pick(s, "image.create", true);
  media->failRoute(FakeMedia::kPhotoChat, 500);
  field()->setValue(QStringLiteral("Обсудим фото"));
  runTask(ChatStatePeer::_send(*screen));
  EXPECT_EQ(field()->toPlainText(), "Обсудим фото");
  EXPECT_TRUE(s.noticeBad);

  // Shown elsewhere by the time it fails: that chat's composer is untouched
  // and the text waits in its own chat.
  media->holdNextBefore(FakeMedia::kPhotoChat);
  bool done = false;
  detach(ChatStatePeer::_send(*screen), &done);
  ASSERT_TRUE(eventually([&] { return media->held(FakeMedia::kPhotoChat) == 1; }));
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  open(s, "c2");
  field()->setValue(QStringLiteral("своё"));
  media->release(FakeMedia::kPhotoChat);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(field()->toPlainText(), "своё");
  open(s, "c1");
  EXPECT_TRUE(studio->isPhotoDialog());
  EXPECT_EQ(field()->toPlainText(), "Обсудим фото");
}

TEST_F(MediaSendTest, EveryMediaJobGoesWithAnIdOfItsOwnAndEmptiesTheField) {
  AppState& s = ready();
  pick(s, "image.create", false);
  for (const char* text : {"Кот", "Кот в шляпе"}) {
    field()->setValue(QString::fromUtf8(text));
    runTask(ChatStatePeer::_send(*screen));
    EXPECT_TRUE(field()->toPlainText().isEmpty()) << s.notice.toStdString();
  }
  const auto bodies = media->bodies(FakeMedia::kSubmit);
  ASSERT_EQ(bodies.size(), 2u) << s.notice.toStdString();
  EXPECT_EQ(bodies[0]["text"], "Кот");
  EXPECT_EQ(bodies[0]["mode"], "image.create");
  EXPECT_FALSE(bodies[0]["id"].get<std::string>().empty());
  EXPECT_NE(bodies[0]["id"], bodies[1]["id"]);
  EXPECT_FALSE(bodies[0]["quote_fingerprint"].get<std::string>().empty());
  EXPECT_FALSE(studio->uncertainIn(QStringLiteral("c1")));
}

TEST_F(MediaSendTest, PlateShowsTheModeItsPickerAndLeadsBackToTheChat) {
  AppState& s = ready();
  screen->build();
  EXPECT_FALSE(plate()->isVisible());
  pick(s, "image.create", false);
  field()->setValue(QStringLiteral("Кот в шляпе"));
  screen->build();
  vtest::spin(0ms);
  ASSERT_TRUE(plate()->isVisible());
  auto* title = bar()->findChild<KitLabel*>(QStringLiteral("photo-task-title"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "Создать изображение");
  // The model pill names the task's recommended model; the mode and model picker picks another.
  auto* model = bar()->findChild<StudioModelPill*>(QStringLiteral("media-plate-model"));
  ASSERT_TRUE(model);
  auto modelText = [&] { return model->label(); };
  EXPECT_TRUE(modelText().contains("GPT Image")) << modelText().toStdString();
  QTest::mouseClick(model, Qt::LeftButton, {}, model->rect().center());
  vtest::spin(0ms);
  AppModalHost* sheet = uitest::openModal(window);
  ASSERT_TRUE(sheet);
  auto* row = sheet->findChild<QWidget*>(QStringLiteral("media-model-flux:schnell"));
  ASSERT_TRUE(row);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  vtest::spin(0ms);
  EXPECT_EQ(studio->model(), "flux:schnell");
  ASSERT_TRUE(eventually([&] { return uitest::openModal(window) == nullptr; })) << "a model choice closes it";
  screen->build();
  vtest::spin(0ms);
  EXPECT_EQ(modelText(), "FLUX Schnell");
  auto* why = bar()->findChild<KitLabel*>(QStringLiteral("media-plate-why"));
  ASSERT_TRUE(why);
  EXPECT_FALSE(why->isVisible()) << "a job of the task can go";
  auto* attach = bar()->findChild<StudioMiniChip*>(QStringLiteral("photo-attach"));
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->chip().label, "+ Фото");
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/media_plate.png"));
  // A narrow window still holds the whole plate.
  window.resize(380, 800);
  vtest::spin(0ms);
  screen->build();
  vtest::spin(0ms);
  EXPECT_LE(plate()->minimumSizeHint().width(), plate()->width());
  EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/media_plate_narrow.png"));
  window.resize(1200, 800);
  vtest::spin(0ms);

  // The studio's picker: one group of the kind; a failure is told.
  QString label;
  QStringList patterns;
  screen->studioFilesHook = [&](QString l, QStringList p) -> QCoro::Task<QStringList> {
    label = l;
    patterns = p;
    co_return QStringList();
  };
  runTask(ChatStatePeer::_attachPhotoForStudio(*screen));
  EXPECT_EQ(label, "Изображения");
  EXPECT_EQ(patterns, (QStringList{"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.heic", "*.avif"}));
  screen->studioFilesHook = [](QString, QStringList) -> QCoro::Task<QStringList> {
    throw std::runtime_error("no dialog");
    co_return QStringList();
  };
  runTask(ChatStatePeer::_attachAudioForStudio(*screen));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не получилось приложить. ")));
  EXPECT_EQ(AppStatePeer::choosingCount(s), 0);

  auto* leave = bar()->findChild<QWidget*>(QStringLiteral("media-plate-leave"));
  ASSERT_TRUE(leave);
  QTest::mouseClick(leave, Qt::LeftButton);
  vtest::spin(0ms);
  EXPECT_FALSE(studio->active());
  EXPECT_FALSE(plate()->isVisible());
  EXPECT_EQ(field()->toPlainText(), "Кот в шляпе");
}

TEST_F(MediaSendTest, TheTextModelPillOpensTheModeAndModelPickerOnItsTextTab) {
  ready();
  screen->build();
  vtest::spin(0ms);
  QWidget* pill = screen->composerView()->box()->chipRow()->modelPill();
  ASSERT_TRUE(pill && pill->isVisibleTo(screen));
  QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
  vtest::spin(0ms);
  AppModalHost* sheet = uitest::openModal(window);
  ASSERT_TRUE(sheet);
  auto* picker = sheet->findChild<WorkspacePicker*>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->shownKind(), "text");
  EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("workspace-text-models")), nullptr);
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("workspace-text")), nullptr) << "already in text mode";
  // A task of another kind from the same sheet.
  auto* tab = sheet->findChild<QWidget*>(QStringLiteral("workspace-tab-image"));
  ASSERT_TRUE(tab);
  QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
  vtest::spin(0ms);
  auto* go = sheet->findChild<QWidget*>(QStringLiteral("workspace-continue"));
  ASSERT_TRUE(go);
  QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
  ASSERT_TRUE(eventually([&] { return uitest::openModal(window) == nullptr; }));
  EXPECT_EQ(studio->activeKind(), "image");
}

TEST_F(MediaSendTest, CatalogueLoadsOnceAtATimeAndFailsOnlyBeforeAnyAnswer) {
  media->failRoute(FakeMedia::kModes, 503, "failed", 1);
  AppState& s = begin();
  int told = 0;
  const int id = studio->listen([&] { ++told; });
  studio->refresh(s);
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return !studio->loading(); }));
  EXPECT_EQ(server.requestCount("/v1/media/modes"), 1u);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(studio->catalogFailed());
  EXPECT_FALSE(studio->catalogAnswered());

  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return studio->catalogAnswered(); }));
  EXPECT_FALSE(studio->catalogFailed());
  ASSERT_TRUE(studio->catalog());
  EXPECT_EQ(studio->catalog()->tasks(QStringLiteral("video")).size(), 3u);
  const int afterAnswer = told;

  // The same answer again changes nothing; a later failure keeps the catalogue.
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return server.requestCount("/v1/media/modes") == 3; }));
  ASSERT_TRUE(eventually([&] { return !studio->loading(); }));
  media->failRoute(FakeMedia::kModes, 503, "failed", 1);
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return server.requestCount("/v1/media/modes") == 4; }));
  ASSERT_TRUE(eventually([&] { return !studio->loading(); }));
  EXPECT_EQ(told, afterAnswer);
  EXPECT_FALSE(studio->catalogFailed());
  EXPECT_TRUE(studio->catalog());

  // A malformed answer is a failed read: the last catalogue stays.
  media->setCatalogueText("{\"modes\": 5}");
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return server.requestCount("/v1/media/modes") == 5; }));
  ASSERT_TRUE(eventually([&] { return !studio->loading(); }));
  EXPECT_TRUE(studio->catalog());
  EXPECT_TRUE(studio->catalogAnswered());
  EXPECT_FALSE(studio->catalogFailed());
  studio->unlisten(id);
}

}  // namespace

namespace {

TEST_F(MediaSendTest, ANewChatAsksForItsImprovementOutsideAnyChat) {
  AppState& s = begin();
  show(s, studioHooks());
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return studio->catalogAnswered(); }));
  pick(s, "video.text", false);
  field()->setValue(QStringLiteral("Закат над морем"));
  runTask(ChatStatePeer::_enhanceMediaPrompt(*screen));
  ASSERT_EQ(media->bodies(FakeMedia::kEnhanceNew).size(), 1u) << s.notice.toStdString();
  EXPECT_EQ(media->bodies(FakeMedia::kEnhanceNew)[0]["mode"], "video.text");
  EXPECT_TRUE(media->bodies(FakeMedia::kEnhance).empty());
  EXPECT_EQ(field()->toPlainText(), "Закат над морем, мягкий свет, высокая детализация");
}

TEST_F(MediaSendTest, ChatIdsArePathSegments) {
  AppState& s = started();
  EXPECT_ANY_THROW(runTask(MediaApi::of(s.api).post(QStringLiteral("a/b?c"), MediaApi::kPhotoChat, Json::object())));
  bool seen = false;
  for (const auto& r : server.requests())
    if (r.path == "/v1/threads/a%2Fb%3Fc/media/photo-chat") seen = true;
  EXPECT_TRUE(seen);
}

}  // namespace

namespace {

TEST_F(MediaSendTest, ADialogMessageFromANewChatKeepsTheStudioInTheCreatedChat) {
  AppState& s = begin();
  show(s, studioHooks());
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return studio->catalogAnswered(); }));
  pick(s, "image.create", true);
  field()->setValue(QStringLiteral("Нарисуем маяк?"));
  runTask(ChatStatePeer::_send(*screen));
  ASSERT_EQ(media->bodies(FakeMedia::kPhotoChat).size(), 1u) << s.notice.toStdString();
  ASSERT_EQ(sending->created().size(), 1u);
  const QString made = QString::fromStdString(sending->created()[0]);
  EXPECT_EQ(media->chatsOf(FakeMedia::kPhotoChat)[0], made.toStdString());
  vtest::spin(0ms);
  EXPECT_EQ(ChatStatePeer::_draftKey(*screen), made);
  EXPECT_EQ(studio->boundKey(), made);
  EXPECT_TRUE(studio->isPhotoDialog());
  EXPECT_TRUE(ChatStatePeer::_mediaOn(*screen));
  EXPECT_TRUE(field()->toPlainText().isEmpty());
  EXPECT_TRUE(studio->draft().isEmpty());
}

}  // namespace

// The typed prompt stays whole in view under the plate, also once the quote
// adds the price line and the plate grows.
TEST_F(MediaSendTest, ThePromptLineStaysWholeUnderThePlateAsItGrows) {
  constexpr qint64 kNowMs = 1'800'000'000'000;
  core::ManualClock clock(kNowMs);
  media->setNow(kNowMs / 1000.0);
  AppState& s = started();
  studio = std::make_shared<MediaComposer>(s.api, clock);
  show(s, studioHooks());
  open(s, "c1");
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return studio->catalogAnswered(); }));
  pick(s, "image.create", false);
  studio->setModel(QStringLiteral("imagen:4"));
  field()->setValue(QStringLiteral("Маяк в тумане над морем"));
  screen->build();
  auto* scroll = screen->composerView()->box()->findChild<QScrollArea*>(QStringLiteral("composer-scroll"));
  ASSERT_TRUE(scroll);
  auto whole = [&] {
    uitest::settle();
    const QRect inView(field()->mapTo(scroll->viewport(), QPoint(0, 0)), field()->size());
    return scroll->viewport()->rect().contains(inView) && field()->height() >= field()->minimumHeight();
  };
  EXPECT_TRUE(whole()) << "field at " << field()->mapTo(scroll->viewport(), QPoint(0, 0)).y() << " of "
                       << scroll->viewport()->height();
  clock.advance(MediaComposer::kQuoteDelayMs);
  auto* price = bar()->findChild<KitLabel*>(QStringLiteral("media-plate-price"));
  ASSERT_TRUE(eventually([&] { return price && price->isVisibleTo(plate()) && price->text().startsWith(u'≈'); }));
  EXPECT_TRUE(whole()) << "field at " << field()->mapTo(scroll->viewport(), QPoint(0, 0)).y() << " of "
                       << scroll->viewport()->height();
  EXPECT_TRUE(screen->composerView()->grab().save(uitest::artifactDir() + "/media_plate_prompt.png"));
  studio->dispose();
}

// The plate's price line follows the quote asked after the last change; the
// reason not to send and the way out of an unknown send show under it.
TEST_F(MediaSendTest, ThePlateShowsThePriceAndWhyTheJobCannotGo) {
  constexpr qint64 kNowMs = 1'800'000'000'000;
  core::ManualClock clock(kNowMs);
  media->setNow(kNowMs / 1000.0);
  AppState& s = started();
  studio = std::make_shared<MediaComposer>(s.api, clock);
  show(s, studioHooks());
  open(s, "c1");
  studio->refresh(s);
  ASSERT_TRUE(eventually([&] { return studio->catalogAnswered(); }));
  pick(s, "image.create", false);
  auto label = [this](const char* name) {
    auto* l = bar()->findChild<KitLabel*>(QLatin1String(name));
    return l && l->isVisibleTo(plate()) ? l->text() : QString();
  };
  studio->setModel(QStringLiteral("flux:schnell"));
  studio->setOption(QStringLiteral("n"), 2);
  field()->setValue(QStringLiteral("Маяк в тумане"));
  screen->build();
  EXPECT_EQ(label("media-plate-price"), "Точный расчёт перед отправкой");
  clock.advance(MediaComposer::kQuoteDelayMs);
  ASSERT_TRUE(eventually([&] { screen->build(); return label("media-plate-price") == "≈$0,04 за всё задание"; }))
      << label("media-plate-price").toStdString();
  EXPECT_EQ(media->bodies(FakeMedia::kQuote).back()["text"], "Маяк в тумане");

  pick(s, "image.edit", false);
  screen->build();
  EXPECT_EQ(label("media-plate-why"), "Приложите фото");

  studio->armSubmission(QStringLiteral("c1"), Json{{"id", "sub-1"}});
  screen->build();
  EXPECT_EQ(label("media-plate-why"), "Сначала проверьте предыдущую отправку — повтор может списать деньги дважды");
  auto* recover = bar()->findChild<AppButton*>(QStringLiteral("media-plate-recover"));
  ASSERT_TRUE(recover && recover->isVisibleTo(plate()));
  QTest::mouseClick(recover, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] {
    screen->build();
    return label("media-quote-error") == "Подтверждения ещё нет. Новая генерация не запускалась; проверьте позже";
  }));
  EXPECT_TRUE(studio->uncertain());
  studio->dispose();
}

// The studio's bar is walked with Tab like the rest of the composer: Shift+Tab
// from the field goes back through its chips, the model, the mode toggle and
// its close button; Esc leaves the studio as the close button does.
TEST_F(MediaSendTest, TheStudioIsWorkedAndLeftFromTheKeyboard) {
  AppState& s = ready();
  pick(s, "image.create", false);
  field()->setValue(QStringLiteral("Кот в шляпе"));
  screen->build();
  vtest::spin(0ms);
  ASSERT_TRUE(plate()->isVisible());
  field()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(field()->hasFocus());
  QStringList back;
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QWidget* now = QApplication::focusWidget();
    if (!now || !plate()->isAncestorOf(now)) break;
    back.prepend(now->objectName());
    if (back.first() == "photo-attach") {
      vtest::spin(0ms);
      QDir().mkpath(uitest::artifactDir());
      QWidget* view = screen->composerView();
      view->repaint();
      QGuiApplication::primaryScreen()
          ->grabWindow(window.winId(), view->mapTo(&window, QPoint()).x(), view->mapTo(&window, QPoint()).y(),
                       view->width(), view->height())
          .save(uitest::artifactDir() + "/studio_chip_focus.png");
    }
  }
  for (const char* stop : {"photo-mode-direct", "photo-mode-dialog", "media-plate-model", "media-plate-sheet",
                           "media-plate-leave", "photo-attach"})
    EXPECT_TRUE(back.contains(QLatin1String(stop))) << stop << " in " << back.join(' ').toStdString();
  ASSERT_FALSE(back.isEmpty());
  EXPECT_EQ(back.first(), "photo-mode-direct") << "read from the top";
  // Grown as its parts came, the bar has the room of all of them: the top row clear of the chips.
  uitest::settle();
  QWidget* top = bar()->findChild<StudioTopRow*>();
  QWidget* chips = bar()->findChild<StudioChipRow*>();
  ASSERT_TRUE(top && chips);
  EXPECT_GE(bar()->height(), bar()->heightForWidth(bar()->width()));
  EXPECT_GE(top->height(), top->heightForWidth(top->width()));
  EXPECT_LE(top->geometry().bottom(), chips->geometry().top());
  // Tab walks forward through them to the field.
  auto* first = bar()->findChild<QWidget*>(QStringLiteral("photo-mode-direct"));
  first->setFocus(Qt::TabFocusReason);
  QStringList forward;
  for (int i = 0; i < 40 && !field()->hasFocus(); ++i) {
    forward << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(forward, back);

  // Esc from a chip leaves the studio; the field keeps the text and takes the focus.
  auto* chip = bar()->findChild<QWidget*>(QStringLiteral("photo-attach"));
  chip->setFocus(Qt::TabFocusReason);
  QTest::keyClick(chip, Qt::Key_Escape);
  vtest::spin(0ms);
  EXPECT_FALSE(studio->active());
  EXPECT_FALSE(plate()->isVisible());
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(field()->toPlainText(), "Кот в шляпе");
  // Opened again, Esc from the field leaves it too.
  pick(s, "image.create", false);
  screen->build();
  field()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(field(), Qt::Key_Escape);
  vtest::spin(0ms);
  EXPECT_FALSE(studio->active());
}

// Opened from the "+" popover, the studio puts the focus in its field, inside the box named for
// the studio: a reader says where the user is and what has the focus. Left, it says so once.
TEST_F(MediaSendTest, AReaderHearsTheStudioOpenWhereTheFocusLandsAndHearsItClose) {
  AppState& s = ready();
  field()->setFocus(Qt::TabFocusReason);
  QWidget* box = screen->composerView()->box();
  QAccessibleInterface* boxNode = QAccessible::queryAccessibleInterface(box);
  QAccessibleInterface* fieldNode = QAccessible::queryAccessibleInterface(field());
  const auto nameOf = [&] { return boxNode->text(QAccessible::Name); };
  EXPECT_EQ(nameOf(), "") << "a layout group to a reader in text mode";
  uitest::AccessibleEvents events;
  bool done = false;
  PlusPopover* popover = openPlus(&done);
  ASSERT_TRUE(popover);
  const auto press = [&](const char* key) {
    auto* row = popover->findChild<QWidget*>(QLatin1String(key));
    ASSERT_TRUE(row) << key;
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Space);
    uitest::settle();
  };
  press("plus-media-image");
  press("plus-media-image.create");
  ASSERT_TRUE(eventually([&] { return done; }));
  ASSERT_TRUE(studio->active());
  EXPECT_EQ(QApplication::focusWidget(), field());
  EXPECT_EQ(boxNode->role(), QAccessible::Grouping);
  EXPECT_EQ(nameOf(), "Студия: Создать изображение");
  bool inBox = false;
  for (QAccessibleInterface* up = fieldNode->parent(); up && !inBox; up = up->parent()) inBox = up == boxNode;
  EXPECT_TRUE(inBox) << "the reader finds the studio among the field's ancestors";
  // Named before the focus is told, so the reader reads the name it has then.
  int named = -1, focused = -1;
  for (size_t i = 0; i < events.seen.size(); ++i) {
    if (events.seen[i].type == QAccessible::NameChanged && events.seen[i].node == boxNode && named < 0) named = int(i);
    if (events.seen[i].type == QAccessible::Focus) focused = int(i);
  }
  ASSERT_GE(focused, 0);
  EXPECT_EQ(events.seen[size_t(focused)].node, fieldNode) << "the field has the last word";
  EXPECT_GE(named, 0);
  EXPECT_LT(named, focused);
  EXPECT_TRUE(events.notified().isEmpty()) << "said once, as the focus came";

  // The mode toggle is one choice of two; a dialog names the studio too.
  const auto checkedMode = [&] {
    QStringList out;
    for (const char* key : {"photo-mode-direct", "photo-mode-dialog"}) {
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(bar()->findChild<QWidget*>(QLatin1String(key)));
      EXPECT_EQ(node->role(), QAccessible::RadioButton) << key;
      if (node->state().checked) out << QLatin1String(key);
    }
    return out;
  };
  EXPECT_EQ(checkedMode(), QStringList{"photo-mode-direct"});
  pick(s, "image.create", true);
  screen->build();
  EXPECT_EQ(nameOf(), "Студия: Создать изображение, диалог");
  EXPECT_EQ(checkedMode(), QStringList{"photo-mode-dialog"});

  // Another chat's box without the studio says nothing of closing; Esc in the field does.
  open(s, "c2");
  EXPECT_EQ(nameOf(), "");
  open(s, "c1");
  EXPECT_EQ(nameOf(), "Студия: Создать изображение, диалог");
  field()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(field(), Qt::Key_Escape);
  vtest::spin(0ms);
  EXPECT_FALSE(studio->active());
  EXPECT_TRUE(field()->hasFocus());
  EXPECT_EQ(nameOf(), "");
  EXPECT_EQ(events.notified(), QStringList{QStringLiteral("Студия закрыта")});
}

// «Чат» in the "+" popover leads back from the studio to the chat's text.
TEST_F(MediaSendTest, ChatInThePlusPopoverLeavesTheStudio) {
  AppState& s = ready();
  pick(s, "image.create", false);
  screen->build();
  ASSERT_TRUE(studio->active());
  bool done = false;
  PlusPopover* popover = openPlus(&done);
  ASSERT_TRUE(popover);
  auto* mode = popover->findChild<AppSegmented*>(QStringLiteral("plus-mode"));
  ASSERT_TRUE(mode);
  Pressable* chat = mode->segmentButtons().at(1);
  chat->setFocus(Qt::TabFocusReason);
  QTest::keyClick(chat, Qt::Key_Space);
  ASSERT_TRUE(eventually([&] { return done; }));
  screen->build();
  EXPECT_FALSE(studio->active());
  EXPECT_FALSE(plate()->isVisible());
  EXPECT_TRUE(field()->hasFocus());
}
