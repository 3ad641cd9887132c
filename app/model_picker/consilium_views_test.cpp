// The consilium's views: the result card in a reply, the live strip of a
// running turn and the transcript dialog, against the local server.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>

#include "fake_consilium.h"
#include "held_route.h"
#include "markdown/md_build.h"
#include "model_picker/consilium_card.h"
#include "model_picker/consilium_live.h"
#include "model_picker/consilium_marks.h"
#include "model_picker/consilium_transcript.h"
#include "reply/rich_blocks.h"
#include "state/app_state_test_fixture.h"
#include "state/live_turn.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeJson;

Json blockJson() { return vtest::demoConsiliumBody("t1"); }

ConsiliumBlock parsed(const Json& body) {
  auto b = ConsiliumBlock::parse(QString::fromStdString(body.dump()));
  EXPECT_TRUE(b);
  return b ? *b : ConsiliumBlock{};
}

QString textOf(feed::Block* b) { return b ? b->plainText() : QString(); }

void shoot(feed::Block& b, const QString& name, qreal width = 560) {
  const QSizeF s = b.size(width);
  QImage img(s.toSize() + QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  feed::PaintEnv env;
  const AppTokens& t = AppTokens::of(nullptr);
  env.tokens = &t;
  b.paint(p, QPointF(8, 8), env);
  p.end();
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  img.save(uitest::artifactDir() + "/consilium_" + name + ".png");
}

// ---- The card ---------------------------------------------------------------

TEST(ConsiliumCard, ShowsOutcomeMembersAndFooter) {
  Json body = blockJson();
  body["members"][2]["status"] = "failed";
  body["members"].push_back(Json{{"letter", "D"}, {"model", "kimi/k2"}, {"position", "Своё"}});
  body["dissent"] = Json::array({"C", "D"});
  body["confidence"] = 0;
  body["rounds"] = 2;
  body["calls"] = 7;
  body["secs"] = 65;
  feed::RichBlockContext env;
  auto card = std::make_shared<ConsiliumCard>(env, parsed(body));
  EXPECT_EQ(textOf(card->element("consilium-confidence")), "уверенность 0%");
  EXPECT_EQ(textOf(card->element("consilium-foot")), "2 раунда · 7 запросов · 1 мин 5 с");
  EXPECT_TRUE(card->element("consilium-summary"));
  const QString a = textOf(card->element("consilium-member-A"));
  EXPECT_TRUE(a.contains("· xhigh · изучено: 2")) << a.toStdString();
  // chair_effort is present: a member without its own effort shows none it
  // cannot know (no model list), a failed dissenter is "не ответил".
  const QString c = textOf(card->element("consilium-member-C"));
  EXPECT_TRUE(c.contains("не ответил")) << c.toStdString();
  EXPECT_FALSE(c.contains("особое мнение"));
  EXPECT_TRUE(textOf(card->element("consilium-member-D")).contains("особое мнение"));
  EXPECT_TRUE(card->element("consilium-open"));
  EXPECT_FALSE(card->element("consilium-execute")) << "no send action, no agent";
  EXPECT_TRUE(card->plainText().contains("Большинство 1:2")) << "three answered, two dissent";

  // The failed row ignores taps; an answered one opens its position whole.
  EXPECT_TRUE(card->press("consilium-member-C"));
  EXPECT_FALSE(card->memberExpanded("C"));
  EXPECT_TRUE(card->press("consilium-member-A"));
  EXPECT_TRUE(card->memberExpanded("A"));
  shoot(*card, "card");

  Json bare = blockJson();
  for (const char* k : {"turn", "confidence", "rounds", "calls", "secs", "summary"}) bare.erase(k);
  auto quiet = std::make_shared<ConsiliumCard>(env, parsed(bare));
  for (const char* k : {"consilium-confidence", "consilium-foot", "consilium-open", "consilium-execute", "consilium-summary"})
    EXPECT_FALSE(quiet->element(k)) << k;
}

TEST(ConsiliumCard, ShowsEffortsOnlyWhenTheBlockHasEffortFacts) {
  Json body{{"outcome", "unanimous"},
            {"members", {{{"letter", "A"}, {"model", "m/x"}}, {{"letter", "B"}, {"model", "m/y"}}}}};
  feed::RichBlockContext env;
  auto plain = std::make_shared<ConsiliumCard>(env, parsed(body));
  EXPECT_EQ(textOf(plain->element("consilium-member-A")), "A\nx") << "no facts: the model name alone";
  EXPECT_TRUE(plain->plainText().contains("Единогласно"));
  body["members"][1]["effort"] = "on";
  auto withEffort = std::make_shared<ConsiliumCard>(env, parsed(body));
  EXPECT_TRUE(textOf(withEffort->element("consilium-member-B")).contains("· глубоко"));
}

TEST(ConsiliumCard, BuilderRefusesWhatIsNoBlock) {
  const md::BuildContext context;
  const feed::RichBlockContext env;
  EXPECT_FALSE(buildConsiliumBlock(context, env, "{"));
  EXPECT_FALSE(buildConsiliumBlock(context, env, QString(200001, u' ')));
  EXPECT_TRUE(dynamic_cast<ConsiliumCard*>(buildConsiliumBlock(context, env, QString::fromStdString(blockJson().dump())).get()));
}

TEST(ConsiliumMarks, PlateAndBadgeColours) {
  const AppTokens& t = AppTokens::of(nullptr);
  const BadgeOptions unanimous = outcomePlateOptions(t, "unanimous");
  EXPECT_EQ(unanimous.color, t.green);
  EXPECT_EQ(unanimous.icon, "check");
  EXPECT_EQ(outcomePlateOptions(t, "majority").color, t.amber);
  EXPECT_TRUE(outcomePlateOptions(t, "majority").icon.isEmpty());
  EXPECT_EQ(outcomePlateOptions(t, "split").background, t.sidebar);
  EXPECT_EQ(SeatBadge::colorsOf(t, "B", false), std::make_pair(t.blue, t.blueTint));
  EXPECT_EQ(SeatBadge::colorsOf(t, "B", true), std::make_pair(t.text3, t.sidebar));
}

// ---- The live strip ---------------------------------------------------------

Json seatJson(const char* letter, const char* status, Json extra = Json::object()) {
  Json s{{"letter", letter}, {"model", "claude/opus"}, {"status", status}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

TEST(ConsiliumLive, RoundBarTitleAndStage) {
  using S = ConsiliumLive::Segment;
  struct Case {
    const char* name;
    Json status;
    QString title;
    std::vector<S> segments;
    bool pulse;
  };
  const Case cases[] = {
      {"no rounds", Json::object(), "Консилиум · Раунд 1 из 1", {S::ahead}, false},
      {"rounds_max 0", Json{{"rounds_max", 0}}, "Консилиум · Раунд 1 из 0", {S::ahead}, false},
      {"review 2 of 3", Json{{"stage", "review"}, {"round", 2}, {"rounds_max", 3}}, "Консилиум · Раунд 2 из 3",
       {S::done, S::current, S::ahead}, true},
      {"done 3 of 3", Json{{"stage", "done"}, {"round", 3}, {"rounds_max", 3}}, "Консилиум · Итог",
       {S::done, S::done, S::ahead}, false},
      {"stopped", Json{{"stage", "stopped"}, {"round", 2}, {"rounds_max", 2}}, "Консилиум · Раунд 2 из 2",
       {S::done, S::ahead}, false},
      {"huge round", Json{{"stage", "answers"}, {"round", 1e300}, {"rounds_max", 2}}, "Консилиум · Раунд 1 из 2",
       {S::current, S::ahead}, true},
  };
  for (const Case& c : cases) {
    const auto s = ConsiliumLive::shownOf(c.status, 0, Json::array());
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_EQ(s.segments, c.segments) << c.name;
    EXPECT_EQ(s.pulse, c.pulse) << c.name;
  }
  EXPECT_TRUE(ConsiliumLive::shownOf(Json::array({1}), 0, Json::array()).empty) << "a list is no status";
}

TEST(ConsiliumLive, SeatsAgreementAndClock) {
  const Json status{
      {"stage", "answers"},
      {"seats",
       {seatJson("A", "writing", {{"position", "P"}, {"preview", "V"}}), seatJson("B", "writing", {{"preview", "V"}}),
        seatJson("C", "failed", {{"position", "P"}}), 5, Json{{"model", "x"}}}},
      {"rounds",
       {Json{{"n", 1}, {"agreement", {{"groups", {{"A", "B"}, {"C"}}}, {"crux", "Спор"}}}},
        Json{{"n", 2}, {"agreement", {{"groups", Json::array()}}}}}}};
  const auto s = ConsiliumLive::shownOf(status, 3725, Json::array());
  ASSERT_EQ(s.seats.size(), 3u);
  EXPECT_EQ(s.seats[0].caption, "P");
  EXPECT_EQ(s.seats[1].caption, "V");
  EXPECT_EQ(s.seats[2].caption, "");
  EXPECT_TRUE(s.seats[2].failed);
  EXPECT_EQ(s.seats[2].word, "не ответил");
  EXPECT_EQ(s.agreement, "Сходятся: A, B · против: C");
  EXPECT_EQ(s.crux, "Спор");
  EXPECT_EQ(s.clock, "62:05");
  for (const auto& [secs, text] : std::vector<std::pair<qint64, QString>>{{-5, "0:00"}, {7, "0:07"}, {750, "12:30"}, {4503, "75:03"}})
    EXPECT_EQ(ConsiliumLive::clockText(secs), text);
}

TEST(ConsiliumLive, ReadsTheTurnOnEveryTick) {
  const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  auto turn = std::make_shared<LiveTurn>("t1", std::nullopt, std::nullopt, Json(), start);
  QDateTime now = start.addMSecs(7'900);
  auto live = std::make_shared<ConsiliumLive>(nullptr, turn, [&now] { return now; });
  EXPECT_TRUE(live->shown().empty) << "no status yet";
  EXPECT_TRUE(live->ticking());
  turn->consilium = Json{{"stage", "review"}, {"round", 2}, {"rounds_max", 3}};
  now = start.addSecs(750);
  live->tick();
  EXPECT_EQ(live->shown().clock, "12:30");
  EXPECT_EQ(live->shown().stage, "Разбирают ответы друг друга");
  now = start.addSecs(-30);  // the clock behind the start
  live->tick();
  EXPECT_EQ(live->shown().clock, "0:00");
  turn->consilium = vtest::demoConsiliumStatus();
  live->tick();
  EXPECT_EQ(live->shown().title, "Консилиум · Итог");
  shoot(*live, "live");
}

// The stage line breathes on the shared pulse while a stage runs: smoothly,
// through the ticks, still under reduced motion, never once finished.
TEST(ConsiliumLive, StageLineBreathesWhileAStageRuns) {
  core::ManualClock clock(0);
  const int before = rich::RichPlaceholder::alive();
  auto turn = std::make_shared<LiveTurn>("t1", std::nullopt, std::nullopt, Json(), QDateTime::currentDateTime());
  turn->consilium = Json{{"stage", "review"}, {"round", 2}, {"rounds_max", 3}};
  auto live = std::make_shared<ConsiliumLive>(nullptr, turn);
  ASSERT_TRUE(live->stagePulsing());
  EXPECT_EQ(rich::RichPlaceholder::alive(), before + 1);
  feed::PaintEnv moving, still;
  moving.clock = still.clock = &clock;
  still.reducedMotion = true;
  std::vector<qreal> seen;
  for (qint64 ms = 0; ms <= 1400; ms += 200) {
    clock.setMs(ms);
    live->tick();
    seen.push_back(live->stageOpacity(moving));
  }
  EXPECT_DOUBLE_EQ(seen.front(), 1.0);
  EXPECT_NEAR(seen.back(), 0.55, 1e-9);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i], seen[i - 1]) << "falls on every step, not every other tick";
    EXPECT_GT(seen[i], 0.55 - 1e-9);
  }
  clock.setMs(2100);
  const qreal stopped = live->stageOpacity(still);
  EXPECT_DOUBLE_EQ(stopped, seen.back()) << "reduced motion keeps where it stopped";
  clock.setMs(2800);
  live->tick();
  EXPECT_DOUBLE_EQ(live->stageOpacity(still), stopped);

  for (const char* stage : {"done", "stopped", "failed"}) {
    turn->consilium = Json{{"stage", stage}, {"round", 3}, {"rounds_max", 3}};
    live->tick();
    EXPECT_FALSE(live->stagePulsing()) << stage;
    EXPECT_DOUBLE_EQ(live->stageOpacity(moving), 1.0) << stage;
    EXPECT_EQ(rich::RichPlaceholder::alive(), before) << stage;
  }
}

// ---- Against the server -------------------------------------------------------

class ConsiliumServer : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 760);
    consilium = std::make_unique<vtest::FakeConsilium>(*auth);
    chats->setModels({{"models", FakeJson::array({{{"id", "claude/opus"}, {"label", "Claude · Opus"}, {"provider", "claude"},
                                                   {"efforts", {"low", "xhigh", "max"}}},
                                                  {{"id", "gemini/pro"}, {"label", "Gemini · Pro"}, {"provider", "gemini"}}})}});
  }
  void TearDown() override {
    if (AppModalHost* m = uitest::openModal(window)) m->dismiss();
    uitest::settle();
    AppTheme::uninstall();
    consilium->releaseAll();
    AppStateSendingTest::TearDown();
    consilium.reset();
  }
  AppState& open() {
    AppState& s = started();
    EXPECT_TRUE(eventually([&] {
      return AppStatePeer::modelsAt(s) && !AppStatePeer::modelsLoading(s) && !s.modelList().empty();
    }));
    const auto withConsilium = [](FakeJson& row) {
      row["agent"] = true;
      row["consilium"] = {{"members", {"claude/opus", "gemini/pro"}}, {"chair", "claude/opus"}, {"rounds", 2}};
    };
    chats->updateThread("c1", withConsilium);
    if (const Json* chat = jsonRowWithId(s.threads(), QStringLiteral("c1"))) s.currentThread = *chat;
    withConsilium(s.currentThread);
    vtest::runTask(AppStatePeer::chooseModel(s, QStringLiteral("claude/opus")));
    return s;
  }
  feed::RichBlockContext envOf(AppState& s) {
    feed::RichBlockContext env;
    env.api = api;
    env.appState = &s;
    env.last = true;
    env.threadId = QStringLiteral("c1");
    env.send = [&s](QString text) { return AppStatePeer::sendFromBlock(s, std::move(text)); };
    return env;
  }
  int count(const std::string& method, const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }
  QWidget window;
  std::unique_ptr<vtest::FakeConsilium> consilium;
};

TEST_F(ConsiliumServer, ExecuteOnlyWhereAllowedAndRemovesThenSendsOnce) {
  AppState& s = open();
  ASSERT_TRUE(s.agentOn());
  const ConsiliumBlock block = parsed(blockJson());
  struct Case {
    const char* name;
    std::function<void(feed::RichBlockContext&)> change;
  };
  const Case hidden[] = {
      {"archived: no send", [](feed::RichBlockContext& e) { e.send = nullptr; }},
      {"not the last reply", [](feed::RichBlockContext& e) { e.last = false; }},
      {"still streaming", [](feed::RichBlockContext& e) { e.live = true; }},
  };
  for (const Case& c : hidden) {
    feed::RichBlockContext env = envOf(s);
    c.change(env);
    EXPECT_FALSE(std::make_shared<ConsiliumCard>(env, block)->element("consilium-execute")) << c.name;
  }

  // Refused: nothing is sent and the button comes back; an opened row stays open throughout.
  auto card = std::make_shared<ConsiliumCard>(envOf(s), block);
  ASSERT_TRUE(card->element("consilium-execute"));
  ASSERT_TRUE(card->press("consilium-member-B"));
  sending->failConsilium("thread_archived");
  ASSERT_TRUE(card->press("consilium-execute"));
  EXPECT_TRUE(card->busy());
  EXPECT_TRUE(card->memberExpanded("B")) << "while busy";
  EXPECT_TRUE(eventually([&] { return !card->busy(); }));
  EXPECT_TRUE(card->memberExpanded("B")) << "after the refusal";
  EXPECT_FALSE(card->memberExpanded("A"));
  EXPECT_EQ(count("POST", "/v1/threads/c1/messages"), 0);
  EXPECT_TRUE(s.consiliumOn());

  // Two quick taps: one removal, one message.
  card->press("consilium-execute");
  card->press("consilium-execute");
  EXPECT_TRUE(eventually([&] { return !card->busy(); }));
  EXPECT_EQ(count("DELETE", "/v1/threads/c1/consilium"), 2);
  EXPECT_TRUE(eventually([&] { return count("POST", "/v1/threads/c1/messages") == 1; }));
  EXPECT_FALSE(s.consiliumOn());
  EXPECT_TRUE(card->memberExpanded("B")) << "after the send";
  bool sentText = false;
  for (const auto& r : server.requests())
    if (r.method == "POST" && r.path == "/v1/threads/c1/messages")
      sentText = FakeJson::parse(r.body).value("text", "") == ConsiliumCard::kExecuteText.toStdString();
  EXPECT_TRUE(sentText);

  // An agent switched off hides the button.
  s.currentThread["agent"] = false;
  EXPECT_FALSE(std::make_shared<ConsiliumCard>(envOf(s), block)->element("consilium-execute"));
}

TEST_F(ConsiliumServer, TranscriptAsksOneSegmentAndRetries) {
  AppState& s = open();
  EXPECT_EQ(ConsiliumTranscript::pathOf("../threads/c1"), "/v1/turns/..%2Fthreads%2Fc1/consilium");
  EXPECT_EQ(ConsiliumTranscript::pathOf("x?y=1"), "/v1/turns/x%3Fy=1/consilium");
  const ConsiliumBlock block = parsed(blockJson());
  for (const char* turn : {"../threads/c1", "x?y=1"}) {
    ConsiliumTranscript view(envOf(s), turn, block, &window);
    EXPECT_TRUE(eventually([&] { return view.failed(); })) << turn;
    EXPECT_TRUE(view.findChild<AppButton*>("consilium-retry")) << turn;
  }
  EXPECT_EQ(count("GET", "/v1/turns/..%2Fthreads%2Fc1/consilium"), 1);
  EXPECT_EQ(count("GET", "/v1/turns/x%3Fy=1/consilium"), 1);
  EXPECT_EQ(count("GET", "/v1/threads/c1/consilium"), 0);

  // A stored transcript: it opens on the verdict; retry after a failure loads it.
  consilium->failRoute(vtest::FakeConsilium::kTranscript, 500, "boom", 1);
  consilium->setTranscript("t1", vtest::demoConsiliumStatus());
  window.show();
  platform::quietly(showConsiliumTranscript(&window, block, envOf(s), "t1"));
  ConsiliumTranscript* view = nullptr;
  EXPECT_TRUE(eventually([&] { return (view = window.findChild<ConsiliumTranscript*>()) && view->failed(); }));
  ASSERT_TRUE(view);
  uitest::click(view->findChild<AppButton*>("consilium-retry"));
  EXPECT_TRUE(eventually([&] { return view->status().has_value(); }));
  uitest::settle();
  EXPECT_EQ(view->page(), 2);
  EXPECT_TRUE(view->findChild<QWidget*>("consilium-verdict"));
  auto* outcome = view->findChild<AppBadge*>("consilium-outcome");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text().toStdString(), "Большинство 2:1") << "three seats answered, one dissents";
  // The plate stands whole inside the page, on one middle line with the confidence.
  EXPECT_EQ(outcome->height(), outcome->sizeHint().height());
  QWidget* viewport = outcome->parentWidget()->parentWidget()->parentWidget();
  EXPECT_GE(outcome->mapTo(viewport, QPoint(0, 0)).y(), 4);
  for (auto* l : outcome->parentWidget()->findChildren<KitLabel*>())
    if (l->text().startsWith(QStringLiteral("уверенность "))) {
      EXPECT_NEAR(l->geometry().center().y(), outcome->geometry().center().y(), 1);
    }
  ASSERT_TRUE(view->findChild<QWidget*>("consilium-tab-1"));
  window.grab().toImage().save(uitest::artifactDir() + "/consilium_transcript_verdict.png");
  uitest::click(view->findChild<QWidget*>("consilium-tab-1"));
  uitest::settle();
  EXPECT_EQ(view->page(), 1);
  EXPECT_TRUE(view->findChild<QWidget*>("consilium-answer-B"));
  window.grab().toImage().save(uitest::artifactDir() + "/consilium_transcript_review.png");
}

// Closing the transcript while it is held aborts its load at the server.
TEST_F(ConsiliumServer, ClosingTheTranscriptAbortsItsLoadAtTheServer) {
  AppState& s = open();
  vtest::HeldRoute held(server, "GET", "/v1/turns/t3/consilium");
  auto* view = new ConsiliumTranscript(envOf(s), "t3", parsed(blockJson()), &window);
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete view;
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
}

// Answers and critiques are markdown in the block engine: links go to the
// environment's opener, pictures are their alt text, nothing shows as markup.
TEST_F(ConsiliumServer, TranscriptAnswersAreMarkdown) {
  AppState& s = open();
  const FakeJson status{
      {"stage", "done"},
      {"rounds",
       {{{"n", 1},
         {"kind", "review"},
         {"answers",
          {{{"letter", "A"},
            {"model", "claude/opus"},
            {"critique", "**B** не учёл `TTL`."},
            {"text", "## Вывод\n\nСм. [документацию](https://example.com/doc) и ![схема кэша](https://example.com/p.png).\n\n"
                     "- Redis\n- PostgreSQL\n\n```\nSET s 1 EX 60\n```"}}}}}}}};
  consilium->setTranscript("t2", status);
  QStringList opened;
  feed::RichBlockContext env = envOf(s);
  env.openLink = [&opened](const QString& link) { opened << link; };
  window.show();
  auto* view = new ConsiliumTranscript(env, "t2", parsed(blockJson()), &window);
  view->setGeometry(20, 20, 680, 560);
  view->show();
  ASSERT_TRUE(eventually([&] { return view->status().has_value(); }));
  view->showPage(0);
  uitest::settle();
  auto* head = view->findChild<QWidget*>("consilium-answer-head-A");
  ASSERT_TRUE(head);
  uitest::click(head);
  uitest::settle();
  auto* critique = view->findChild<feed::BlockPane*>("consilium-critique-text-A");
  auto* answer = view->findChild<feed::BlockPane*>("consilium-answer-text-A");
  ASSERT_TRUE(critique) << "a review round opens the critique";
  ASSERT_TRUE(answer);
  EXPECT_EQ(critique->block()->plainText().trimmed(), "B не учёл TTL.");
  const QString text = answer->block()->plainText();
  for (const char* shown : {"Вывод", "документацию", "схема кэша", "Redis", "SET s 1 EX 60"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << shown << ": " << text.toStdString();
  for (const char* markup : {"##", "](", "![", "```", "https://"})
    EXPECT_FALSE(text.contains(QString::fromUtf8(markup))) << markup << ": " << text.toStdString();
  EXPECT_GT(answer->height(), 0);
  EXPECT_TRUE(answer->pressKey("link-https://example.com/doc"));
  EXPECT_EQ(opened, QStringList{"https://example.com/doc"});
  window.grab().toImage().save(uitest::artifactDir() + "/consilium_transcript_markdown.png");
}

}  // namespace
