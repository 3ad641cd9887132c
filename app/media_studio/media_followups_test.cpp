#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "api/media_api.h"
#include "files/video_view.h"
#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_block.h"
#include "media_studio/media_card_text.h"
#include "media_studio/media_flow.h"
#include "media_studio/media_followups.h"
#include "media_studio/workspace_picker.h"
#include "state/sending_face.h"
#include "state/app_state_test_fixture.h"
#include "state/session_companions.h"
#include "ui/kit/buttons.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using media_card::MediaJobCard;
using vtest::FakeJson;
using vtest::FakeMedia;
using vtest::runTask;

MediaModel modelOf(const Json& j) { return MediaModel::fromJson(j); }

TEST(MediaModelMenu, PriceWordsHintsAndTheFullList) {
  struct Case {
    const char* name;
    Json model;
    const char* word;
  };
  const Case cases[] = {
      {"subscription", {{"billing_kind", "subscription"}, {"price_text", "$1"}}, "без доплаты"},
      {"included", {{"billing_kind", "included"}}, "на сервере"},
      {"local gateway", {{"gateway", "local"}, {"billing_kind", "api"}}, "на сервере"},
      {"free tag", {{"tags", {"free"}}, {"price_text", "$1"}}, "бесплатно"},
      {"priced", {{"estimate_usd", 0.3}, {"price_text", "$0,30 за картинку"}}, "$0,30 за картинку"},
      {"no amounts", {{"price_text", "$0,04"}}, "$0,04"},
      {"estimate zero", {{"estimate_usd", 0}, {"price_text", "$0,04"}}, "бесплатно"},
      {"price zero", {{"price_usd", 0}, {"estimate_usd", 1}}, "бесплатно"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_card::modelPriceWord(modelOf(c.model)), c.word) << c.name;

  const MediaCatalog catalog = MediaCatalog::fromJson(FakeMedia::demoCatalogue());
  const MediaJob styled = MediaJob::fromJson(
      {{"id", "js"}, {"kind", "image"}, {"mode", "image.style"}, {"gateway", "openrouter"}, {"model", "engrave-2"}});
  const auto items = media_card::modelMenuItems(styled, media_card::menuMode(styled, catalog));
  ASSERT_EQ(items.size(), 14);  // heading, 10 models, the full list, divider, studio
  EXPECT_EQ(items[0].kind, MacMenuKind::header);
  EXPECT_EQ(items[0].label, "Нарисовать другой моделью");
  EXPECT_TRUE(items[1].checked);
  EXPECT_EQ(items[1].hint, "OpenRouter · текущая · $0,05 за картинку");
  EXPECT_FALSE(items[2].checked);
  EXPECT_EQ(items[2].icon, "sparkles");
  EXPECT_EQ(items[9].hint, "OpenRouter · бесплатно");
  EXPECT_EQ(items[11].label, "Все модели (12)…");
  EXPECT_EQ(items[11].value, "_all");
  EXPECT_EQ(items[11].hint, "Полный список с ценами и возможностями");
  EXPECT_EQ(items[12].kind, MacMenuKind::divider);
  EXPECT_EQ(items[13].value, "_studio");
  EXPECT_EQ(items[13].hint, "Открыть настройки режима Фото");

  // A mode the catalogue lacks: pictures fall back to "image.create", others have none.
  const MediaJob lost = MediaJob::fromJson({{"id", "jl"}, {"kind", "image"}, {"mode", "image.gone"}});
  EXPECT_EQ(media_card::menuMode(lost, catalog)->id, "image.create");
  const MediaJob clip = MediaJob::fromJson({{"id", "jc"}, {"kind", "video"}, {"mode", "video.gone"}});
  EXPECT_FALSE(media_card::menuMode(clip, catalog));
  const auto bare = media_card::modelMenuItems(clip, std::nullopt);
  ASSERT_EQ(bare.size(), 2);  // no divider without a model row
  EXPECT_EQ(bare[0].label, "Выбрать другую модель");
  EXPECT_EQ(bare[1].hint, "Открыть настройки режима");
}

TEST(MediaMoreMenu, EntriesFollowTheKindAndThePrompt) {
  auto values = [](const Json& j) {
    QStringList out;
    for (const auto& [label, value] : media_card::moreMenuEntries(MediaJob::fromJson(j))) out << value;
    return out.join(u',');
  };
  EXPECT_EQ(values({{"kind", "image"}, {"prompt", " маяк "}}), "copy_image,background,enhance,discuss,copy_prompt");
  EXPECT_EQ(values({{"kind", "image"}, {"prompt", " \n\u3000"}}), "copy_image,background,enhance,discuss");
  EXPECT_EQ(values({{"kind", "video"}, {"prompt", "река"}}), "discuss,copy_prompt");
  MediaFile f;
  f.mime = QStringLiteral("video/mp4");
  EXPECT_EQ(media_card::saveName(f), "media-1.mp4");
  f.mime = QStringLiteral("audio/mpeg");
  EXPECT_EQ(media_card::saveName(f), "media-1.mp3");
}

TEST(MediaRepeatQuestion, SkippedOnlyForCheapOrPaidOtherwise) {
  struct Case {
    const char* name;
    Json quote;
    bool skipped;
  };
  const Case cases[] = {
      {"at the threshold", {{"estimate_usd", 1}, {"billing_kind", "api"}}, true},
      {"above", {{"estimate_usd", 1.01}, {"billing_kind", "api"}}, false},
      {"unknown price", {{"billing_kind", "api"}}, false},
      {"subscription", {{"estimate_usd", 5}, {"billing_kind", "subscription"}}, true},
      {"included", {{"billing_kind", "included"}}, true},
      {"must confirm", {{"estimate_usd", 0.1}, {"requires_confirmation", true}}, false},
      {"warning", {{"estimate_usd", 0.1}, {"warnings", {"Длинный ролик"}}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(media_card::repeatNeedsNoQuestion(MediaQuote::fromJson(c.quote), 1), c.skipped) << c.name;
  const MediaQuote q = MediaQuote::fromJson(
      {{"model_title", "FLUX"}, {"gateway", "openrouter"}, {"estimate_usd", 0.02}, {"warnings", {"раз", "два"}}});
  EXPECT_EQ(media_card::repeatMessage(q), "FLUX · OpenRouter\n≈$0,02 за всё задание\nраз\nдва");
  EXPECT_EQ(media_card::repeatTitle(MediaJob::fromJson({{"status", "failed"}}), false), "Повторить задание?");
  EXPECT_EQ(media_card::repeatTitle(MediaJob::fromJson({{"status", "done"}}), false), "Создать ещё вариант?");
  EXPECT_EQ(media_card::repeatTitle(MediaJob::fromJson({{"kind", "image"}}), true), "Нарисовать другой моделью?");
  EXPECT_EQ(media_card::repeatTitle(MediaJob::fromJson({{"kind", "audio"}}), true), "Повторить другой моделью?");
}

// Cards of chat c1 on a session whose record keeps the media markers.
class MediaRepeatTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
    MediaSessionFace& face = wiring->fill<MediaSessionFace>();
    face.saved = [](const std::shared_ptr<Api>& a) { return MediaComposer::of(a)->saved(); };
    face.restore = [](const std::shared_ptr<Api>& a, const Json& saved) { MediaComposer::of(a)->restoreMarkers(saved); };
    window.resize(900, 800);
    window.show();
    view = new QWidget(&window);
    view->resize(600, 400);
    view->show();
    FakeMedia::Job job;
    job.files = {FakeMedia::demoPng(64, 48, 1)};
    job.previews = job.files;
    job.record = {{"id", "jr"},
                  {"thread_id", "c1"},
                  {"mode", "image.create"},
                  {"kind", "image"},
                  {"status", "done"},
                  {"gateway", "openrouter"},
                  {"model", "flux:schnell"},
                  {"model_title", "FLUX Schnell"},
                  {"prompt", "Маяк в тумане"},
                  {"files", FakeJson::array({{{"n", 0}, {"url", "/v1/media/jobs/jr/files/0"}, {"mime", "image/png"}}})},
                  {"request",
                   {{"mode", "image.create"}, {"model", "flux:schnell"}, {"text", "Маяк в тумане"}, {"options", {{"n", 4}}}}}};
    media->setJob("jr", std::move(job));
  }
  void TearDown() override {
    media->releaseAll();
    ASSERT_TRUE(eventually([&] {
      for (auto& c : cards)
        if (c->busy()) return false;
      return true;
    }));
    while (AppModalHost* host = uitest::openModal(window)) {
      host->dismiss();
      uitest::settle();
    }
    cards.clear();
    for (AppState* s : states) {
      MediaComposer::disposeOf(s->api.get());
      MediaApi::disposeOf(s->api.get());
    }
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }
  AppState& session() {
    AppState& s = started();
    runTask(s.openThread(apptest::chatRow("c1")));
    states.push_back(&s);
    return s;
  }
  MediaJobCard& card(AppState& s, const char* id = "jr") {
    feed::RichBlockContext env;
    env.api = s.api;
    env.appState = &s;
    env.threadId = QStringLiteral("c1");
    env.clock = &clock;
    // As a chat's reply tells: on the session's notice line.
    env.say = [this, held = QPointer<AppState>(&s)](const QString& text, NoticeMark mark) {
      said << text;
      if (held) held->say(text, mark);
    };
    cards.push_back(std::make_unique<MediaJobCard>(env, QString::fromUtf8(id)));
    cards.back()->begin();
    EXPECT_TRUE(eventually([&] { return cards.back()->job().has_value(); }));
    return *cards.back();
  }
  std::shared_ptr<MediaComposer> composerOf(AppState& s) { return MediaComposer::of(s.api); }
  AppDialog* dialog() {
    AppDialog* found = nullptr;
    eventually([&] {
      AppModalHost* host = uitest::openModal(window);
      found = host ? host->findChild<AppDialog*>() : nullptr;
      return found != nullptr;
    });
    return found;
  }
  void answer(bool yes) {
    AppDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    auto* b = d->findChild<AppButton*>(QLatin1String(yes ? "confirm-ok" : "confirm-cancel"));
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    uitest::settle();
  }
  // Presses "again" and answers its question; waits for its end.
  void repeat(MediaJobCard& c, std::optional<bool> question = true, const char* model = nullptr) {
    if (model)
      c.againWithModel(QString::fromUtf8(model), view);
    else
      c.again(view);
    if (question) {
      AppDialog* d = dialog();
      ASSERT_NE(d, nullptr);
      lastTitle = d->title();
      answer(*question);
    }
    ASSERT_TRUE(eventually([&] { return !c.busy(); }));
  }
  std::vector<FakeJson> repeats() const { return media->bodies(FakeMedia::kAgain); }
  std::size_t quotes() const { return media->bodies(FakeMedia::kAgainQuote).size(); }

  core::ManualClock clock;
  std::unique_ptr<FakeMedia> media;
  std::vector<std::unique_ptr<MediaJobCard>> cards;
  std::vector<AppState*> states;
  QWidget window;
  QPointer<QWidget> view;
  QStringList said;
  QString lastTitle;
};

TEST_F(MediaRepeatTest, AnotherVariantAlwaysAsksThenTheAcceptedRepeatIsForgottenAndTheChatReloaded) {
  AppState& s = session();
  MediaJobCard& c = card(s);
  c.again(view);
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), "Создать ещё вариант?");
  EXPECT_TRUE(c.busy());
  answer(false);
  ASSERT_TRUE(eventually([&] { return !c.busy(); }));
  EXPECT_TRUE(repeats().empty());
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "jr"));

  repeat(c);
  ASSERT_EQ(repeats().size(), 1u) << said.join(u'|').toStdString();
  const FakeJson body = repeats()[0];
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "quote_fingerprint", "confirm_usd"}));
  EXPECT_EQ(body["confirm_usd"], 0.08);  // four pictures at $0,02
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "jr"));
  // The server's new reply with the new job's card is shown.
  ASSERT_TRUE(eventually([&] { return s.messages.dump().find("r-again-") != std::string::npos; }));
  EXPECT_TRUE(said.isEmpty()) << said.join(u'|').toStdString();
}

TEST_F(MediaRepeatTest, ADroppedAnswerResendsTheSameBodyWithoutAQuoteOrAQuestion) {
  AppState& s = session();
  media->setRepeatFaults("jr", {"drop"});
  MediaJobCard& c = card(s);
  repeat(c);
  ASSERT_EQ(repeats().size(), 1u);
  ASSERT_FALSE(said.isEmpty());
  const auto marker = composerOf(s)->repeatRequest("c1", "jr");
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["request_id"], repeats()[0]["request_id"]);
  EXPECT_TRUE(s.noticeBad);
  const std::size_t quoted = quotes();
  repeat(c, std::nullopt);
  ASSERT_EQ(repeats().size(), 2u);
  EXPECT_EQ(repeats()[1], repeats()[0]);
  EXPECT_EQ(quotes(), quoted);
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "jr"));
  // The job went through: the failure's line under it goes.
  EXPECT_TRUE(s.notice.isEmpty()) << s.notice.toStdString();
  EXPECT_FALSE(s.noticeBad);
}

TEST_F(MediaRepeatTest, AChangedQuoteAsksAgainAndKeepsTheRequestId) {
  AppState& s = session();
  media->setRepeatFaults("jr", {"quote_changed"});
  MediaJobCard& c = card(s);
  repeat(c);
  EXPECT_EQ(said.value(0), "Параметры или цена изменились. Проверьте новый расчёт и отправьте ещё раз");
  const auto marker = composerOf(s)->repeatRequest("c1", "jr");
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["refresh_quote"], true);
  const std::size_t quoted = quotes();
  repeat(c);
  EXPECT_EQ(quotes(), quoted + 1);
  ASSERT_EQ(repeats().size(), 2u);
  EXPECT_EQ(repeats()[1]["request_id"], repeats()[0]["request_id"]);
  EXPECT_FALSE(repeats()[1].contains("refresh_quote"));
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "jr"));

  // A quote that went stale before sending is a changed quote too: nothing goes.
  media->setNow(0);
  clock.advance(120000);
  repeat(c);
  EXPECT_EQ(said.last(), "Параметры или цена изменились. Проверьте новый расчёт и отправьте ещё раз");
  EXPECT_EQ(repeats().size(), 2u);
}

TEST_F(MediaRepeatTest, ADayLimitForgetsTheMarkerSoTheNextPressMakesANewId) {
  AppState& s = session();
  MediaJobCard& c = card(s);
  media->refuseNextRepeat(409, {{"detail", "media_day_limit"}});
  repeat(c);
  EXPECT_EQ(said.value(0), QString::fromUtf8(media_flow::kDayLimitText));
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "jr"));
  // Other refusals not on the sure list leave the marker.
  media->refuseNextRepeat(409, {{"detail", "media_repeat_uncertain"}});
  repeat(c);
  EXPECT_EQ(said.value(1), "Исход предыдущего запроса неизвестен. Сначала проверьте его результат без новой оплаты");
  ASSERT_TRUE(composerOf(s)->repeatRequest("c1", "jr"));
  repeat(c, std::nullopt);
  ASSERT_EQ(repeats().size(), 3u);
  EXPECT_NE(repeats()[1]["request_id"], repeats()[0]["request_id"]);
  EXPECT_EQ(repeats()[2], repeats()[1]);
  // A quote past the day's limit sends nothing and asks nothing.
  runTask(s.api->call(QStringLiteral("PUT"), QStringLiteral("/v1/media/settings"), Json{{"day_usd", 0.01}}));
  c.again(view);
  ASSERT_TRUE(eventually([&] { return !c.busy(); }));
  EXPECT_EQ(said.last(), QString::fromUtf8(media_flow::kDayLimitText));
  EXPECT_EQ(repeats().size(), 3u);
  EXPECT_EQ(uitest::openModal(window), nullptr);
}

TEST_F(MediaRepeatTest, AnotherModelGoesUnaskedWhenCheapAndAsksWhenItMustConfirm) {
  AppState& s = session();
  MediaJobCard& c = card(s);
  repeat(c, std::nullopt, "gemini:nano-banana");
  ASSERT_EQ(repeats().size(), 1u) << said.join(u'|').toStdString();
  EXPECT_EQ(repeats()[0]["model"], "gemini:nano-banana");
  EXPECT_EQ(media->bodies(FakeMedia::kAgainQuote).back()["model"], "gemini:nano-banana");
  repeat(c, true, "imagen:4");
  EXPECT_EQ(lastTitle, "Нарисовать другой моделью?");
  ASSERT_EQ(repeats().size(), 2u);
  EXPECT_EQ(repeats()[1]["confirm_usd"], 1.2);
  // One marker per job and model.
  media->setRepeatFaults("jr", {"drop"});
  repeat(c, std::nullopt, "gemini:nano-banana");
  EXPECT_TRUE(composerOf(s)->repeatRequest("c1", "jr#gemini:nano-banana"));
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "jr"));
}

TEST_F(MediaRepeatTest, AKilledAppsRestoredMarkerResendsTheSameBody) {
  AppState& first = session();
  MediaJobCard& c = card(first);
  media->holdNext(FakeMedia::kAgain);
  c.again(view);
  answer(true);
  ASSERT_TRUE(eventually([&] { return media->held(FakeMedia::kAgain) == 1; }));
  // The record as the killed process left it, read by a fresh start.
  AppState& next = makeState();
  states.push_back(&next);
  runTask(next.start());
  runTask(next.openThread(apptest::chatRow("c1")));
  ASSERT_TRUE(composerOf(next)->repeatRequest("c1", "jr"));
  MediaJobCard& again = card(next);
  const std::size_t quoted = quotes();
  repeat(again, std::nullopt);
  ASSERT_EQ(repeats().size(), 2u);
  EXPECT_EQ(repeats()[1], repeats()[0]);
  EXPECT_EQ(quotes(), quoted);
  media->release(FakeMedia::kAgain);
}

TEST_F(MediaRepeatTest, EveryRequestIdIsAVersionFourUuidToPython) {
  AppState& s = session();
  MediaJobCard& c = card(s);
  for (int i = 0; i < 3; ++i) repeat(c);
  ASSERT_EQ(repeats().size(), 3u);
  Json ids = Json::array();
  for (const FakeJson& b : repeats()) ids.push_back(b["request_id"]);
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import json, sys, uuid\n"
                               "ids = json.load(sys.stdin)\n"
                               "print(json.dumps([[uuid.UUID(i).version, str(uuid.UUID(i)) == i, "
                               "uuid.UUID(i).variant == uuid.RFC_4122] for i in ids]))")});
  ASSERT_TRUE(python.waitForStarted());
  python.write(QByteArray::fromStdString(ids.dump()));
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const Json got = Json::parse(python.readAllStandardOutput().toStdString());
  for (const Json& row : got) EXPECT_EQ(row, Json::array({4, true, true})) << ids.dump();
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(MediaRepeatTest, FollowUpsSwitchTheComposerWithTheSelectedResult) {
  AppState& s = session();
  MediaJobCard& c = card(s);
  auto composer = composerOf(s);
  runTask(composer->refresh());
  composer->bind(QStringLiteral("c1"), QString(), Json::array(), false);
  struct Case {
    const char* mode;
    const char* notice;
  };
  const Case cases[] = {{"image.background", "Этот вариант сейчас недоступен"},
                        {"image.edit", "Опишите, что сделать, и отправьте"},
                        {"video.animate", "Опишите, что сделать, и отправьте"}};
  for (const Case& k : cases) {
    said.clear();
    c.continueMode(QString::fromUtf8(k.mode));
    ASSERT_TRUE(eventually([&] { return !said.isEmpty(); })) << k.mode;
    EXPECT_EQ(said[0], k.notice) << k.mode;
  }
  EXPECT_EQ(jsonMemberText(composer->profile(), "mode"), "video.animate");
  EXPECT_EQ(composer->profile()["source"], (Json{{"job", "jr"}, {"n", 0}}));

  said.clear();
  c.moreAction(QStringLiteral("copy_prompt"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Маяк в тумане");
  EXPECT_EQ(said.value(0), "Промпт скопирован");
  said.clear();
  c.moreAction(QStringLiteral("discuss"));
  ASSERT_TRUE(eventually([&] { return !said.isEmpty(); }));
  EXPECT_EQ(said[0], "Режим диалога: обсудите фото и правки с ИИ");
  EXPECT_TRUE(composer->isPhotoDialog());
}

TEST_F(MediaRepeatTest, TheStudioAsksBeforeReplacingADraftAndBuildsARequestWithoutOne) {
  AppState& s = session();
  FakeMedia::Job bare;
  bare.record = {{"id", "jn"},        {"thread_id", "c1"},          {"mode", "image.create"}, {"kind", "image"},
                 {"status", "done"},  {"gateway", "openrouter"},    {"model", "flux"},        {"prompt", "Лиса"},
                 {"files", FakeJson::array()}};
  media->setJob("jn", std::move(bare));
  MediaJobCard& c = card(s, "jn");
  auto composer = composerOf(s);
  runTask(composer->refresh());
  composer->bind(QStringLiteral("c1"), QString(), Json::array(), false);
  ASSERT_TRUE(composer->pick(SendingFace(&s), composer->knownModes().at("image.create"), QStringLiteral("c1")));
  composer->setValue(QStringLiteral("draft"), "мой черновик");
  c.openStudio(composer->catalog()->mode(QStringLiteral("image.create")), view);
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), "Заменить черновик?");
  answer(false);
  EXPECT_EQ(composer->draft(), "мой черновик");
  c.openStudio(composer->catalog()->mode(QStringLiteral("image.create")), view);
  answer(true);
  ASSERT_TRUE(eventually([&] { return composer->draft() == QStringLiteral("Лиса"); }));
  EXPECT_EQ(composer->model(), "openrouter:flux");
  // Then the mode and model picker opens.
  ASSERT_TRUE(eventually([&] {
    AppModalHost* host = uitest::openModal(window);
    return host && host->findChild<WorkspacePicker*>();
  }));
}

}  // namespace

namespace {

TEST_F(MediaRepeatTest, TheCardsButtonsComeInOrderAndRestWhileARepeatRuns) {
  AppState& s = session();
  feed::RichBlockContext env;
  env.api = s.api;
  env.appState = &s;
  env.threadId = QStringLiteral("c1");
  env.clock = &clock;
  env.say = [this](const QString& text, bool) { said << text; };
  feed::BlockPtr block = buildMediaBlock(md::BuildContext(), env, QStringLiteral(R"({"job": "jr"})"));
  ASSERT_TRUE(block);
  QWidget viewport(&window);
  viewport.resize(700, 1200);
  viewport.show();
  block->place(&viewport, QRectF(0, 0, 600, block->size(600).height()));
  AppButton* again = nullptr;
  ASSERT_TRUE(eventually([&] { return (again = viewport.findChild<AppButton*>(QStringLiteral("media-again"))); }));
  QStringList keys;
  for (AppButton* b : again->parentWidget()->findChildren<AppButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    keys << b->objectName();
    // A label that starts with its own "+" has no plus icon before it.
    if (b->label().startsWith(u'+')) {
      EXPECT_TRUE(b->icon().isEmpty()) << b->objectName().toStdString();
    }
  }
  EXPECT_EQ(keys.join(u' '), "media-again media-edit media-add-ref media-try-model media-animate media-download "
                             "media-more-menu");
  auto* more = viewport.findChild<AppButton*>(QStringLiteral("media-more-menu"));
  EXPECT_EQ(more->toolTip(), "Ещё действия");
  QStringList entries;
  for (QAction* a : more->findChild<QMenu*>()->actions()) entries << a->objectName();
  EXPECT_EQ(entries.join(u' '), "media-more-copy_image media-more-background media-more-enhance media-more-discuss "
                                "media-more-copy_prompt");
  QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), "Создать ещё вариант?");
  auto* edit = viewport.findChild<AppButton*>(QStringLiteral("media-edit"));
  EXPECT_FALSE(edit->isActive());
  EXPECT_FALSE(more->isEnabled());
  answer(false);
  ASSERT_TRUE(eventually([&] { return edit->isActive(); }));
  EXPECT_TRUE(more->isEnabled());
  block.reset();
  uitest::settle();
}

}  // namespace

namespace {

// A video the card saw being made starts by itself once it is done; one that
// was already done when the card first read it waits behind «Смотреть».
TEST_F(MediaRepeatTest, OnlyAVideoTheCardSawBeingMadeStartsByItself) {
  AppState& s = session();
  auto video = [](const char* id, const char* status) {
    FakeMedia::Job job;
    job.record = {{"id", id},          {"thread_id", "c1"},     {"mode", "video.text"},
                  {"kind", "video"},   {"status", status},      {"gateway", "openrouter"},
                  {"model", "veo:3"},  {"prompt", "Прибой"}};
    if (std::string_view(status) == "done") {
      job.files = {std::string(64, 'v')};
      job.record["files"] = FakeJson::array(
          {{{"n", 0}, {"url", std::string("/v1/media/jobs/") + id + "/files/0"}, {"mime", "video/mp4"}}});
    }
    return job;
  };
  media->setJob("jv-old", video("jv-old", "done"));
  MediaJobCard& old = card(s, "jv-old");
  EXPECT_FALSE(old.sawRunning());
  media->setJob("jv-new", video("jv-new", "running"));
  MediaJobCard& waited = card(s, "jv-new");
  EXPECT_TRUE(waited.sawRunning());
  media->setJob("jv-new", video("jv-new", "done"));
  ASSERT_TRUE(eventually([&] {
    clock.advance(5000);
    return waited.job() && waited.job()->done();
  }));
  EXPECT_TRUE(waited.sawRunning()) << "its player is made with autoplay";
  // The old one's card shows «Смотреть» and makes no player until it is pressed.
  feed::RichBlockContext env;
  env.api = s.api;
  env.appState = &s;
  env.threadId = QStringLiteral("c1");
  env.clock = &clock;
  feed::BlockPtr block = buildMediaBlock(md::BuildContext(), env, QStringLiteral(R"({"job": "jv-old"})"));
  ASSERT_TRUE(block);
  QWidget viewport(&window);
  viewport.resize(700, 1200);
  viewport.show();
  files::VideoView* player = nullptr;
  ASSERT_TRUE(eventually([&] {
    block->place(&viewport, QRectF(0, 0, 600, block->size(600).height()));
    return (player = viewport.findChild<files::VideoView*>()) != nullptr;
  }));
  uitest::settle();
  EXPECT_FALSE(player->controller());
  auto* watch = player->findChild<AppButton*>(QStringLiteral("video-play"));
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->isVisibleTo(player));
  block.reset();
  uitest::settle();
}

TEST_F(MediaRepeatTest, TheMenuLeadsToTheFullListWhoseChoiceRepeatsWithThatModel) {
  AppState& s = session();
  FakeMedia::Job styled;
  styled.record = {{"id", "js"},       {"thread_id", "c1"},        {"mode", "image.style"},  {"kind", "image"},
                   {"status", "done"}, {"gateway", "openrouter"},  {"model", "engrave-2"},   {"prompt", "Гравюра"},
                   {"files", FakeJson::array()},
                   {"request", {{"mode", "image.style"}, {"model", "openrouter:engrave-2"},
                                {"source", {{"job", "jr"}, {"n", 0}}}}}};
  media->setJob("js", std::move(styled));
  MediaJobCard& c = card(s, "js");
  auto* anchor = new AppButton(QStringLiteral("Другая модель"), {}, AppButtonKind::tonal, AppButtonSize::sm, view);
  anchor->show();
  c.otherModel(anchor);
  MacMenuPopover* menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = window.findChild<MacMenuPopover*>()) != nullptr; }));
  menu->pick(11);  // "Все модели (12)…"
  AppModalHost* sheet = nullptr;
  ASSERT_TRUE(eventually([&] {
    sheet = uitest::openModal(window);
    return sheet && sheet->findChild<QWidget*>(QStringLiteral("media-model-openrouter:vangogh"));
  }));
  QWidget* row = sheet->findChild<QWidget*>(QStringLiteral("media-model-openrouter:vangogh"));
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(eventually([&] { return repeats().size() == 1u; })) << said.join(u'|').toStdString();
  EXPECT_EQ(repeats()[0]["model"], "openrouter:vangogh");
  ASSERT_TRUE(eventually([&] { return !c.busy(); }));
  EXPECT_FALSE(composerOf(s)->repeatRequest("c1", "js#openrouter:vangogh"));
  // A job of no known mode with nothing to restore has no models to offer.
  FakeMedia::Job lost;
  lost.record = {{"id", "jv"}, {"thread_id", "c1"}, {"mode", "video.gone"}, {"kind", "video"}, {"status", "done"}};
  media->setJob("jv", std::move(lost));
  MediaJobCard& v = card(s, "jv");
  said.clear();
  v.otherModel(anchor);
  ASSERT_TRUE(eventually([&] { return !said.isEmpty(); }));
  EXPECT_EQ(said[0], "Нет доступных моделей");
  said.clear();
  v.tryAnotherModel(view);
  ASSERT_TRUE(eventually([&] { return !said.isEmpty(); }));
  EXPECT_EQ(said[0], "Каталог моделей пока недоступен — попробуйте ещё раз");
}

}  // namespace
