#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <limits>

#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/audio_studio_bar.h"
#include "media_studio/media_plate.h"
#include "media_studio/media_sheet.h"
#include "media_studio/photo_studio_bar.h"
#include "media_studio/studio_bar_parts.h"
#include "media_studio/video_studio_bar.h"
#include "state/app_state_test_fixture.h"
#include "state/sending_face.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeMedia;
using vtest::runTask;

MediaModel modelWith(Json caps, Json extra = Json::object()) {
  Json j{{"id", "m"}, {"title", "M"}, {"capabilities", std::move(caps)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return MediaModel::fromJson(j);
}

std::optional<StudioChip> chipOf(const std::vector<StudioChip>& chips, const char* key) {
  for (const StudioChip& c : chips)
    if (c.key == QLatin1String(key)) return c;
  return std::nullopt;
}

QStringList keysOf(const std::vector<StudioChip>& chips) {
  QStringList out;
  for (const StudioChip& c : chips) out << c.key;
  return out;
}

// ---- The chip tables ----------------------------------------------------------------------

TEST(StudioStep, WrapsAndStartsOverOutsideTheList) {
  const Json list{1, 2, 4};
  EXPECT_EQ(studioStep(list, 1), Json(2));
  EXPECT_EQ(studioStep(list, 4), Json(1));
  EXPECT_EQ(studioStep(list, 3), Json(1));
  EXPECT_EQ(studioStep(list, 2.0), Json(4));
  EXPECT_EQ(studioStep(Json{"720p", "1080p"}, "1080p"), Json("720p"));
  EXPECT_TRUE(studioStep(Json::array(), 1).is_null());
  EXPECT_TRUE(studioNarrow(459, 1.0, 460, 1.25));
  EXPECT_FALSE(studioNarrow(460, 1.25, 460, 1.25));
  EXPECT_TRUE(studioNarrow(900, 1.26, 460, 1.25));
}

TEST(PhotoBarChips, VariantsResolutionsAndTheirSteps) {
  struct Case {
    const char* name;
    std::optional<MediaModel> chosen;
    Json options;
    QString resolution;
    const char* variants;  // the chip's label, or "" when hidden
    bool variantsActive;
    Json variantsNext;
    const char* res;  // the chip's label, or "" when hidden
    bool resActive;
    Json resNext;
  };
  const Json two{{"res", {"1K", "2K"}}, {"nmax", 3}};
  const Case cases[] = {
      {"no model: 1, 2 and 4", std::nullopt, Json::object(), "", "×1", false, 2, "", false, nullptr},
      {"no nmax: one variant only", modelWith(Json::object()), Json::object(), "", "", false, nullptr, "", false,
       nullptr},
      {"nmax 3 gives 1 and 2", modelWith(two), {{"n", 2}}, "", "×2", true, 1, "1K", false, "2K"},
      {"stored n of 3 steps to 1", modelWith({{"nmax", 4}}), {{"n", 3}}, "", "×3", true, 1, "", false, nullptr},
      {"one resolution: no chip", modelWith({{"res", {"1K"}}, {"nmax", 4}}), Json::object(), "", "×1", false, 2, "",
       false, nullptr},
      {"a resolution the model lacks", modelWith(two), {{"resolution", "4K"}}, "4K", "×1", false, 2, "4K", true,
       "1K"},
      {"the second resolution is set", modelWith(two), {{"resolution", "2K"}}, "2K", "×1", false, 2, "2K", true,
       "1K"},
  };
  for (const Case& c : cases) {
    PhotoBarFacts f;
    f.chosen = c.chosen;
    f.options = c.options;
    f.shown = c.options;
    f.resolution = c.resolution;
    const auto chips = photoBarChips(f);
    const std::optional<StudioChip> v = chipOf(chips, "photo-variants-chip");
    const std::optional<StudioChip> r = chipOf(chips, "photo-res-chip");
    if (*c.variants) {
      ASSERT_TRUE(v) << c.name;
      EXPECT_EQ(v->label, QString::fromUtf8(c.variants)) << c.name;
      EXPECT_EQ(studioChipName(*v), QStringLiteral("Вариантов: ") + QString::fromUtf8(c.variants)) << c.name;
      EXPECT_EQ(v->active, c.variantsActive) << c.name;
      EXPECT_EQ(v->next, c.variantsNext) << c.name;
    } else {
      EXPECT_FALSE(v) << c.name;
    }
    if (*c.res) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->label, c.res) << c.name;
      EXPECT_EQ(studioChipName(*r), QStringLiteral("Разрешение: ") + QString::fromUtf8(c.res)) << c.name;
      EXPECT_EQ(r->active, c.resActive) << c.name;
      EXPECT_EQ(r->next, c.resNext) << c.name;
    } else {
      EXPECT_FALSE(r) << c.name;
    }
  }
}

// A chip showing only its value is read with what it sets; one whose label says
// it already, or that has no value, is read as its label.
TEST(StudioChipNames, AValueIsReadWithWhatItSets) {
  const struct {
    const char *label, *what, *read;
  } cases[] = {{"1:1", "Формат", "Формат: 1:1"},
               {"Формат", "Формат", "Формат"},
               {"Язык: Авто", "Язык", "Язык: Авто"},
               {"+ Фото", "", "+ Фото"}};
  for (const auto& c : cases) {
    StudioChip chip;
    chip.key = QStringLiteral("chip");
    chip.label = QString::fromUtf8(c.label);
    chip.what = QString::fromUtf8(c.what);
    EXPECT_EQ(studioChipName(chip), QString::fromUtf8(c.read)) << c.label;
    StudioMiniChip shown(StudioLook::photo);
    shown.set(chip, [] {});
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&shown);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8(c.read)) << c.label;
  }
}

TEST(PhotoBarChips, QuoteValuesDialogModeAndThePromptChip) {
  PhotoBarFacts f;
  // The quote's effective values stand; the own options fill what it lacks.
  f.shown = {{"aspect", "16:9"}};
  f.options = {{"aspect", "1:1"}, {"n", 2}};
  auto chips = photoBarChips(f);
  EXPECT_EQ(chipOf(chips, "photo-aspect-chip")->label, "16:9");
  EXPECT_TRUE(chipOf(chips, "photo-aspect-chip")->active);
  EXPECT_EQ(chipOf(chips, "photo-variants-chip")->label, "×2");
  EXPECT_EQ(keysOf(chips), QStringList({"photo-attach", "photo-paste", "photo-aspect-chip", "photo-variants-chip",
                                        "photo-preset-chip", "photo-context-chip", "photo-enhance-prompt"}));
  // "auto" reads "Формат"; blank input disables the prompt chip.
  f.shown = f.options = {{"aspect", "auto"}};
  chips = photoBarChips(f);
  EXPECT_EQ(chipOf(chips, "photo-aspect-chip")->label, "Формат");
  EXPECT_FALSE(chipOf(chips, "photo-aspect-chip")->active);
  EXPECT_FALSE(chipOf(chips, "photo-enhance-prompt")->enabled);
  f.hasText = true;
  EXPECT_TRUE(chipOf(photoBarChips(f), "photo-enhance-prompt")->enabled);
  f.improving = true;
  const std::optional<StudioChip> p = chipOf(photoBarChips(f), "photo-enhance-prompt");
  EXPECT_EQ(p->label, "Собираю…");
  EXPECT_EQ(p->icon, "loader");
  EXPECT_FALSE(p->enabled);
  // Style and transparency.
  f.stylePreset = QStringLiteral("3d");
  f.chosen = modelWith({{"transparent", true}});
  f.transparent = true;
  chips = photoBarChips(f);
  EXPECT_EQ(chipOf(chips, "photo-preset-chip")->label, "3D / Хром");
  EXPECT_EQ(chipOf(chips, "photo-preset-chip")->icon, "blocks");
  EXPECT_TRUE(chipOf(chips, "photo-transparent-chip")->active);
  EXPECT_EQ(chipOf(chips, "photo-transparent-chip")->next, Json(false));
  // Dialog mode has neither the context nor the prompt chip.
  f.dialog = true;
  chips = photoBarChips(f);
  EXPECT_FALSE(chipOf(chips, "photo-context-chip"));
  EXPECT_FALSE(chipOf(chips, "photo-enhance-prompt"));
}

TEST(PhotoBarChips, BadgeAndAspectChoices) {
  auto facts = [](std::optional<MediaModel> m, Json options = Json::object()) {
    PhotoBarFacts f;
    f.chosen = std::move(m);
    f.options = f.shown = std::move(options);
    return f;
  };
  EXPECT_EQ(photoBadge(facts(std::nullopt), std::nullopt).text, "");
  const auto sub = modelWith({}, {{"billing_kind", "subscription"}, {"estimate_usd", 0.3}});
  EXPECT_EQ(photoBadge(facts(sub, {{"n", 4}}), std::nullopt).text, "Подписка");
  EXPECT_TRUE(photoBadge(facts(sub), std::nullopt).tinted);
  const auto paid = modelWith({}, {{"estimate_usd", 0.3}});
  EXPECT_FALSE(photoBadge(facts(paid), std::nullopt).tinted);
  // The price follows the count and says what it buys, quoted or not.
  MediaQuote quote;
  quote.quoteFingerprint = QStringLiteral("q1");
  quote.expiresAtMs = std::numeric_limits<qint64>::max() / 2;
  quote.estimateUsd = 2.5;
  const struct {
    Json options;
    std::optional<MediaQuote> quote;
    const char* badge;
  } rows[] = {
      {Json::object(), std::nullopt, "≈$0,30 за картинку"},
      {{{"n", 2}}, std::nullopt, "≈$0,60 за 2 картинки"},
      {{{"n", 4}}, std::nullopt, "≈$1,20 за 4 картинки"},
      {{{"n", 4}}, quote, "≈$2,50 за 4 картинки"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(photoBadge(facts(paid, row.options), row.quote).text, QString::fromUtf8(row.badge)) << row.badge;
  EXPECT_EQ(photoAspectChoices(std::nullopt),
            QStringList({"auto", "1:1", "4:3", "3:4", "16:9", "9:16", "3:2", "2:3"}));
  Json many = Json::array();
  for (int i = 1; i <= 12; ++i) many.push_back(std::to_string(i) + ":1");
  const QStringList listed = photoAspectChoices(modelWith({{"aspects", many}}));
  EXPECT_EQ(listed.size(), 11);
  EXPECT_EQ(listed.last(), "10:1");
}

TEST(VideoBarChips, DurationsSoundAndFrames) {
  MediaMode text = MediaMode::fromJson(
      {{"id", "video.text"}, {"kind", "video"}, {"icon", "film"}, {"options", {{"duration", {5, 10}}, {"sound", true}}}});
  auto facts = [&](std::optional<MediaModel> m, Json options = Json::object()) {
    VideoBarFacts f;
    f.mode = text;
    f.chosen = std::move(m);
    f.options = f.shown = std::move(options);
    return f;
  };
  // No duration set: the first is shown, not highlighted, and the first tap sets it.
  auto chips = videoBarChips(facts(modelWith({{"dur", {4, 8}}})));
  const std::optional<StudioChip> d = chipOf(chips, "video-duration-chip");
  EXPECT_EQ(d->label, "4 с");
  EXPECT_FALSE(d->active);
  EXPECT_EQ(d->next, Json(4));
  EXPECT_FALSE(d->sheet);
  // Five durations open the sheet; one stays on itself; none take the mode's.
  EXPECT_TRUE(chipOf(videoBarChips(facts(modelWith({{"dur", {4, 5, 6, 8, 10}}}))), "video-duration-chip")->sheet);
  EXPECT_EQ(chipOf(videoBarChips(facts(modelWith({{"dur", {6}}}), {{"duration", 6}})), "video-duration-chip")->next,
            Json(6));
  EXPECT_EQ(videoDurationChoices(facts(modelWith({}))), std::vector<int>({5, 10}));
  VideoBarFacts bare = facts(modelWith({}));
  bare.mode = MediaMode::fromJson({{"id", "video.text"}, {"kind", "video"}});
  EXPECT_FALSE(chipOf(videoBarChips(bare), "video-duration-chip"));

  struct Sound {
    const char* name;
    Json caps;
    const char* label;  // "" hidden
    bool active, enabled;
  };
  const Sound sounds[] = {
      {"always makes sound", {{"always_audio", true}}, "Звук авто", true, false},
      {"audio false hides it", {{"audio", false}}, "", false, false},
      {"no audio key: the mode's flag", Json::object(), "Без звука", false, true},
      {"supports audio", {{"audio", true}}, "Без звука", false, true},
  };
  for (const Sound& s : sounds) {
    const std::optional<StudioChip> c = chipOf(videoBarChips(facts(modelWith(s.caps))), "video-sound-chip");
    if (!*s.label) {
      EXPECT_FALSE(c) << s.name;
      continue;
    }
    ASSERT_TRUE(c) << s.name;
    EXPECT_EQ(c->label, QString::fromUtf8(s.label)) << s.name;
    EXPECT_EQ(c->active, s.active) << s.name;
    EXPECT_EQ(c->enabled, s.enabled) << s.name;
  }
  EXPECT_EQ(chipOf(videoBarChips(facts(modelWith({{"audio", true}}), {{"sound", true}})), "video-sound-chip")->label,
            "Со звуком");

  // Start and end frames: one source alone is not enough.
  VideoBarFacts f = facts(modelWith({{"has_last_frame", true}}));
  f.sources = 1;
  EXPECT_FALSE(chipOf(videoBarChips(f), "video-endframe-chip"));
  f.hasImage = true;
  EXPECT_FALSE(chipOf(videoBarChips(f), "video-endframe-chip")->active);
  f.hasImage = false;
  f.sources = 2;
  EXPECT_TRUE(chipOf(videoBarChips(f), "video-endframe-chip")->active);
  EXPECT_EQ(videoInputLabels(3, true), QStringList({"Старт", "Финиш", "#3"}));
  EXPECT_EQ(videoInputLabels(1, true), QStringList({"#1"}));
  EXPECT_EQ(videoInputLabels(2, false), QStringList({"#1", "#2"}));
}

TEST(VideoBarChips, TaskChipBadgeAndAspects) {
  VideoBarFacts f;
  EXPECT_FALSE(chipOf(videoBarChips(f), "video-task-chip"));
  f.mode = MediaMode::fromJson({{"id", "video.future"}, {"kind", "video"}, {"icon", "no-such-icon"}});
  const std::optional<StudioChip> task = chipOf(videoBarChips(f), "video-task-chip");
  EXPECT_EQ(task->label, "Видео");
  EXPECT_EQ(task->icon, "film");
  EXPECT_TRUE(task->active);
  EXPECT_EQ(videoShortTaskLabel("video.animate"), "Оживить");
  // The model's own estimate is not shown before a fresh quote.
  EXPECT_EQ(videoBadge(modelWith({}, {{"estimate_usd", 0.35}}), std::nullopt).text, "");
  EXPECT_EQ(videoBadge(modelWith({}, {{"estimate_usd", 0.35}}), 0.7).text, mediaEstimate(0.7));
  EXPECT_EQ(videoAspectChoices(modelWith({{"aspects", {"16:9", "auto", "16:9", "1:1"}}})),
            QStringList({"auto", "16:9", "1:1"}));
}

TEST(AudioBarChips, SpeedsVoicesAndDurations) {
  struct Speed {
    double from, to;
  };
  for (const Speed s : {Speed{1.0, 1.2}, Speed{1.2, 1.5}, Speed{1.5, 0.8}, Speed{0.8, 1.0}, Speed{2.0, 0.8}})
    EXPECT_DOUBLE_EQ(audioNextSpeed(s.from), s.to) << s.from;
  const QStringList voices{"Анна", "Мария", "Марк"};
  EXPECT_EQ(audioVoiceMatches(voices, "мар"), QStringList({"Мария", "Марк"}));
  EXPECT_EQ(audioVoiceMatches(voices, ""), voices);

  AudioBarFacts f;
  f.mode = MediaMode::fromJson({{"id", "audio.song"}, {"kind", "audio"}});
  EXPECT_EQ(audioDurationChoices(f), std::vector<int>({30, 60, 120, 180}));
  f.options = f.shown = {{"duration", 0}};
  const std::optional<StudioChip> d = chipOf(audioOptionChips(f), "audio-duration-chip");
  EXPECT_EQ(d->label, "Длительность");
  EXPECT_FALSE(d->active);
  // The mode's allowed durations win over the model's in an audio mode only when it has none.
  f.chosen = modelWith({{"dur", {15, 45}}});
  EXPECT_EQ(audioDurationChoices(f), std::vector<int>({15, 45}));
}

TEST(AudioBarChips, RowsPerTaskPresetsAndTheImproveChip) {
  auto facts = [](const char* mode, std::optional<MediaModel> m = std::nullopt) {
    AudioBarFacts f;
    f.mode = MediaMode::fromJson({{"id", mode}, {"kind", "audio"}});
    f.chosen = std::move(m);
    return f;
  };
  EXPECT_EQ(keysOf(audioOptionChips(facts("audio.song"))),
            QStringList({"song-editor-open", "audio-preset-chip", "audio-duration-chip", "audio-enhance-chip"}));
  EXPECT_EQ(keysOf(audioOptionChips(facts("audio.speech", modelWith({{"speed", true}})))),
            QStringList({"audio-voice-chip", "audio-speed-chip", "audio-preset-chip", "audio-enhance-chip"}));
  EXPECT_EQ(keysOf(audioOptionChips(facts("audio.speech", modelWith({})))),
            QStringList({"audio-voice-chip", "audio-preset-chip", "audio-enhance-chip"}));
  EXPECT_EQ(keysOf(audioOptionChips(facts("audio.transcribe", modelWith({{"timestamps", true}})))),
            QStringList({"audio-attach", "audio-language-chip", "audio-timestamps-chip"}));
  EXPECT_TRUE(audioOptionChips(facts("audio.other")).empty());

  // No preset shows the task's default, never the empty row's label.
  AudioBarFacts song = facts("audio.song");
  EXPECT_EQ(chipOf(audioOptionChips(song), "audio-preset-chip")->label, "Жанр / Стиль");
  song.stylePreset = QStringLiteral("pop");
  EXPECT_EQ(chipOf(audioOptionChips(song), "audio-preset-chip")->label, "Поп");
  AudioBarFacts speech = facts("audio.speech", modelWith({{"speed", true}}));
  speech.stylePreset = QStringLiteral("pop");
  const std::optional<StudioChip> delivery = chipOf(audioOptionChips(speech), "audio-preset-chip");
  EXPECT_EQ(delivery->label, "Подача");
  EXPECT_FALSE(delivery->active);
  EXPECT_EQ(chipOf(audioOptionChips(speech), "audio-speed-chip")->label, "Скорость 1×");
  speech.speed = 1.5;
  EXPECT_EQ(chipOf(audioOptionChips(speech), "audio-speed-chip")->label, "1,5×");
  EXPECT_EQ(chipOf(audioOptionChips(facts("audio.effect")), "audio-preset-chip")->label, "Категория");

  // Improve: lyrics count in a song, not in speech; never while one runs.
  song.lyrics = QStringLiteral("Куплет");
  EXPECT_TRUE(chipOf(audioOptionChips(song), "audio-enhance-chip")->enabled);
  EXPECT_EQ(chipOf(audioOptionChips(song), "song-editor-open")->label, "Слова песни ✓");
  EXPECT_EQ(chipOf(audioOptionChips(song), "song-editor-open")->icon, "notebook-pen");  // one tick, in the label
  EXPECT_FALSE(chipOf(audioOptionChips(speech), "audio-enhance-chip")->enabled);
  song.improving = true;
  EXPECT_EQ(chipOf(audioOptionChips(song), "audio-enhance-chip")->label, "Собираю…");
  EXPECT_FALSE(chipOf(audioOptionChips(song), "audio-enhance-chip")->enabled);
  song.dialog = true;
  EXPECT_FALSE(chipOf(audioOptionChips(song), "audio-enhance-chip"));

  EXPECT_EQ(audioBadge(modelWith({}, {{"gateway", "local"}}), 0.2).text, "На сервере");
  EXPECT_EQ(audioBadge(modelWith({}), 0.2).text, mediaEstimate(0.2));
  EXPECT_EQ(audioBadge(modelWith({}), std::nullopt).text, "");
}

// ---- The bars in the plate --------------------------------------------------------------------

class StudioBarsTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    while (AppModalHost* host = uitest::openModal(window)) {
      host->dismiss();
      uitest::settle();
    }
    // The thumbnails' loads end before the server goes.
    if (plate) {
      EXPECT_TRUE(eventually([&] {
        for (auto* t : plate->findChildren<StudioRefThumb*>())
          if (t->loading()) return false;
        return true;
      }));
    }
    delete plate;
    composer.reset();
    AppTextScale::instance().setValue(1.0);
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }
  void open(const char* task, int width = 600) {
    AppState& s = started();
    composer = std::make_shared<MediaComposer>(s.api);
    runTask(composer->refresh());
    composer->bind(QStringLiteral("new:"), QString(), Json::array(), false);
    ASSERT_TRUE(composer->pick(SendingFace(), composer->knownModes().at(task), QStringLiteral("new:")));
    plate = new MediaPlate(&window);
    in.composer = composer;
    in.openPicker = [this] { ++calls["picker"]; };
    in.attachPhoto = [this] { ++calls["photo"]; };
    in.paste = [this] { ++calls["paste"]; };
    in.songEditor = [this] { ++calls["song"]; };
    plate->setInputs(in);
    plate->show();
    resize(width);
  }
  void resize(int width) {
    plate->setFixedWidth(width);
    const int h = plate->heightForWidth(width);
    plate->setFixedHeight(h > 0 ? h : plate->sizeHint().height());
    uitest::settle();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return plate->bar() ? plate->bar()->findChild<W*>(name) : nullptr;
  }
  StudioMiniChip* chip(const char* key) { return find<StudioMiniChip>(QLatin1String(key)); }
  QString chipLabel(const char* key) {
    auto* c = chip(key);
    return c && c->isVisibleTo(plate) ? c->chip().label : QString();
  }
  void tap(const QString& name) {
    QWidget* w = find(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    uitest::click(w);
  }
  // A widget of the sheet open now.
  template <class W = QWidget>
  W* inSheet(const QString& name) {
    AppModalHost* host = nullptr;
    if (!eventually([&] { return (host = uitest::openModal(window)) != nullptr; })) return nullptr;
    uitest::settle();
    return host->findChild<W*>(name);
  }
  void tapInSheet(const QString& name) {
    QWidget* w = inSheet(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    uitest::click(w);
    ASSERT_TRUE(eventually([&] { return uitest::openModal(window) == nullptr; }));
  }
  // Saves the plate's picture at each width into the build tree.
  void shoot(const char* name) {
    const QString dir = uitest::artifactDir() + QStringLiteral("/studio-bars");
    QDir().mkpath(dir);
    for (int width : {459, 460, 379}) {
      resize(width);
      plate->grab().save(dir + QStringLiteral("/%1-%2.png").arg(QLatin1String(name)).arg(width));
    }
  }

  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<MediaComposer> composer;
  MediaPlateInputs in;
  QWidget window;
  QPointer<MediaPlate> plate;
  std::map<QString, int> calls;
};

TEST_F(StudioBarsTest, PhotoBarStepsVariantsOpensItsSheetsAndStacksWhenNarrow) {
  open("image.create");
  ASSERT_TRUE(qobject_cast<PhotoStudioBar*>(plate->bar()));
  composer->setModel(QStringLiteral("imagen:4"));
  EXPECT_EQ(chipLabel("photo-variants-chip"), "×1");
  // With no prompt yet the pill prices the chosen count at the model's price.
  const struct {
    const char* chip;
    const char* badge;
  } steps[] = {{"×2", "≈$0,60 за 2 картинки"}, {"×4", "≈$1,20 за 4 картинки"}, {"×1", "≈$0,30 за картинку"}};
  for (const auto& step : steps) {
    tap("photo-variants-chip");
    EXPECT_EQ(chipLabel("photo-variants-chip"), QString::fromUtf8(step.chip));
    EXPECT_EQ(find<StudioModelPill>("media-plate-model")->badge(), QString::fromUtf8(step.badge));
  }
  // The aspect sheet: the model's ratios after "Авто".
  tap("photo-aspect-chip");
  ASSERT_TRUE(inSheet<MediaChoiceChip>("photo-aspect-opt-auto"));
  EXPECT_TRUE(inSheet<MediaChoiceChip>("photo-aspect-opt-1:1")->isSelected());
  EXPECT_FALSE(inSheet("photo-aspect-opt-16:9"));
  tapInSheet("photo-aspect-opt-3:2");
  EXPECT_EQ(chipLabel("photo-aspect-chip"), "3:2");
  // The style sheet; the same preset again removes it.
  tap("photo-preset-chip");
  tapInSheet("photo-preset-opt-design");
  EXPECT_EQ(chipLabel("photo-preset-chip"), "Дизайн");
  tap("photo-preset-chip");
  EXPECT_TRUE(inSheet<MediaChoiceChip>("photo-preset-opt-design")->isSelected());
  tapInSheet("photo-preset-opt-design");
  EXPECT_EQ(chipLabel("photo-preset-chip"), "Стиль");
  // Attach and paste run the chat composer's actions; the pill opens the picker.
  tap("photo-attach");
  tap("photo-paste");
  tap("media-plate-model");
  EXPECT_EQ(calls["photo"], 1);
  EXPECT_EQ(calls["paste"], 1);
  EXPECT_EQ(calls["picker"], 1);
  EXPECT_EQ(find<StudioModelPill>("media-plate-model")->badge(), "≈$0,30 за картинку");

  auto* top = plate->bar()->findChild<StudioTopRow*>();
  ASSERT_TRUE(top);
  resize(460);
  EXPECT_FALSE(top->stacked());
  resize(459);
  EXPECT_TRUE(top->stacked());
  resize(600);
  AppTextScale::instance().setValue(1.3);
  uitest::settle();
  EXPECT_TRUE(top->stacked());
  AppTextScale::instance().setValue(1.0);
  shoot("photo");
}

TEST_F(StudioBarsTest, PhotoBarInputsHintsAndDialogMode) {
  open("image.create");
  composer->addSource(QStringLiteral("job-1"), 0, QStringLiteral("new:"), false);
  composer->addSource(QStringLiteral("job-1"), 1, QStringLiteral("new:"), false);
  auto* bar = qobject_cast<PhotoStudioBar*>(plate->bar());
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->inputStrip()->thumbs().size(), 2u);
  EXPECT_EQ(bar->inputStrip()->thumbs()[1]->label(), "#2");
  // The model takes no pictures: the hint offers the edit model.
  composer->setModel(QStringLiteral("ideogram:3"));
  ASSERT_TRUE(find(QStringLiteral("photo-switch-edit-model")));
  EXPECT_TRUE(find(QStringLiteral("photo-switch-edit-model"))->isVisibleTo(plate));
  // The files' loads end first (job-1 has none: the placeholders stay).
  ASSERT_TRUE(eventually([&] { return !bar->inputStrip()->thumbs()[0]->loading() && !bar->inputStrip()->thumbs()[1]->loading(); }));
  EXPECT_FALSE(bar->inputStrip()->thumbs()[0]->hasPicture());
  tap("photo-ref-remove-job-1-0");
  ASSERT_EQ(bar->inputStrip()->thumbs().size(), 1u);
  EXPECT_EQ(bar->inputStrip()->thumbs()[0]->n(), 1);
  tap("photo-switch-edit-model");
  EXPECT_EQ(composer->mode()->id, "image.edit");
  // Dialog mode: the dialog line, no context or prompt chip, no price line.
  tap("photo-mode-dialog");
  EXPECT_TRUE(composer->isPhotoDialog());
  EXPECT_FALSE(chip("photo-context-chip") && chip("photo-context-chip")->isVisibleTo(plate));
  EXPECT_TRUE(find(QStringLiteral("photo-dialog-text-model"))->isVisibleTo(plate));
  EXPECT_FALSE(find(QStringLiteral("media-plate-price"))->isVisibleTo(plate));
  // The unknown send's separate job asks first.
  composer->armSubmission(QStringLiteral("new:"), Json{{"id", "m-1"}, {"mode", "image.edit"}});
  tap("media-plate-separate");
  AppModalHost* host = nullptr;
  ASSERT_TRUE(eventually([&] { return (host = uitest::openModal(window)) != nullptr; }));
  EXPECT_EQ(host->findChild<AppDialog*>()->title(), "Начать отдельное задание?");
}

TEST_F(StudioBarsTest, VideoBarPicksATaskStepsDurationsAndNamesFrames) {
  open("video.text");
  ASSERT_TRUE(qobject_cast<VideoStudioBar*>(plate->bar()));
  // Kling: two durations step; with none set the first tap sets the one shown.
  composer->setModel(QStringLiteral("kling:2.1"));
  composer->setDuration(Json());
  EXPECT_EQ(chipLabel("video-duration-chip"), "5 с");
  EXPECT_FALSE(chip("video-duration-chip")->chip().active);
  tap("video-duration-chip");
  EXPECT_EQ(chipLabel("video-duration-chip"), "5 с");
  EXPECT_TRUE(chip("video-duration-chip")->chip().active);
  tap("video-duration-chip");
  EXPECT_EQ(chipLabel("video-duration-chip"), "10 с");
  // Veo: five durations open a sheet, and sound is always on.
  composer->setModel(QStringLiteral("veo:3"));
  EXPECT_EQ(chipLabel("video-sound-chip"), "Звук авто");
  EXPECT_FALSE(chip("video-sound-chip")->chip().enabled);
  tap("video-duration-chip");
  tapInSheet("video-dur-opt-8");
  EXPECT_EQ(chipLabel("video-duration-chip"), "8 с");
  // The task sheet lists the catalogue's video tasks.
  EXPECT_EQ(chipLabel("video-task-chip"), "С нуля");
  tap("video-task-chip");
  ASSERT_TRUE(inSheet("video-task-opt-video.extend"));
  EXPECT_FALSE(inSheet("video-task-opt-video.cinema"));
  tapInSheet("video-task-opt-video.animate");
  EXPECT_EQ(composer->mode()->id, "video.animate");
  EXPECT_EQ(chipLabel("video-task-chip"), "Оживить");
  // Two inputs to a model with an end frame: "Старт" and "Финиш".
  composer->setModel(QStringLiteral("kling:2.1"));
  composer->addSource(QStringLiteral("job-1"), 0, QStringLiteral("new:"), false);
  composer->addSource(QStringLiteral("job-2"), 0, QStringLiteral("new:"), false);
  auto* bar = qobject_cast<VideoStudioBar*>(plate->bar());
  ASSERT_EQ(bar->inputStrip()->thumbs().size(), 2u);
  EXPECT_EQ(bar->inputStrip()->thumbs()[0]->label(), "Старт");
  EXPECT_EQ(bar->inputStrip()->thumbs()[1]->label(), "Финиш");
  EXPECT_TRUE(chip("video-endframe-chip")->chip().active);
  // Camera sheet.
  tap("video-camera-chip");
  tapInSheet("video-camera-opt-orbit");
  EXPECT_EQ(chipLabel("video-camera-chip"), "Облет 360°");
  shoot("video");
}

TEST_F(StudioBarsTest, VideoBarOffersAnimateAndEditForAttachments) {
  open("video.text");
  in.hasImage = true;
  plate->setInputs(in);
  EXPECT_TRUE(find(QStringLiteral("video-switch-animate")));
  EXPECT_FALSE(find(QStringLiteral("video-switch-edit")));
  in.hasVideo = true;
  plate->setInputs(in);
  EXPECT_FALSE(find(QStringLiteral("video-switch-animate")));
  tap("video-switch-edit");
  EXPECT_EQ(composer->mode()->id, "video.edit");
}

TEST_F(StudioBarsTest, AudioBarFindsAVoiceAndCyclesTheSpeed) {
  open("audio.speech");
  ASSERT_TRUE(qobject_cast<AudioStudioBar*>(plate->bar()));
  EXPECT_EQ(chipLabel("audio-task-audio.speech"), "Озвучка");
  EXPECT_TRUE(chip("audio-task-audio.speech")->chip().active);
  tap("audio-voice-chip");
  auto* search = inSheet<AppSearchField>("audio-voice-search");
  ASSERT_TRUE(search);
  EXPECT_TRUE(inSheet("audio-voice-opt-Ксения"));
  // Typed as the user would: the field reports edits only.
  search->lineEdit()->setFocus();
  search->lineEdit()->insert(QStringLiteral("  КСЕ "));
  Q_EMIT search->lineEdit()->textEdited(search->lineEdit()->text());
  uitest::settle();
  EXPECT_FALSE(inSheet("audio-voice-opt-Анна"));
  tapInSheet("audio-voice-opt-Ксения");
  EXPECT_EQ(composer->audioVoice(), "Ксения");
  EXPECT_EQ(chipLabel("audio-voice-chip"), "Ксения");
  EXPECT_EQ(chipLabel("audio-speed-chip"), "Скорость 1×");
  for (const char* want : {"1,2×", "1,5×", "0,8×", "Скорость 1×"}) {
    tap("audio-speed-chip");
    EXPECT_EQ(chipLabel("audio-speed-chip"), QString::fromUtf8(want));
  }
  // An attached recording offers the transcription.
  in.hasAudio = true;
  plate->setInputs(in);
  tap("audio-switch-transcribe");
  EXPECT_EQ(composer->mode()->id, "audio.transcribe");
  EXPECT_EQ(chipLabel("audio-language-chip"), "Язык: Авто");
  tap("audio-language-chip");
  tapInSheet("audio-lang-opt-ru");
  EXPECT_EQ(chipLabel("audio-language-chip"), "RU");
  shoot("audio");
}

TEST_F(StudioBarsTest, AudioSongWithoutAMusicModelSaysWhatIsLeft) {
  Json catalogue = FakeMedia::demoCatalogue();
  for (Json& m : catalogue["modes"])
    if (m["id"] == "audio.song")
      for (Json& model : m["models"]) model["ready"] = false;
  media->setCatalogue(catalogue);
  open("audio.song");
  auto* note = find(QStringLiteral("audio-no-music-model-banner"));
  ASSERT_TRUE(note && note->isVisibleTo(plate));
  // While the words are being written there is nothing to send them to.
  EXPECT_EQ(note->findChild<KitLabel*>()->text(),
            "Слова можно написать уже сейчас. Для исполнения с вокалом нужна музыкальная модель");
  EXPECT_FALSE(find(QStringLiteral("audio-song-to-dialog"))->isVisibleTo(plate));
  composer->setValue(QStringLiteral("stage"), "render");
  EXPECT_EQ(note->findChild<KitLabel*>()->text(), "Нет готовой модели для рендера песни с вокалом");
  EXPECT_TRUE(find(QStringLiteral("audio-song-to-instrumental"))->isVisibleTo(plate));
  EXPECT_TRUE(find(QStringLiteral("audio-connect-music"))->isVisibleTo(plate));
  tap("song-editor-open");
  EXPECT_EQ(calls["song"], 1);
  tap("audio-song-to-dialog");
  EXPECT_TRUE(composer->isAudioDialog());
  EXPECT_FALSE(note->isVisibleTo(plate));
  EXPECT_FALSE(chip("audio-enhance-chip") && chip("audio-enhance-chip")->isVisibleTo(plate));
}

TEST_F(StudioBarsTest, CapabilitiesOfWrongTypesAndManyVoicesBuildQuietly) {
  Json catalogue = FakeMedia::demoCatalogue();
  Json voices = Json::array();
  for (int i = 0; i < 500; ++i) voices.push_back("Голос " + std::to_string(i));
  for (Json& m : catalogue["modes"]) {
    for (Json& model : m["models"])
      model["capabilities"] = {{"dur", "долго"}, {"res", 5}, {"aspects", {{"a", 1}}}, {"nmax", "много"},
                               {"voices", m["id"] == "audio.speech" ? voices : Json("все")}, {"speed", "да"}};
  }
  media->setCatalogue(catalogue);
  open("image.create");
  EXPECT_TRUE(qobject_cast<PhotoStudioBar*>(plate->bar()));
  EXPECT_EQ(chipLabel("photo-variants-chip"), "");
  for (const char* task : {"video.text", "audio.speech"}) {
    ASSERT_TRUE(composer->pick(SendingFace(), composer->knownModes().at(task), QStringLiteral("new:")));
    plate->setInputs(in);
    uitest::settle();
    ASSERT_TRUE(plate->bar()) << task;
  }
  tap("audio-voice-chip");
  ASSERT_TRUE(inSheet("audio-voice-search"));
  // The records keep the first 256 of them.
  EXPECT_TRUE(inSheet("audio-voice-opt-Голос 255"));
  EXPECT_FALSE(inSheet("audio-voice-opt-Голос 256"));
}

}  // namespace
