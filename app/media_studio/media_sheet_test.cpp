#include <gtest/gtest.h>

#include "media_studio/media_sheet.h"

namespace {

MediaModel model(Json j) {
  if (!j.contains("gateway")) j["gateway"] = "openrouter";
  return MediaModel::fromJson(j);
}

MediaMode mode(const char* id, const char* kind, Json models, Json options = Json::object()) {
  return MediaMode::fromJson(Json{{"id", id}, {"kind", kind}, {"title", id}, {"models", models}, {"options", options}});
}

Json ready(const char* id, Json extra = Json::object()) {
  Json j{{"id", id}, {"title", id}, {"gateway", "openrouter"}, {"billing_kind", "api"}};
  j.update(extra);
  return j;
}
Json down(const char* id) { return ready(id, {{"ready", false}, {"why", "регион"}}); }

// Titles and row texts, in order, as the sheet lists them.
std::vector<std::string> outline(const std::vector<MediaSheetItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    switch (i.kind) {
      case MediaSheetItem::Kind::title: out.push_back("# " + i.text.toStdString()); break;
      case MediaSheetItem::Kind::toggle: out.push_back("> " + i.text.toStdString()); break;
      case MediaSheetItem::Kind::note: out.push_back("~ " + i.text.left(20).toStdString()); break;
      case MediaSheetItem::Kind::row: out.push_back(i.key.toStdString()); break;
    }
  }
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(MediaSheet, PictureSectionsPutEachModelOnce) {
  // "s" is recent and paid by subscription: only under subscriptions; "gone"
  // is recent but unavailable, "b" recent but filtered away later.
  const Json models = Json::array({ready("s", {{"billing_kind", "subscription"}}), ready("a"), ready("b", {{"tags", {"fast"}}}),
                                   ready("c"), ready("d"), ready("e"), ready("f"), ready("g"), down("gone")});
  const MediaMode m = mode("image.create", "image", models);
  const auto items = outline(mediaSheetItems(m, "", "all", false, "c", {"gone", "s", "b", "g"}));
  const std::vector<std::string> want = {"# Подписки · без доплаты", "media-model-s", "# Недавние", "media-model-b",
                                         "media-model-g", "# Лучшие для фото и дизайна", "media-model-a",
                                         "media-model-c", "media-model-d", "media-model-e", "media-model-f",
                                         "> Недоступные модели (1)", "# Автоматический выбор", "media-model-auto",
                                         "~ Каталог не гарантиру"};
  EXPECT_EQ(items, want);
  // The filter drops "b" from recent ones too; the current model is checked.
  const auto fast = mediaSheetItems(m, "", "fast", false, "b", {"b"});
  ASSERT_FALSE(fast.empty());
  EXPECT_EQ(fast[0].text, "Недавние");
  EXPECT_EQ(fast[1].icon, "check");
}

TEST(MediaSheet, UnavailableModelsCollapseByLayoutAndCount) {
  struct Case {
    const char* kind;
    int unavailable;
    bool toggle;
  };
  for (const Case c : {Case{"image", 1, true}, Case{"video", 2, false}, Case{"video", 3, true}, Case{"audio", 1, false}}) {
    Json models = Json::array({ready("r")});
    for (int i = 0; i < c.unavailable; ++i) models.push_back(down(("u" + std::to_string(i)).c_str()));
    const auto items = outline(mediaSheetItems(mode("x.y", c.kind, models), "", "all", false, "", {}));
    const std::string count = "> Недоступные модели (" + std::to_string(c.unavailable) + ")";
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.unavailable));
    EXPECT_EQ(has(items, count), c.toggle);
    EXPECT_EQ(has(items, "# Недоступные — причина под моделью"), !c.toggle);
    // Collapsed, the rows stay hidden behind the toggle.
    EXPECT_EQ(has(items, "media-model-u0"), !c.toggle);
  }
  // A search matching only unavailable models keeps them open and is no empty result.
  const auto found = mediaSheetItems(mode("image.create", "image", Json::array({ready("r"), down("zeta")})), "zeta",
                                     "all", false, "", {});
  const auto rows = outline(found);
  EXPECT_TRUE(has(rows, "media-model-zeta"));
  EXPECT_FALSE(has(rows, "~ Ничего не найдено"));
  for (const auto& i : found)
    if (i.key == "media-model-zeta") {
      EXPECT_FALSE(i.choice);
    }
}

TEST(MediaSheet, AudioAndGeneralLayouts) {
  const Json models = Json::array({ready("loc", {{"gateway", "local"}}), ready("sub", {{"billing_kind", "subscription"}}),
                                   ready("p1"), ready("p2"), ready("p3"), ready("p4"), down("no")});
  const auto audio = outline(mediaSheetItems(mode("audio.speech", "audio", models), "", "all", false, "", {}));
  EXPECT_EQ(audio[0], "# Подписки · без доплаты");
  EXPECT_EQ(audio[2], "# На сервере · без доплаты");
  EXPECT_EQ(audio[3], "media-model-loc");
  EXPECT_EQ(audio[4], "# Лучшие для звука");

  const auto general = mediaSheetItems(mode("text.other", "other", models), "", "all", false, "auto", {});
  EXPECT_EQ(general[0].key, "media-model-auto");
  EXPECT_EQ(general[0].icon, "check");
  const auto g = outline(general);
  EXPECT_EQ(g[1], "# Рекомендуемые");
  EXPECT_EQ(g[5], "# Другие совместимые");
  EXPECT_TRUE(has(g, "# Недоступные — причина под моделью"));

  // Nothing ready: no automatic model to choose.
  const auto none = mediaSheetItems(mode("audio.song", "audio", Json::array({down("x")})), "", "all", false, "", {});
  const auto it = std::find_if(none.begin(), none.end(), [](auto& i) { return i.key == "media-model-none"; });
  ASSERT_NE(it, none.end());
  EXPECT_FALSE(it->choice);
  EXPECT_TRUE(it->subtitle.startsWith("Для песни с вокалом"));
  const auto empty = outline(mediaSheetItems(mode("text.other", "other", models), "nomatch", "all", false, "", {}));
  EXPECT_EQ(empty[0], "media-model-auto");
  EXPECT_TRUE(has(empty, "~ Ничего не найдено"));
}

TEST(MediaSheet, FiltersAndSearch) {
  struct Case {
    const char* layout;
    const char* filter;
    Json model;
    bool passes;
  };
  const Case cases[] = {
      {"image", "top", ready("a", {{"billing_kind", "subscription"}}), true},
      {"image", "edit", ready("a", {{"capabilities", {{"refs", 1}}}}), true},
      {"image", "edit", ready("a"), false},
      {"image", "design", ready("a", {{"tags", {"text"}}}), true},
      {"image", "fast", ready("a", {{"estimate_usd", 0}}), true},
      {"image", "hd", ready("a", {{"capabilities", {{"res", {"4k"}}}}}), true},
      {"video", "cinema", ready("a", {{"capabilities", {{"res", {"1080p"}}}}}), true},
      {"video", "audio", ready("a", {{"capabilities", {{"always_audio", true}}}}), true},
      {"video", "keyframes", ready("a", {{"capabilities", {{"has_last_frame", true}}}}), true},
      {"video", "long", ready("a", {{"capabilities", {{"dur", {5, 10}}}}}), true},
      {"video", "long", ready("a", {{"capabilities", {{"dur", {5, 8}}}}}), false},
      {"video", "long", ready("a", {{"capabilities", {{"dur", "ten"}}}}), false},
      {"audio", "local", ready("a", {{"gateway", "local"}}), true},
      {"audio", "fast", ready("a", {{"gateway", "local"}}), true},
      {"audio", "expressive", ready("a", {{"capabilities", {{"instructions", true}}}}), true},
      {"audio", "timestamps", ready("a"), false},
      {"audio", "whatever", ready("a"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + "/" + c.filter);
    EXPECT_EQ(mediaSheetFilterPasses(c.layout, c.filter, model(c.model)), c.passes);
  }
  const MediaModel m = model(ready("flux-pro", {{"title", "FLUX Pro"}, {"note", "Быстро"}, {"tags", {"design"}}}));
  EXPECT_TRUE(mediaSheetSearchPasses(m, "flux"));
  EXPECT_TRUE(mediaSheetSearchPasses(m, "design"));
  EXPECT_TRUE(mediaSheetSearchPasses(m, "openrouter"));
  EXPECT_FALSE(mediaSheetSearchPasses(model(ready("hidden-id", {{"title", "Другое"}})), "hidden"));
}

TEST(MediaSheet, RowSubtitles) {
  // The price is not repeated when the note holds it already.
  EXPECT_EQ(mediaModelSubtitle(model(ready("a", {{"note", "всего $0,04 за фото"}, {"price_text", "$0,04"}})), "image")
                .count("$0,04"),
            1);
  EXPECT_EQ(mediaModelSubtitle(model(ready("a", {{"capabilities", {{"refs", 4}, {"res", {"2K"}}}}})), "image"),
            "OpenRouter · правка до 4 фото, 2K · Цена пока неизвестна");
  const QString video = mediaModelSubtitle(
      model(ready("v", {{"capabilities", {{"dur", {5, 10}}, {"res", {"720p", "1080p"}}, {"audio", true}}}})), "video");
  EXPECT_TRUE(video.contains("до 10 с, 1080p, со звуком")) << video.toStdString();
  EXPECT_TRUE(mediaModelSubtitle(model(down("x")), "image").endsWith("регион"));
  EXPECT_TRUE(mediaModelSubtitle(model(ready("s", {{"billing_kind", "subscription"}})), "audio")
                  .endsWith("Без доплаты по подписке"));
}

TEST(MediaSheet, OptionValuesAndSections) {
  const MediaMode picture = mode("image.create", "image", Json::array(),
                                 {{"aspect", {"1:1", "16:9"}}, {"n", {1, 2, 3, 4}}, {"resolution", {"1K"}}});
  auto keys = [](const std::vector<MediaOptionSection>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) {
      std::string line = x.key.toStdString() + ":";
      for (const auto& c : x.chips) line += " " + c.label.toStdString() + (c.selected ? "*" : "");
      out.push_back(line);
    }
    return out;
  };
  const auto three = std::optional(model(ready("a", {{"capabilities", {{"nmax", 3}, {"res", {"1K", "2K"}}}}})));
  EXPECT_EQ(keys(mediaOptionSections("image", picture, three, {{"n", 2}, {"aspect", "16:9"}})),
            (std::vector<std::string>{"aspect: 1:1 16:9*", "n: 1 2*", "resolution: 1K 2K"}));
  // A single value hides the section; "auto" reads "Авто"; an absent resolution is "".
  const auto one = std::optional(model(ready("a", {{"capabilities", {{"nmax", 1}, {"aspects", {"auto", "1:1"}}}}})));
  EXPECT_EQ(keys(mediaOptionSections("image", picture, one, {{"aspect", "auto"}})),
            (std::vector<std::string>{"aspect: Авто* 1:1"}));
  // An audio mode's durations come from the mode, not the model.
  const MediaMode audio = mode("audio.sfx", "audio", Json::array(), {{"duration", {5, 10}}});
  const auto lists = std::optional(model(ready("a", {{"capabilities", {{"dur", {3, 30, 60}}}}})));
  EXPECT_EQ(keys(mediaOptionSections("audio", audio, lists, {{"duration", 10}})),
            (std::vector<std::string>{"duration: 5 с 10 с*"}));
  EXPECT_EQ(mediaSuggestionList({{"aspect", "16:9"}, {"n", 2}, {"style", "x"}}),
            "Формат: 16:9, Количество вариантов: 2, style: x");
}

}  // namespace

// ---- The body over a composer and the fake server's catalogue ----

#include <QLineEdit>
#include <QTest>

#include "fake_media.h"
#include "media/media_composer.h"
#include "state/app_state_test_fixture.h"
#include "state/sending_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeMedia;
using vtest::runTask;

class MediaSheetBodyTest : public apptest::AppStateSendingTest {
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
    delete body;
    composer.reset();
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }
  // The picture task with four variants asked for.
  void open(std::optional<MediaMode> fixed = std::nullopt, std::function<void(const QString&)> onChoice = {}) {
    AppState& s = started();
    composer = std::make_shared<MediaComposer>(s.api);
    runTask(composer->refresh());
    composer->bind(QStringLiteral("new:"), QString(), Json::array(), false);
    const MediaMode picture = composer->knownModes().at(QStringLiteral("image.create"));
    ASSERT_TRUE(composer->pick(SendingFace(), picture, QStringLiteral("new:")));
    composer->setModel(QStringLiteral("imagen:4"));
    composer->setOption(QStringLiteral("n"), 4);
    body = new MediaSheetBody(composer, std::move(fixed), std::move(onChoice), &window);
    body->resize(700, 1400);
    body->show();
    uitest::settle();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return body->findChild<W*>(name);
  }
  void tap(const QString& name) {
    auto* w = find(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    uitest::settle();
  }

  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<MediaComposer> composer;
  QWidget window;
  QPointer<MediaSheetBody> body;
};

TEST_F(MediaSheetBodyTest, SearchAndFiltersNarrowTheListAndKeepTheField) {
  open();
  EXPECT_NE(find("media-opt-n-4"), nullptr);
  EXPECT_NE(find("media-model-recraft:v3"), nullptr);
  // Seedream is unavailable: behind the collapsed row.
  EXPECT_EQ(find("media-model-seedream:4"), nullptr);
  AppSearchField* field = body->searchField();
  field->lineEdit()->setFocus();
  QTest::keyClicks(field->lineEdit(), "SeeDream");
  uitest::settle();
  EXPECT_EQ(body->searchField(), field);
  EXPECT_TRUE(field->lineEdit()->hasFocus());
  EXPECT_NE(find("media-model-seedream:4"), nullptr);
  EXPECT_EQ(find("media-model-recraft:v3"), nullptr);
  field->lineEdit()->selectAll();
  QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
  uitest::settle();
  tap("photo-filter-design");
  EXPECT_NE(find("media-model-recraft:v3"), nullptr);
  EXPECT_EQ(find("media-model-imagen:4"), nullptr);
  EXPECT_TRUE(find<MediaChoiceChip>("photo-filter-design")->isSelected());
}

TEST_F(MediaSheetBodyTest, ChoosingAModelOffersItsOptions) {
  open();
  // Recraft makes at most two variants: the sheet asks before it moves n.
  tap("media-model-recraft:v3");
  AppModalHost* host = nullptr;
  ASSERT_TRUE(eventually([&] { return (host = uitest::openModal(window)) != nullptr; }));
  auto* dialog = host->findChild<AppDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), "Подобрать параметры модели?");
  auto* ok = dialog->findChild<AppButton*>(QStringLiteral("confirm-ok"));
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
  ASSERT_TRUE(eventually([&] { return composer->model() == "recraft:v3"; }));
  EXPECT_NE(composer->options().value("n", Json()), Json(4));
  uitest::settle();
  EXPECT_NE(find("media-model-recraft:v3")->findChild<LucideIcon*>(), nullptr);
  // An option chip sets the option and the sheet stays open.
  tap("media-opt-aspect-16:9");
  EXPECT_EQ(composer->options().value("aspect", Json()), Json("16:9"));
}

TEST_F(MediaSheetBodyTest, FixedModeHandsTheChoiceOverWithoutAsking) {
  std::vector<QString> chosen;
  AppState& s = started();
  auto c = std::make_shared<MediaComposer>(s.api);
  runTask(c->refresh());
  const MediaMode picture = c->knownModes().at(QStringLiteral("image.create"));
  c.reset();
  open(picture, [&](const QString& id) { chosen.push_back(id); });
  EXPECT_EQ(find("media-opt-n-4"), nullptr);
  tap("media-model-recraft:v3");
  tap("media-model-auto");
  EXPECT_EQ(uitest::openModal(window), nullptr);
  EXPECT_EQ(chosen, (std::vector<QString>{"recraft:v3", "auto"}));
  EXPECT_EQ(composer->model(), "imagen:4");
}

}  // namespace
