#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_plate.h"
#include "media_studio/media_sheet.h"
#include "media_studio/photo_studio_bar.h"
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
      EXPECT_EQ(v->active, c.variantsActive) << c.name;
      EXPECT_EQ(v->next, c.variantsNext) << c.name;
    } else {
      EXPECT_FALSE(v) << c.name;
    }
    if (*c.res) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->label, c.res) << c.name;
      EXPECT_EQ(r->active, c.resActive) << c.name;
      EXPECT_EQ(r->next, c.resNext) << c.name;
    } else {
      EXPECT_FALSE(r) << c.name;
    }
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
  EXPECT_EQ(photoBadge(std::nullopt, std::nullopt).text, "");
  const auto sub = modelWith({}, {{"billing_kind", "subscription"}, {"estimate_usd", 0.3}});
  EXPECT_EQ(photoBadge(sub, std::nullopt).text, "Подписка");
  EXPECT_TRUE(photoBadge(sub, std::nullopt).tinted);
  const auto paid = modelWith({}, {{"estimate_usd", 0.04}});
  EXPECT_EQ(photoBadge(paid, std::nullopt).text, mediaEstimate(0.04));
  EXPECT_FALSE(photoBadge(paid, std::nullopt).tinted);
  EXPECT_EQ(photoAspectChoices(std::nullopt),
            QStringList({"auto", "1:1", "4:3", "3:4", "16:9", "9:16", "3:2", "2:3"}));
  Json many = Json::array();
  for (int i = 1; i <= 12; ++i) many.push_back(std::to_string(i) + ":1");
  const QStringList listed = photoAspectChoices(modelWith({{"aspects", many}}));
  EXPECT_EQ(listed.size(), 11);
  EXPECT_EQ(listed.last(), "10:1");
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
  for (const char* want : {"×2", "×4", "×1"}) {
    tap("photo-variants-chip");
    EXPECT_EQ(chipLabel("photo-variants-chip"), QString::fromUtf8(want));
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
  EXPECT_EQ(find<StudioModelPill>("media-plate-model")->badge(), mediaEstimate(0.3));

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

}  // namespace
