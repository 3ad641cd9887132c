#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "api/media_api.h"
#include "fake_media.h"
#include "media_studio/media_block.h"
#include "media_studio/media_card_text.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using media_card::MediaJobCard;
using vtest::FakeJson;
using vtest::FakeMedia;

MediaJob jobOf(const Json& j) { return MediaJob::fromJson(j); }

TEST(MediaCardText, FenceBodies) {
  const QString pad = QString(2000, u' ');
  struct Case {
    const char* name;
    QString body;
    std::optional<QString> job;
  };
  const Case cases[] = {
      {"plain", QStringLiteral(R"({"job": "j1", "other": 1})"), QStringLiteral("j1")},
      {"2000 characters", QStringLiteral(R"({"job":"j"})") + pad.left(2000 - 11), QStringLiteral("j")},
      {"2001 characters", QStringLiteral(R"({"job":"j"})") + pad.left(2000 - 10), std::nullopt},
      {"not JSON", QStringLiteral("job: j1"), std::nullopt},
      {"a list", QStringLiteral(R"(["j1"])"), std::nullopt},
      {"job a number", QStringLiteral(R"({"job": 5})"), std::nullopt},
      {"job empty", QStringLiteral(R"({"job": ""})"), std::nullopt},
      {"deep nesting", QStringLiteral("{\"job\":") + QString(600, u'[') + QString(600, u']') + u'}', std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media_card::jobIdOf(c.body), c.job);
  }
}

TEST(MediaCardText, TitlesProgressAndCost) {
  struct Case {
    Json job;
    QString title, progress, cost;
  };
  const Case cases[] = {
      {{{"status", "running"}, {"kind", "image"}, {"mode", "image.create"}, {"progress", 0}},
       "Делаю фото…", "", "Бесплатно"},
      {{{"status", "running"}, {"kind", "image"}, {"mode", "image.edit"}, {"progress", 37}, {"estimate_usd", 0.08}},
       "Меняю фото…", "37 % · ≈$0,08", "Бесплатно"},
      {{{"status", "queued"}, {"kind", "audio"}, {"mode", "audio.transcribe"}}, "Расшифровываю запись…", "", "Бесплатно"},
      {{{"status", "queued"}, {"kind", "video"}, {"gateway", "grok"}}, "Делаю видео…", "", "Без доплаты по подписке"},
      {{{"status", "done"}, {"kind", "video"}, {"gateway", "local"}, {"cost_usd", 0}}, "Видео", "",
       "Без доплаты · на сервере"},
      {{{"status", "done"}, {"kind", "image"}, {"title", "Маяк"}, {"cost_usd", 1.5}}, "Маяк", "", "$1,50"},
      {{{"status", "done"}, {"kind", "image"}, {"cost_usd", 0.02}, {"cost_source", "estimated"}}, "Фото", "",
       "≈$0,02 · оценка по тарифу провайдера"},
      {{{"status", "failed"}, {"kind", "image"}}, "Не получилось", "", "Бесплатно"},
      {{{"status", "failed"}, {"kind", "image"}, {"error", {{"code", "outcome_unknown"}}}}, "Исход неизвестен", "",
       "Бесплатно"},
      {{{"status", "failed"}, {"kind", "video"}, {"error", {{"code", "provider_error"}}}}, "Не получилось", "",
       "Бесплатно"},
      {{{"status", "canceled"}, {"kind", "image"}}, "Отменено", "", "Бесплатно"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job.dump());
    const MediaJob job = jobOf(c.job);
    EXPECT_EQ(media_card::title(job), c.title);
    EXPECT_EQ(media_card::progressText(job), c.progress);
    EXPECT_EQ(media_card::costLabel(job), c.cost);
  }
}

TEST(MediaCardText, WhoLineAndParameters) {
  const Json models = Json::array({{{"id", "anthropic/claude-x"}, {"label", "Claude · X"}}});
  const MediaJob same = jobOf({{"model", "openai/gpt-image-1"}, {"model_title", "GPT Image"}, {"gateway", "chatgpt"},
                               {"author_model", "openai/gpt-5"}});
  EXPECT_EQ(media_card::whoLabel(same, models), QStringLiteral("GPT Image · ChatGPT"));
  const MediaJob other = jobOf({{"model_title", "GPT Image"}, {"gateway", "chatgpt"},
                                {"author_model", "anthropic/claude-x"}});
  EXPECT_EQ(media_card::whoLabel(other, models), QStringLiteral("GPT Image · ChatGPT · дизайн: Claude X"));
  const MediaJob video = jobOf({{"kind", "video"},
                                {"request",
                                 {{"options",
                                   {{"aspect", "16:9"}, {"duration", 5.9}, {"sound", true}, {"camera_motion", "orbit"},
                                    {"style_preset", "nope"}}}}}});
  EXPECT_EQ(media_card::params(video), QStringLiteral("16:9 · 5 с · со звуком · Облет 360°"));
  const MediaJob audio = jobOf({{"kind", "audio"},
                                {"request", {{"options", {{"voice", "Анна"}, {"speed", 1.25}, {"language", "en"},
                                                          {"style_preset", "warm"}}}}}});
  EXPECT_EQ(media_card::params(audio), QStringLiteral("голос: Анна · 1,25× · EN · Тёплый"));
  EXPECT_TRUE(media_card::params(jobOf({{"kind", "video"}, {"request", {{"options", {{"duration", 1e300}}}}}})).isEmpty());
}

// The tried line says what happened in words: the job's model by its title, codes as sentences.
TEST(MediaCardText, TriedLinesNameModelsAndErrorsInWords) {
  const MediaJob job = jobOf({{"model", "imagen:4"}, {"model_title", "Imagen 4"},
                              {"tried", Json::array({{{"gateway", "openrouter"}, {"model", "imagen:4"}, {"error", "timeout"}},
                                                     {{"model", "flux:dev"}, {"error", "weird_code"}},
                                                     {{"model", "flux:pro"}, {"error", "Сервис перегружен"}}})}});
  EXPECT_EQ(media_card::triedText(job),
            QStringLiteral("Пробовали: OpenRouter · Imagen 4: не ответил вовремя; flux:dev: ошибка «weird_code»; "
                           "flux:pro: Сервис перегружен"));
}

TEST(MediaCardText, GridMeasuresNamesAndWordTimes) {
  for (auto [dpr, width] : {std::pair{1.0, 520}, {1.25, 650}, {0.5, 320}, {4.0, 1600}})
    EXPECT_EQ(media_card::decodeWidth(dpr), width) << dpr;
  MediaFile tall;
  tall.width = 100;
  tall.height = 1000;
  EXPECT_DOUBLE_EQ(media_card::tileAspect(tall, true), 0.45);
  EXPECT_DOUBLE_EQ(media_card::tileAspect(MediaFile(), true), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(media_card::tileAspect(tall, false), 1.0);
  MediaFile huge;
  huge.width = 1000000000;
  huge.height = 1;
  EXPECT_DOUBLE_EQ(media_card::tileAspect(huge, true), 2.4);
  MediaFile picture;
  EXPECT_EQ(media_card::saveName(picture), QStringLiteral("media-1.png"));
  MediaFile clip;
  clip.n = 2;
  clip.mime = QStringLiteral("video/mp4");
  EXPECT_EQ(media_card::saveName(clip), QStringLiteral("media-3.mp4"));
  EXPECT_EQ(media_card::cacheKey(QStringLiteral("j1"), 2), QStringLiteral("media-j1-2"));
  struct Word {
    Json entry;
    QString line;
  };
  const Word words[] = {
      {{{"start", 75.4}, {"word", "маяк"}}, "1:15 маяк"}, {{{"start", 59.9996}, {"word", "в"}}, "1:00 в"},
      {{{"start", "3.5"}, {"text", "тумане"}}, "0:03 тумане"}, {{{"start", -1}, {"word", "один"}}, "один"},
      {{{"word", "без"}}, "без"},                        {{{"start", 2}}, "0:02"},
      {{{"start", "abc"}, {"word", "x"}}, "x"},
  };
  for (const Word& w : words) EXPECT_EQ(media_card::wordLine(w.entry), w.line) << w.entry.dump();
}

class MediaCardTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    media = std::make_unique<FakeMedia>(*auth, *chats);
    media->setJobSteps(3);
  }
  void TearDown() override {
    cards.clear();
    media->releaseAll();
    MediaApi::disposeOf(api.get());
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
    media.reset();
  }
  MediaJobCard& card(const char* id) {
    feed::RichBlockContext env;
    env.api = api;
    env.clock = &clock;
    env.say = [this](const QString& text, bool) { said << text; };
    cards.push_back(std::make_unique<MediaJobCard>(env, QString::fromUtf8(id)));
    cards.back()->begin();
    return *cards.back();
  }
  int requests(const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  // Runs the pending poll once it is due.
  void tick(MediaJobCard& c) {
    ASSERT_TRUE(eventually([&] { return c.pollPending() || c.loadFailed(); }));
    clock.advance(media_card::kPollEveryMs);
  }
  // A running job made by a submission.
  QString submitted(const char* text = "Маяк в тумане", const char* model = "flux:schnell",
                    Json options = Json::object()) {
    const Json body{{"id", "s-" + std::to_string(++sent)}, {"mode", "image.create"}, {"text", text}, {"model", model},
                    {"options", std::move(options)}, {"confirm_usd", 5}};
    const Json answer = vtest::runTask(MediaApi::of(api).send(QStringLiteral("c1"), body));
    const QString reply = jsonMemberText(answer["reply"], "text");
    const qsizetype at = reply.indexOf(QStringLiteral("job-"));
    return reply.mid(at, reply.indexOf(u'"', at) - at);
  }

  core::ManualClock clock;
  std::unique_ptr<FakeMedia> media;
  std::vector<std::unique_ptr<MediaJobCard>> cards;
  QStringList said;
  int sent = 0;
};

TEST_F(MediaCardTest, ARunningJobIsFollowedToItsFourPictures) {
  chats->putChat("c1", vtest::FakeChat{});
  const QString id = submitted("Маяк в тумане", "imagen:4", {{"n", 4}});
  MediaJobCard& c = card(id.toUtf8().constData());
  ASSERT_TRUE(eventually([&] { return c.job().has_value(); }));
  EXPECT_EQ(media_card::title(*c.job()), QStringLiteral("Делаю фото…"));
  EXPECT_EQ(c.job()->progress, 0);
  tick(c);
  ASSERT_TRUE(eventually([&] { return c.job()->progress > 0; }));
  EXPECT_EQ(media_card::progressText(*c.job()), QStringLiteral("66 % · ≈$1,20"));
  tick(c);
  ASSERT_TRUE(eventually([&] { return c.job()->done(); }));
  EXPECT_EQ(c.job()->files.size(), 4u);
  EXPECT_TRUE(c.sawRunning());
  EXPECT_FALSE(c.pollPending());
  // Finished, it is remembered: another card asks nothing.
  const int asked = requests("/v1/media/jobs/" + id.toStdString());
  MediaJobCard& again = card(id.toUtf8().constData());
  EXPECT_TRUE(again.job() && again.job()->done());
  EXPECT_EQ(requests("/v1/media/jobs/" + id.toStdString()), asked);
}

TEST_F(MediaCardTest, LoadsGiveUpAfterFourTriesOrAtOnceWhenTheJobIsGone) {
  MediaJobCard& missing = card("nope");
  ASSERT_TRUE(eventually([&] { return missing.loadFailed(); }));
  EXPECT_EQ(requests("/v1/media/jobs/nope"), 1);

  media->setJob("j5", {{{"id", "j5"}, {"status", "running"}}, {}, {}});
  media->failRoute(FakeMedia::kJob, 500, "boom");
  MediaJobCard& failing = card("j5");
  for (int i = 0; i < 3; ++i) tick(failing);
  ASSERT_TRUE(eventually([&] { return failing.loadFailed(); }));
  EXPECT_EQ(requests("/v1/media/jobs/j5"), 4);
  // «Повторить» asks the server again, with four tries more.
  media->clearFailure(FakeMedia::kJob);
  failing.retryLoad();
  ASSERT_TRUE(eventually([&] { return failing.job().has_value(); }));
  EXPECT_FALSE(failing.loadFailed());
}

TEST_F(MediaCardTest, CancelIsSentOnceAndAFailedJobOffersItsRecheck) {
  chats->putChat("c1", vtest::FakeChat{});
  const QString id = submitted();
  MediaJobCard& c = card(id.toUtf8().constData());
  ASSERT_TRUE(eventually([&] { return c.job().has_value(); }));
  c.cancel();
  c.cancel();
  ASSERT_TRUE(eventually([&] { return c.job()->canceled(); }));
  EXPECT_EQ(requests("/v1/media/jobs/" + id.toStdString() + "/cancel"), 1);
  EXPECT_EQ(media_card::errorText(*c.job()), QStringLiteral("Задание отменено"));

  const QString unknown = submitted("исход неизвестен");
  MediaJobCard& u = card(unknown.toUtf8().constData());
  for (int i = 0; i < 2; ++i) tick(u);
  ASSERT_TRUE(eventually([&] { return u.job() && u.job()->failed(); }));
  EXPECT_EQ(u.job()->errorCode, QStringLiteral("outcome_unknown"));
  u.recheck();
  ASSERT_TRUE(eventually([&] { return u.job()->done(); })) << said.join(u'|').toStdString();
}

TEST_F(MediaCardTest, HostileJobsShowTheirStateWithoutRequestsOffTheServer) {
  FakeJson files = FakeJson::array({{{"n", 0}, {"url", "https://evil.example/x.png"}, {"mime", "image/png"}},
                                    {{"n", 1}, {"url", "/v1/../../etc/passwd"}, {"width", 1e9}, {"height", 1}},
                                    {{"n", 2}, {"url", "/v1/media/jobs/jb/files/2"}, {"bars", FakeJson::array()}}});
  FakeJson words = FakeJson::array();
  for (int i = 0; i < 100000; ++i) words.push_back({{"start", i}, {"word", "слово"}});
  media->setJob("jb", {{{"id", "jb"}, {"status", "done"}, {"kind", "image"}, {"files", files}}, {"corrupt"}, {"bad"}});
  media->setJob("jw", {{{"id", "jw"}, {"status", "done"}, {"kind", "audio"}, {"mode", "audio.transcribe"},
                        {"transcript", "текст"}, {"words", words}, {"files", FakeJson::array()}},
                       {}, {}});
  media->setJob("jx", {{{"id", "jx"}, {"status", "done"}, {"files", "not a list"}}, {}, {}});
  MediaJobCard& bad = card("jb");
  ASSERT_TRUE(eventually([&] { return bad.job().has_value(); }));
  for (const MediaFile& f : bad.job()->files) bad.preview(f, 520);
  ASSERT_TRUE(eventually([&] {
    for (const MediaFile& f : bad.job()->files)
      if (!bad.preview(f, 520).done) return false;
    return true;
  }));
  for (const MediaFile& f : bad.job()->files) EXPECT_TRUE(bad.preview(f, 520).image.isNull());
  MediaJobCard& w = card("jw");
  ASSERT_TRUE(eventually([&] { return w.job().has_value(); }));
  EXPECT_LE(w.job()->words->size(), 100000u);
  // A job the client cannot read is a failed load.
  MediaJobCard& x = card("jx");
  for (int i = 0; i < 3; ++i) tick(x);
  ASSERT_TRUE(eventually([&] { return x.loadFailed(); }));
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find(".."), std::string::npos) << r.path;
}

}  // namespace

namespace {

// The card's view as the feed places it.
class MediaCardViewTest : public MediaCardTest {
 protected:
  feed::BlockPtr placed(const char* id) {
    feed::RichBlockContext env;
    env.api = api;
    env.clock = &clock;
    env.say = [this](const QString& text, bool) { said << text; };
    feed::BlockPtr block = buildMediaBlock(md::BuildContext(), env, QStringLiteral(R"({"job": "%1"})").arg(id));
    EXPECT_TRUE(block);
    viewport.resize(700, 2000);
    block->place(&viewport, QRectF(0, 0, 600, block->size(600).height()));
    return block;
  }
  template <class W>
  W* find(const char* name) {
    return viewport.findChild<W*>(QLatin1String(name));
  }
  QWidget viewport;
};

TEST_F(MediaCardViewTest, ProgressShowsItsPercentOrMovesWithoutOne) {
  media->setJob("jp", {{{"id", "jp"}, {"status", "running"}, {"progress", 37}, {"estimate_usd", 0.08}}, {}, {}});
  media->setJob("j0", {{{"id", "j0"}, {"status", "queued"}, {"progress", 0}}, {}, {}});
  auto running = placed("jp");
  ASSERT_TRUE(eventually([&] {
    auto* text = find<KitLabel>("media-progress-text");
    return text && text->text() == QStringLiteral("37 % · ≈$0,08");
  }));
  auto* bar = find<LinearProgress>("media-progress");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->value(), 0.37);
  running.reset();
  uitest::settle();
  auto queued = placed("j0");
  ASSERT_TRUE(eventually([&] {
    auto* b = find<LinearProgress>("media-progress");
    auto* title = find<KitLabel>("media-title");
    return b && !b->value() && title && title->text() == QStringLiteral("Делаю фото…");
  }));
}

TEST_F(MediaCardViewTest, ATranscriptOpensItsTimecodesAndALongListIsCut) {
  FakeJson words = FakeJson::array();
  for (int i = 0; i < 100000; ++i) words.push_back({{"start", i * 0.4}, {"word", "слово"}});
  media->setJob("jt", {{{"id", "jt"}, {"status", "done"}, {"kind", "audio"}, {"mode", "audio.transcribe"},
                        {"transcript", "Добрый день"}, {"detected_language", "ru"}, {"words", words},
                        {"files", FakeJson::array()}},
                       {}, {}});
  auto block = placed("jt");
  ASSERT_TRUE(eventually([&] { return find<AppButton>("media-words-toggle") != nullptr; }));
  EXPECT_EQ(find<KitLabel>("media-transcript")->text(), QStringLiteral("Добрый день"));
  EXPECT_EQ(find<KitLabel>("media-detected-lang")->text(), QStringLiteral("Язык: RU"));
  auto* list = find<KitLabel>("media-words-list");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->isVisibleTo(&viewport));
  auto* toggle = find<AppButton>("media-words-toggle");
  QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
  EXPECT_TRUE(list->isVisibleTo(&viewport));
  EXPECT_TRUE(list->text().startsWith(QStringLiteral("0:00\u00A0слово   0:00\u00A0слово")));
  EXPECT_EQ(list->text().count(QStringLiteral("слово")), 5000);
}

}  // namespace
