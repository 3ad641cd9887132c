// Recipes: the lenient body rules, quantity scaling and fractions, the step
// timers on a driven clock (catch-up, one sound and three pulses), the card's
// servings and ticks, and the cook mode sharing the card's timers.

#include "reply_cards/recipe_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

using namespace reply_cards;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }
QString body(const Json& j) { return QString::fromStdString(j.dump()); }

RecipeBlock parsed(const Json& j) {
  const auto b = RecipeBlock::parse(body(j));
  EXPECT_TRUE(b) << j.dump();
  return b.value_or(RecipeBlock());
}

TEST(RecipeBlock, RequiredPartsAndLimits) {
  EXPECT_TRUE(RecipeBlock::parse(body({{"title", "Суп"}, {"steps", {"Сварить"}}})));
  EXPECT_FALSE(RecipeBlock::parse(body({{"steps", {"Сварить"}}})));
  EXPECT_FALSE(RecipeBlock::parse(body({{"title", "Суп"}, {"steps", {"  ", 5}}, {"ingredients", {Json::object()}}})));
  EXPECT_FALSE(RecipeBlock::parse(q("[1]")));
  EXPECT_FALSE(RecipeBlock::parse(q("{\"title\": \"a\\ud800\", \"steps\": [\"x\"]}")));

  Json many = {{"title", "Много"}, {"ingredients", Json::array()}, {"steps", Json::array()}};
  for (int i = 0; i < 45; ++i) {
    many["ingredients"].push_back("i" + std::to_string(i));
    many["steps"].push_back("s" + std::to_string(i));
  }
  const RecipeBlock b = parsed(many);
  EXPECT_EQ(b.ingredients.size(), 40u);
  EXPECT_EQ(b.steps.size(), 30u);
  EXPECT_EQ(b.ingredients.back().name, q("i39"));

  const RecipeBlock cut = parsed({{"title", std::string(130, 'x')}, {"steps", {std::string(600, 'y')}}});
  EXPECT_EQ(cut.title.size(), 120);
  EXPECT_TRUE(cut.title.endsWith(u'…'));
  EXPECT_EQ(cut.steps[0].text.size(), 500);
}

TEST(RecipeBlock, NumbersServingsTimesAndTimers) {
  struct Case {
    Json servings;
    int want;
  } servings[] = {{0.5, 4}, {"abc", 4}, {2.5, 3}, {150, 99}, {"3,0", 3}, {nullptr, 4}, {1e308, 99}};
  for (const Case& c : servings)
    EXPECT_EQ(parsed({{"title", "x"}, {"steps", {"a"}}, {"servings", c.servings}}).servings, c.want) << c.servings.dump();

  const RecipeBlock t = parsed({{"title", "x"}, {"steps", {"a"}}, {"time", {{"prep", 10.4}, {"cook", 0}}}});
  EXPECT_EQ(t.prep, 10);
  EXPECT_FALSE(t.cook);
  EXPECT_EQ(t.timeText(), q("10 мин"));
  EXPECT_FALSE(parsed({{"title", "x"}, {"steps", {"a"}}, {"time", 30}}).prep);
  EXPECT_EQ(parsed({{"title", "x"}, {"steps", {"a"}}, {"time", {{"prep", 10}, {"cook", 25}}}}).timeText(), q("10 + 25 мин"));
  EXPECT_EQ(parsed({{"title", "x"}, {"steps", {"a"}}, {"time", {{"cook", 40}}}}).timeText(), q("40 мин"));

  struct Timer {
    Json minutes;
    std::optional<int> seconds;
  } timers[] = {{0.05, 6}, {2000, 86400}, {-3, std::nullopt}, {"1,5", 90}, {"1,5e3", 86400}, {0.1, 6}};
  for (const Timer& c : timers) {
    const RecipeBlock b = parsed({{"title", "x"}, {"steps", {{{"text", "a"}, {"timer_min", c.minutes}}}}});
    EXPECT_EQ(b.steps[0].seconds(), c.seconds) << c.minutes.dump();
  }

  const RecipeBlock ing = parsed({{"title", "x"},
                                  {"ingredients", {{{"name", "Соль"}, {"qty", 0}}, {{"name", "Перец"}, {"qty", -1}, {"unit", " г "}},
                                                   {{"name", "Мука"}, {"qty", "1,5e3"}, {"note", "  "}}, {{"qty", 5}}}}});
  ASSERT_EQ(ing.ingredients.size(), 3u);
  EXPECT_FALSE(ing.ingredients[0].qty);
  EXPECT_FALSE(ing.ingredients[1].qty);
  EXPECT_EQ(ing.ingredients[1].unit, q("г"));
  EXPECT_EQ(ing.ingredients[2].qty, 1500);
  EXPECT_FALSE(ing.ingredients[2].note);
}

TEST(RecipeBlock, PictureLinks) {
  struct Case {
    std::string link;
    bool kept;
  } cases[] = {
      {"https://example.ru/a.jpg", true},  {"http://example.ru/a.jpg", true}, {"ftp://example.ru/a.jpg", false},
      {"https:///a.jpg", false},           {"example.ru/a.jpg", false},
      {"https://example.ru/" + std::string(1981, 'a'), true},
      {"https://example.ru/" + std::string(1982, 'a'), false},  // 2,001 units: refused, never cut
  };
  for (const Case& c : cases) {
    const RecipeBlock b = parsed({{"title", "x"}, {"steps", {"a"}}, {"image", c.link}});
    EXPECT_EQ(b.image.has_value(), c.kept) << c.link.size();
    if (c.kept) {
      EXPECT_EQ(b.image->toStdString(), c.link);
    }
  }
}

TEST(RecipeQuantities, ScaledUnitsAndFractions) {
  struct Case {
    double qty;
    const char* unit;
    double factor;
    const char* want;
  } cases[] = {
      {500, "г", 2, "1 кг"},      {0.5, "кг", 0.5, "250 г"},   {1500, "мл", 1, "1,5 л"},  {0.25, "л", 1, "250 мл"},
      {152, "г", 1, "150 г"},     {153, "г", 1, "155 г"},      {7, "г", 1, "7 г"},        {7.5, "г", 1, "7,5 г"},
      {12.4, "г", 1, "12 г"},     {999.6, "г", 1, "1000 г"},   {1.25, "кг", 1, "1,25 кг"}, {2, "кг", 1, "2 кг"},
      {1.5, "шт", 1, "1½ шт"},    {0.33, "", 1, "⅓"},          {2.2, "", 1, "2,2"},       {2.04, "", 1, "2,0"},
      {0.97, "", 1, "1"},         {12.5, "", 1, "12½"},        {12.2, "", 1, "12"},       {2, "Ст. л.", 1, "2 Ст. л."},
      {300, "ГР.", 1, "300 г"},   {1, "литра", 3, "3 литра"},  {0.75, "", 1, "¾"},        {1e308, "г", 10, "— кг"},
      {1e308, "", 10, "—"},       {123456, "кг", 1, "123\u00a0456 кг"},
  };
  for (const Case& c : cases) {
    const auto unit = *c.unit ? std::optional<QString>(q(c.unit)) : std::nullopt;
    EXPECT_EQ(scaledQty(c.qty, unit, c.factor), q(c.want)) << c.qty << c.unit << c.factor;
  }
  EXPECT_FALSE(scaledQty(std::nullopt, q("г"), 2));
  EXPECT_EQ(niceFraction(-1), q("—"));
}

TEST(RecipeTexts, ServingsAndClocks) {
  for (auto [n, want] : {std::pair{1, "1 порция"}, {2, "2 порции"}, {5, "5 порций"}, {11, "11 порций"}, {21, "21 порция"}, {22, "22 порции"}})
    EXPECT_EQ(servingsText(n), q(want));
  for (auto [s, want] : {std::pair{1500, "25 мин"}, {7200, "2 ч"}, {5400, "90 мин"}, {90, "01:30"}, {6, "00:06"}})
    EXPECT_EQ(minText(s), q(want)) << s;
  EXPECT_EQ(clockText(3725), q("1:02:05"));
  EXPECT_EQ(clockText(-4), q("00:00"));
  EXPECT_EQ(stepTimerStateName(StepTimerState::paused), q("StepTimerState.paused"));
}

// A timer set on a driven clock, recording its pulses and sounds.
struct Timers {
  core::ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};
  QStringList log;
  int changes = 0;
  CookTimers timers;
  explicit Timers(std::vector<std::optional<int>> d)
      : timers(std::move(d), &clock, {[this] { log << "pulse"; }, [this] { log << "sound"; }}) {
    QObject::connect(&timers, &CookTimers::changed, [this] { ++changes; });
  }
  void seconds(int n) {
    for (int i = 0; i < n; ++i) clock.advance(1000);
  }
};

TEST(CookTimers, RunPauseResetAndRestart) {
  Timers t({90, std::nullopt});
  t.timers.start(1);
  EXPECT_EQ(t.changes, 0) << "a step without a timer never starts";
  EXPECT_FALSE(t.timers.ticking());
  t.timers.start(0);
  EXPECT_EQ(t.timers.state(0), StepTimerState::running);
  t.seconds(10);
  EXPECT_EQ(t.timers.remaining(0), 80);
  t.timers.pause(0);
  t.seconds(5);
  EXPECT_EQ(t.timers.remaining(0), 80);
  EXPECT_FALSE(t.timers.ticking()) << "nothing runs, nothing pulses";
  t.timers.start(0);
  t.seconds(3);
  EXPECT_EQ(t.timers.remaining(0), 77) << "resumed from the seconds left";
  t.timers.reset(0);
  EXPECT_EQ(t.timers.state(0), StepTimerState::idle);
  EXPECT_EQ(t.timers.remaining(0), 90);
  const int before = t.changes;
  t.timers.pause(0);
  t.timers.dismiss(0);
  EXPECT_EQ(t.changes, before) << "pausing an idle timer or dismissing no alert tells nobody";
}

TEST(CookTimers, FinishCatchUpAndOneSoundForTwo) {
  Timers t({6, 6, 20});
  t.timers.start(0);
  t.timers.start(1);
  t.seconds(5);
  EXPECT_TRUE(t.log.isEmpty());
  t.seconds(1);
  EXPECT_EQ(t.timers.state(0), StepTimerState::done);
  EXPECT_EQ(t.timers.state(1), StepTimerState::done);
  EXPECT_EQ(t.timers.alerts(), (std::set<int>{0, 1}));
  t.seconds(4);
  EXPECT_EQ(t.log, (QStringList{"pulse", "sound", "pulse", "pulse"}));
  EXPECT_FALSE(t.timers.ticking());

  // A finished timer starts again from its full length and drops its alert.
  t.timers.start(0);
  EXPECT_EQ(t.timers.remaining(0), 6);
  EXPECT_EQ(t.timers.alerts(), (std::set<int>{1}));

  // A 20 s stall: the next tick reads the end time instead of counting one down.
  Timers s({90});
  s.timers.start(0);
  s.seconds(3);
  s.clock.setMs(s.clock.ms() + 20000);
  s.clock.advance(0);  // the one late tick after the loop was held up
  EXPECT_EQ(s.timers.remaining(0), 67);
  // A lag within 5 s still counts down one per tick.
  s.clock.setMs(s.clock.ms() + 4000);
  s.clock.advance(0);
  EXPECT_EQ(s.timers.remaining(0), 66);
}

TEST(CookTimers, DisposedTimersStopAndTellNobody) {
  Timers t({30});
  t.timers.start(0);
  t.timers.dispose();
  const int before = t.changes;
  t.seconds(40);
  t.timers.start(0);
  EXPECT_EQ(t.changes, before);
  EXPECT_TRUE(t.log.isEmpty());
}

const Json kSoup = {{"title", "Борщ"},
                    {"servings", 4},
                    {"time", {{"prep", 20}, {"cook", 90}}},
                    {"ingredients", {{{"name", "Свёкла"}, {"qty", 500}, {"unit", "г"}}, {{"name", "Соль"}, {"note", "по вкусу"}}}},
                    {"steps", {{{"text", "Натереть свёклу"}, {"timer_min", 0.1}}, {{"text", "Варить"}, {"timer_min", 1.5}}, "Подать"}}};

struct Card {
  core::ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};
  feed::RichBlockContext env;
  QStringList log;
  std::shared_ptr<RecipeBlockView> view;
  explicit Card(const Json& j = kSoup, bool snapshot = false) {
    env.clock = &clock;
    env.snapshot = snapshot;
    view = std::make_shared<RecipeBlockView>(env, std::make_shared<const RecipeBlock>(parsed(j)));
    view->setAlerts({[this] { log << "pulse"; }, [this] { log << "sound"; }});
    view->size(600);
  }
};

TEST(RecipeBlockView, ServingsScaleAndTicksStay) {
  Card card;
  EXPECT_EQ(card.view->textOf("recipe-qty-0"), q("500 г"));
  EXPECT_EQ(card.view->textOf("recipe-servings"), q("4 порции"));
  EXPECT_EQ(card.view->textOf("recipe-time"), q("20 + 90 мин"));
  EXPECT_FALSE(card.view->keys().contains("recipe-qty-1")) << "no quantity, no right column";
  ASSERT_TRUE(card.view->press("recipe-ing-0"));
  for (int i = 0; i < 4; ++i) card.view->press("recipe-servings-plus");
  card.view->size(600);
  EXPECT_EQ(card.view->servings(), 8);
  EXPECT_EQ(card.view->textOf("recipe-qty-0"), q("1 кг"));
  EXPECT_EQ(card.view->textOf("recipe-servings"), q("8 порций"));
  EXPECT_TRUE(card.view->ticked(0)) << "ticks outlive a change of servings";
  EXPECT_EQ(card.view->textOf("recipe-ing-0"), q("Свёкла, 1 кг"));

  Card one(Json{{"title", "x"}, {"servings", 1}, {"ingredients", {"a"}}});
  EXPECT_FALSE(one.view->press("recipe-servings-minus")) << "1 is the least";
  EXPECT_FALSE(one.view->keys().contains("recipe-cook")) << "no steps, no cook button";
}

// Assistive technology reads one stepper "Порции" whose steps change the card.
TEST(RecipeBlockView, TheServingsStepperIsOneNamedNode) {
  Card card(Json{{"title", "x"}, {"servings", 2}, {"ingredients", {"a"}}});
  const auto stepper = [&]() -> std::optional<feed::AccessibleNode> {
    std::vector<feed::AccessibleNode> nodes;
    QImage img(620, 900, QImage::Format_ARGB32);
    QPainter p(&img);
    feed::PaintEnv env;
    env.accessible = &nodes;
    card.view->size(600);
    card.view->paint(p, QPointF(0, 0), env);
    for (const auto& n : nodes)
      if (n.key == u"recipe-servings") return n;
    return std::nullopt;
  };
  auto node = stepper();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name, q("Порции"));
  EXPECT_EQ(node->role, QAccessible::SpinBox);
  EXPECT_EQ(node->value, q("2 порции"));
  ASSERT_TRUE(node->increase && node->decrease);
  node->decrease();
  node = stepper();
  EXPECT_EQ(node->value, q("1 порция"));
  EXPECT_FALSE(node->decrease) << "1 is the least";
  node->increase();
  node->increase();
  EXPECT_EQ(stepper()->value, q("3 порции"));
  EXPECT_EQ(card.view->servings(), 3);
}

TEST(RecipeBlockView, ChipsFollowTheTimers) {
  Card card;
  EXPECT_EQ(card.view->textOf("recipe-chip-0"), q("00:06"));
  EXPECT_EQ(card.view->textOf("recipe-chip-1"), q("01:30"));
  EXPECT_FALSE(card.view->keys().contains("recipe-chip-2"));
  card.view->press("recipe-chip-0");
  card.clock.advance(2000);
  card.view->size(600);
  EXPECT_EQ(card.view->textOf("recipe-chip-0"), q("00:04"));
  card.clock.advance(4000);
  card.view->size(600);
  EXPECT_EQ(card.view->textOf("recipe-chip-0"), q("Время вышло"));
  card.clock.advance(3000);
  EXPECT_EQ(card.log, (QStringList{"pulse", "sound", "pulse", "pulse"}));

  QImage image(600, int(card.view->size(600).height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  card.view->paint(p, QPointF(0, 0), pe);
  p.end();
  image.save(QDir::current().absoluteFilePath("recipe_card.png"));

  Card still(kSoup, true);
  EXPECT_FALSE(still.view->press("recipe-chip-0")) << "a snapshot starts nothing";
  EXPECT_FALSE(still.view->keys().contains("recipe-cook"));
}

void click(QWidget* w) {
  ASSERT_TRUE(w);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QString labelOf(QWidget* w) {
  if (auto* l = qobject_cast<KitLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<AppButton*>(w)) return b->label();
  return {};
}

TEST(CookScreen, WalksStepsAndSharesTimers) {
  Card card;
  auto block = std::make_shared<const RecipeBlock>(card.view->block());
  std::shared_ptr<CookTimers> shared(&card.view->timers(), [](CookTimers*) {});
  int closed = 0;
  auto screen = std::make_unique<CookScreen>(block, shared, 8, [&closed] { ++closed; });
  screen->resize(800, 700);
  screen->show();
  EXPECT_EQ(labelOf(screen->part("cook-count")), q("Шаг 1 из 3"));
  EXPECT_FALSE(screen->part("cook-back")->isEnabled());
  EXPECT_EQ(labelOf(screen->part("cook-timer")), q("00:06"));
  EXPECT_EQ(labelOf(screen->part("cook-timer-toggle")), q("Запустить таймер"));
  EXPECT_EQ(screen->ingredientRows()[0], std::make_pair(q("Свёкла"), q("1 кг")));

  // Start the first step's timer here and the second's on the card, then move on.
  click(screen->part("cook-timer-toggle"));
  QApplication::processEvents();
  EXPECT_EQ(labelOf(screen->part("cook-timer-toggle")), q("Пауза"));
  ASSERT_TRUE(screen->part("cook-timer-reset"));
  card.view->press("recipe-chip-1");
  screen->go(2);
  EXPECT_EQ(labelOf(screen->part("cook-next")), q("Готово"));
  card.clock.advance(2000);
  EXPECT_EQ(labelOf(screen->part("cook-other-0")), q("Шаг 1: осталось 00:04"));
  EXPECT_EQ(labelOf(screen->part("cook-other-1")), q("Шаг 2: осталось 01:28"));
  card.clock.advance(4000);
  ASSERT_TRUE(screen->part("cook-alert-0"));
  EXPECT_TRUE(screen->part("cook-alert-go-0"));
  EXPECT_FALSE(screen->part("cook-other-0"));

  // Closed: the timers run on and the card shows the end.
  click(screen->part("cook-next"));
  EXPECT_EQ(closed, 1);
  screen.reset();
  card.clock.advance(84000);
  card.view->size(600);
  EXPECT_EQ(card.view->textOf("recipe-chip-1"), q("Время вышло"));
  EXPECT_EQ(card.view->timers().alerts(), (std::set<int>{0, 1}));

  // Reopened: the alert strips are there; "Ок" dismisses one, "К шагу" moves.
  screen = std::make_unique<CookScreen>(block, shared, 4, [] {});
  screen->resize(800, 700);
  screen->show();
  ASSERT_TRUE(screen->part("cook-alert-1"));
  EXPECT_FALSE(screen->part("cook-alert-go-0")) << "the current step's alert has no way to it";
  click(screen->part("cook-alert-ok-0"));
  QApplication::processEvents();
  EXPECT_FALSE(screen->part("cook-alert-0"));
  click(screen->part("cook-alert-go-1"));
  QApplication::processEvents();
  EXPECT_EQ(screen->current(), 1);
  EXPECT_EQ(labelOf(screen->part("cook-timer-toggle")), q("Ещё раз"));
  click(screen->part("cook-timer-toggle"));
  QApplication::processEvents();
  EXPECT_EQ(card.view->timers().remaining(1), 90);
  EXPECT_TRUE(card.view->timers().alerts().empty());
  screen->grab().save(QDir::current().absoluteFilePath("cook_screen.png"));
}

TEST(CookScreen, OpensFromTheCardAsAPage) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  Card card;
  ASSERT_TRUE(card.view->press("recipe-cook"));
  QApplication::processEvents();
  CookScreen* screen = card.view->cookScreen();
  ASSERT_TRUE(screen);
  auto* host = AppModalHost::of(screen);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->kind(), AppModalKind::page);
  card.view->press("recipe-chip-0");
  click(screen->part("cook-close"));
  for (int i = 0; i < 50 && card.view->cookScreen(); ++i) QApplication::processEvents();
  card.clock.advance(2000);
  EXPECT_EQ(card.view->timers().state(0), StepTimerState::running) << "closing leaves the timers running";
}

}  // namespace
