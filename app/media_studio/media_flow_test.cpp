#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "fake_media.h"
#include "media/media_composer.h"
#include "media_studio/media_flow.h"
#include "media_studio/media_sheet.h"
#include "state/app_state_test_fixture.h"
#include "state/session_companions.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::FakeMedia;
using vtest::runTask;

// A picture task whose models cost what their ids say.
FakeJson pricedCatalogue() {
  FakeJson models = FakeJson::array();
  for (const auto& [id, usd] : {std::pair{"p100", 1.0}, {"p101", 1.01}, {"p030", 0.3}})
    models.push_back({{"id", id},
                      {"title", std::string("Модель ") + id},
                      {"gateway", "openrouter"},
                      {"billing_kind", "api"},
                      {"ready", true},
                      {"estimate_usd", usd}});
  models.push_back({{"id", "sub"}, {"title", "По подписке"}, {"gateway", "chatgpt"}, {"billing_kind", "subscription"},
                    {"ready", true}, {"estimate_usd", 5}});
  FakeJson catalogue = FakeMedia::demoCatalogue();
  catalogue["modes"] = FakeJson::array({{{"id", "image.create"},
                                         {"kind", "image"},
                                         {"title", "Создать изображение"},
                                         {"default", "auto"},
                                         {"models", models}}});
  return catalogue;
}

class MediaFlowTest : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    apptest::AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
    media->setCatalogue(pricedCatalogue());
    // The session keeps the markers of the composer in use.
    MediaSessionFace& face = wiring->fill<MediaSessionFace>();
    face.saved = [this](const std::shared_ptr<Api>&) { return composer ? composer->saved() : Json(); };
    face.restore = [this](const std::shared_ptr<Api>& a, const Json& saved) {
      composer = std::make_shared<MediaComposer>(a);
      composer->restoreMarkers(saved);
    };
    window.resize(900, 700);
    window.show();
    view = new QWidget(&window);
  }
  void TearDown() override {
    media->releaseAll();
    while (AppModalHost* host = uitest::openModal(window)) {
      host->dismiss();
      uitest::settle();
    }
    composer.reset();
    AppTheme::uninstall();
    apptest::AppStateSendingTest::TearDown();
    media.reset();
  }

  AppState& ready() {
    AppState& s = started();
    if (!composer) composer = std::make_shared<MediaComposer>(s.api);
    runTask(composer->refresh());
    return s;
  }
  static Json bodyFor(const char* model, const char* id = "sub-1") {
    return Json{{"id", id},       {"mode", "image.create"},    {"text", "Маяк в тумане"}, {"attachments", Json::array()},
                {"model", model}, {"options", Json::object()}, {"source", nullptr},       {"confirm_usd", nullptr}};
  }
  MediaQuote quoteOf(AppState& s, const char* model) {
    Json b = bodyFor(model);
    return runTask(MediaApi::of(s.api).quote(QStringLiteral("c1"), b));
  }

  // One run of the flow, left running while dialogs are answered.
  struct Run {
    bool done = false;
    Json answer;
    std::exception_ptr error;
  };
  std::shared_ptr<Run> start(AppState& s, Json body, std::optional<MediaQuote> shown = std::nullopt) {
    auto run = std::make_shared<Run>();
    auto task = postMediaSnapshot(view, &s, composer, QStringLiteral("c1"), std::move(body), std::move(shown),
                                  [this] { ++settingsOpened; });
    [](QCoro::Task<Json> t, std::shared_ptr<Run> r) -> QCoro::Task<> {
      try {
        r->answer = co_await std::move(t);
      } catch (...) {
        r->error = std::current_exception();
      }
      r->done = true;
    }(std::move(task), run);
    return run;
  }
  // The dialog shown now, once there is one.
  AppDialog* dialog() {
    AppDialog* found = nullptr;
    eventually([&] {
      AppModalHost* host = uitest::openModal(window);
      found = host ? host->findChild<AppDialog*>() : nullptr;
      return found != nullptr;
    });
    return found;
  }
  void press(const char* name) {
    AppDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    auto* b = d->findChild<AppButton*>(QLatin1String(name));
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    uitest::settle();
  }
  void finish(const std::shared_ptr<Run>& run) { ASSERT_TRUE(eventually([&] { return run->done; })); }
  static bool quiet(const std::shared_ptr<Run>& run) {
    try {
      if (run->error) std::rethrow_exception(run->error);
    } catch (const QuietSendError&) {
      return true;
    } catch (...) {
      return false;
    }
    return false;
  }
  std::vector<FakeJson> submits() const { return media->bodies(FakeMedia::kSubmit); }

  std::unique_ptr<FakeMedia> media;
  std::shared_ptr<MediaComposer> composer;
  QWidget window;
  QPointer<QWidget> view;
  int settingsOpened = 0;
};

TEST_F(MediaFlowTest, AnEstimateAtTheThresholdSendsAtOnceAndOneAboveAsks) {
  AppState& s = ready();
  auto atOnce = start(s, bodyFor("p100"));
  finish(atOnce);
  ASSERT_FALSE(atOnce->error) << s.notice.toStdString();
  ASSERT_EQ(submits().size(), 1u);
  EXPECT_TRUE(submits()[0]["confirm_usd"].is_null());
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
  EXPECT_TRUE(atOnce->answer["reply"].is_object());

  auto asking = start(s, bodyFor("p101", "sub-2"));
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), QStringLiteral("Запустить задание?"));
  press("confirm-ok");
  finish(asking);
  ASSERT_FALSE(asking->error) << s.notice.toStdString();
  ASSERT_EQ(submits().size(), 2u);
  EXPECT_EQ(submits()[1]["confirm_usd"], 1.01);
  EXPECT_EQ(submits()[1]["id"], "sub-2");
}

TEST_F(MediaFlowTest, TheSameOfferAsksNothingThenTheServersPriceIsConfirmedAndResent) {
  AppState& s = ready();
  const MediaQuote shown = quoteOf(s, "p030");
  media->refuseNextSubmit(409, {{"detail", "media_confirm"}, {"estimate_usd", 2.5}});
  auto run = start(s, bodyFor("p030"), shown);
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), QStringLiteral("Это стоит ≈$2,50. Запустить?"));
  ASSERT_EQ(submits().size(), 1u);
  EXPECT_TRUE(submits()[0]["confirm_usd"].is_null());
  // The marker is armed while the consent is asked.
  EXPECT_TRUE(composer->uncertainIn(QStringLiteral("c1")));
  press("confirm-ok");
  finish(run);
  ASSERT_FALSE(run->error) << s.notice.toStdString();
  ASSERT_EQ(submits().size(), 2u);
  EXPECT_EQ(submits()[1]["confirm_usd"], 2.5);
  EXPECT_EQ(submits()[1]["id"], submits()[0]["id"]);
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
}

TEST_F(MediaFlowTest, AChangedOfferIsTitledSoAndCarriesTheNewEstimate) {
  AppState& s = ready();
  const MediaQuote shown = quoteOf(s, "p100");
  auto run = start(s, bodyFor("p030"), shown);
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), QStringLiteral("Расчёт изменился"));
  press("confirm-ok");
  finish(run);
  ASSERT_EQ(submits().size(), 1u);
  EXPECT_EQ(submits()[0]["confirm_usd"], 0.3);
}

TEST_F(MediaFlowTest, ASubscriptionNeverAsksBecauseOfItsPrice) {
  AppState& s = ready();
  auto run = start(s, bodyFor("sub"));
  finish(run);
  EXPECT_FALSE(run->error) << s.notice.toStdString();
  EXPECT_EQ(submits().size(), 1u);
}

TEST_F(MediaFlowTest, AFourthConfirmationRoundEndsTheRunAndClearsTheMarker) {
  AppState& s = ready();
  for (int i = 0; i < 4; ++i) media->refuseNextSubmit(409, {{"detail", "media_confirm"}, {"estimate_usd", " 3 "}});
  auto run = start(s, bodyFor("p030"), quoteOf(s, "p030"));
  for (int i = 0; i < 3; ++i) {
    AppDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title(), QStringLiteral("Это стоит ≈$3,00. Запустить?"));
    press("confirm-ok");
    ASSERT_TRUE(eventually([&] { return run->done || int(submits().size()) == i + 2; }));
  }
  finish(run);
  ASSERT_TRUE(run->error);
  EXPECT_FALSE(quiet(run));
  EXPECT_EQ(submits().size(), 4u);
  EXPECT_EQ(submits()[3]["confirm_usd"], 3);
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
}

// What each refusal of the submission leaves behind.
TEST_F(MediaFlowTest, RefusalsKeepTheMarkerOnlyWhenMoneyMayHaveGone) {
  struct Case {
    const char* name;
    int status;
    FakeJson body;
    bool kept;
    const char* notice;  // "" : the flow fails with the error itself
  };
  const Case cases[] = {
      {"text at 503", 503, {{"detail", "media_text"}}, true, "Добавьте описание задания (до 4000 знаков)"},
      {"text at 422", 422, {{"detail", "media_text"}}, false, "Добавьте описание задания (до 4000 знаков)"},
      {"reason", 422, {{"detail", "media_options"}, {"reason", "Нет такого формата"}}, false, "Нет такого формата"},
      {"unavailable", 409, {{"detail", "media_model_unavailable"}}, false,
       "Модель недоступна через это подключение. Выберите другую модель"},
      {"quote changed", 409, {{"detail", "media_quote_changed"}}, true,
       "Параметры или цена изменились. Проверьте новый расчёт и отправьте ещё раз"},
      {"server fault", 500, {{"detail", "boom"}}, true, ""},
      {"input size", 413, {{"detail", "media_input_size"}}, false, ""},
  };
  AppState& s = ready();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    composer->settleSubmission(QStringLiteral("c1"), QStringLiteral("sub-1"));
    s.notice.clear();
    media->refuseNextSubmit(c.status, c.body);
    auto run = start(s, bodyFor("p030"), quoteOf(s, "p030"));
    finish(run);
    ++n;
    EXPECT_EQ(int(submits().size()), n);
    EXPECT_EQ(composer->uncertainIn(QStringLiteral("c1")), c.kept);
    ASSERT_TRUE(run->error);
    EXPECT_EQ(quiet(run), *c.notice != 0);
    if (*c.notice) {
      EXPECT_EQ(s.notice, QString::fromUtf8(c.notice));
    }
  }
}

TEST_F(MediaFlowTest, TheDayLimitShowsItsDialogAndOpensTheSettings) {
  AppState& s = ready();
  media->refuseNextSubmit(409, {{"detail", "media_day_limit"}});
  auto run = start(s, bodyFor("p030"));
  AppDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), QStringLiteral("Лимит на сегодня"));
  press("media-day-limit-settings");
  finish(run);
  EXPECT_TRUE(quiet(run));
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
}

TEST_F(MediaFlowTest, ClosingTheViewDuringTheConsentLeavesNothing) {
  AppState& s = ready();
  auto run = start(s, bodyFor("p101"));
  ASSERT_NE(dialog(), nullptr);
  delete view.data();
  press("confirm-ok");
  finish(run);
  EXPECT_TRUE(quiet(run));
  EXPECT_TRUE(submits().empty());
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
}

TEST_F(MediaFlowTest, ACancelledConsentSendsNothing) {
  AppState& s = ready();
  auto run = start(s, bodyFor("p101"));
  press("confirm-cancel");
  finish(run);
  EXPECT_TRUE(quiet(run));
  EXPECT_TRUE(submits().empty());
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
}

TEST_F(MediaFlowTest, AFailedSaveBeforeTheFirstAttemptSettlesAndFailsWithTheSave) {
  AppState& s = ready();
  // The session's store refuses every write.
  auto refusing = std::make_shared<apptest::RefusingPrefs>();
  s.prefs = refusing.get();
  auto run = start(s, bodyFor("p030"));
  finish(run);
  s.prefs = prefs.get();
  ASSERT_TRUE(run->error);
  EXPECT_FALSE(quiet(run));
  EXPECT_TRUE(submits().empty());
  EXPECT_FALSE(composer->uncertainIn(QStringLiteral("c1")));
}

TEST_F(MediaFlowTest, ASendKilledBeforeItsAnswerLeavesTheMarkerForTheNextStart) {
  AppState& s = ready();
  media->holdNext(FakeMedia::kSubmit);
  auto run = start(s, bodyFor("p030"));
  ASSERT_TRUE(eventually([&] { return media->held(FakeMedia::kSubmit) == 1; }));
  // The record as the killed process left it, read by a fresh start.
  composer.reset();
  AppState& again = makeState();
  runTask(again.start());
  ASSERT_TRUE(composer);
  EXPECT_TRUE(composer->uncertainIn(QStringLiteral("c1")));
  media->release(FakeMedia::kSubmit);
  finish(run);
}

// The local server's own catalogue: the quote, the consent and the job
// price the pictures asked for at the model's price per picture, and the
// picker shows every priced model's price.
TEST_F(MediaFlowTest, TheLocalCataloguePricesPerPictureOnEveryStep) {
  media->setCatalogue(FakeMedia::demoCatalogue());
  AppState& s = ready();
  const struct {
    int n;
    double usd;
    bool asks;
  } cases[] = {{1, 0.3, false}, {4, 1.2, true}};
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Json body = bodyFor("imagen:4", ("imagen-" + std::to_string(c.n)).c_str());
    body["options"] = {{"n", c.n}};
    const MediaQuote q = runTask(MediaApi::of(s.api).quote(QStringLiteral("c1"), body));
    ASSERT_TRUE(q.estimateUsd);
    EXPECT_DOUBLE_EQ(*q.estimateUsd, c.usd);
    auto run = start(s, body);
    if (c.asks) {
      AppDialog* d = dialog();
      ASSERT_NE(d, nullptr);
      QStringList texts;
      for (KitLabel* l : d->findChildren<KitLabel*>()) texts << l->text();
      EXPECT_TRUE(texts.join(u'|').contains(mediaEstimate(c.usd) + QStringLiteral(" за всё задание")))
          << texts.join(u'|').toStdString();
      press("confirm-ok");
    }
    finish(run);
    ASSERT_FALSE(run->error) << s.notice.toStdString();
    ASSERT_EQ(submits().size(), std::size_t(++sent));
    const QString reply = jsonMemberText(run->answer["reply"], "text");
    const qsizetype at = reply.indexOf(QStringLiteral("job-"));
    const QString job = reply.mid(at, reply.indexOf(u'"', at) - at);
    const MediaJob made = runTask(MediaApi::of(s.api).job(job));
    ASSERT_TRUE(made.estimateUsd);
    EXPECT_DOUBLE_EQ(*made.estimateUsd, c.usd);
  }
  for (const auto& [task, id, price] : {std::tuple{"image.create", "flux:schnell", "$0,02 за картинку"},
                                        {"image.create", "imagen:4", "$0,30 за картинку"},
                                        {"video.text", "kling:2.1", "$0,35 за 5 с"}}) {
    SCOPED_TRACE(id);
    const MediaMode mode = composer->knownModes().at(QString::fromUtf8(task));
    const auto m = std::find_if(mode.models.begin(), mode.models.end(),
                                [&](const MediaModel& x) { return x.id == QString::fromUtf8(id); });
    ASSERT_NE(m, mode.models.end());
    const QString subtitle = mediaModelSubtitle(*m, mode.kind);
    EXPECT_TRUE(subtitle.endsWith(QString::fromUtf8(price))) << subtitle.toStdString();
  }
}

TEST(MediaErrorText, TheCodesTextsAndRejections) {
  struct Case {
    int status;
    const char* code;
    std::optional<Json> extra;
    std::optional<QString> text;
    bool rejected;
  };
  const Case cases[] = {
      {409, "media_day_limit", {}, QString::fromUtf8(media_flow::kDayLimitText), true},
      {409, "media_confirm", {}, std::nullopt, true},
      {422, "media_lyrics", Json{{"reason", 5}}, QStringLiteral("5"), true},
      {422, "media_lyrics", {}, QStringLiteral("Добавьте слова песни"), true},
      {502, "media_needs_image", {}, QStringLiteral("Приложите фото"), false},
      {0, "media_needs_video", {}, QStringLiteral("Приложите видео"), false},
      {409, "media_repeat_running", {}, QStringLiteral("Это задание ещё выполняется. Новый запуск не создан"), false},
      {422, "attachment_unavailable", {}, std::nullopt, true},
      {422, "something_else", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ApiError e(c.status, QString::fromUtf8(c.code), c.extra);
    EXPECT_EQ(mediaErrorText(e), c.text);
    EXPECT_EQ(mediaDefinitelyRejected(e), c.rejected);
  }
}

TEST(MediaAmount, NumbersAndNumericTexts) {
  EXPECT_EQ(mediaAmount(Json(2.5)), 2.5);
  EXPECT_EQ(mediaAmount(Json(" 3 ")), 3.0);
  EXPECT_EQ(mediaAmount(Json("1.25")), 1.25);
  EXPECT_EQ(mediaAmount(Json("abc")), std::nullopt);
  EXPECT_EQ(mediaAmount(Json("1e9")), std::nullopt);
  EXPECT_EQ(mediaAmount(Json()), std::nullopt);
}

}  // namespace
