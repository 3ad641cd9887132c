#include <gtest/gtest.h>

#include "stat_cards/plan_card.h"
#include "stat_cards/timeline.h"
#include "block_tree.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

#include <QDir>
#include <QPainter>

namespace {

using namespace stat_cards;

void saveShot(const feed::Block& b, const QString& name) {
  QDir().mkpath(uitest::artifactDir());
  QImage shot = uitest::canvas(int(b.lastSize().width()) + 20, int(b.lastSize().height()) + 20);
  shot.fill(AppTokens::light().bg);
  QPainter p(&shot);
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  env.reducedMotion = true;
  b.paint(p, QPointF(10, 10), env);
  p.end();
  EXPECT_TRUE(shot.save(uitest::artifactDir() + u'/' + name));
}

std::optional<TimelineBlock> timeline(const QString& items, const QString& rest = {}) {
  return TimelineBlock::parse(QStringLiteral(R"({"items": [%1]%2})").arg(items, rest));
}

QString entries(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QStringLiteral(R"({"title": "Шаг %1", "date": "2025-03-%2"})").arg(i).arg(1 + i % 28, 2, 10, QLatin1Char('0'));
  return out.join(u',');
}

TEST(Timeline, ParsesItemsAndLimits) {
  const auto b = timeline(QStringLiteral(R"("  ", {"text": "no title"}, 5, "Просто текст",
      {"title": "A", "status": "Done", "url": "ftp://a.ru"},
      {"title": "B", "status": "done", "url": "https://a.ru/a b"},
      {"title": "C", "url": "https://a.ru/ok", "tag": "  тег  "})"),
                          QStringLiteral(R"(, "title": "%1")").arg(QString(121, u'x')));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->items.size(), 4u);
  EXPECT_EQ(b->items[0].title, QStringLiteral("Просто текст"));
  EXPECT_FALSE(b->items[1].status);
  EXPECT_FALSE(b->items[1].url);
  EXPECT_EQ(b->items[2].status, QStringLiteral("done"));
  EXPECT_FALSE(b->items[2].url);
  EXPECT_EQ(b->items[3].url, QStringLiteral("https://a.ru/ok"));
  EXPECT_EQ(b->items[3].tag, QStringLiteral("тег"));
  EXPECT_EQ(b->title->size(), 120);
  EXPECT_TRUE(b->title->endsWith(QChar(0x2026)));
  EXPECT_EQ(timeline(entries(61))->items.size(), 60u);
  EXPECT_FALSE(timeline(QStringLiteral(R"("", {"title": 1})")));
  EXPECT_FALSE(TimelineBlock::parse(QStringLiteral(R"({"items": {}})")));
}

TEST(Timeline, ALinkOverTwoThousandCharactersIsRefused) {
  const QString base = QStringLiteral("https://a.ru/");
  const QString fits = base + QString(2000 - base.size(), u'a');
  const QString longer = fits + u'b';
  const auto b = timeline(QStringLiteral(R"({"title": "A", "url": "%1"}, {"title": "B", "url": "%2"})").arg(fits, longer));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->items[0].url, fits);
  EXPECT_FALSE(b->items[1].url);
  for (const char* bad : {"https://a.ru/\x7f", "https://a.ru/\u200b", "javascript:alert(1)", "https://"}) {
    const Json value(bad);
    EXPECT_FALSE(timelineUrl(&value)) << bad;
  }
}

TEST(Timeline, DateParts) {
  struct Case {
    const char* date;
    const char* day;  // "": none
    const char* rest;
  } cases[] = {{"2025-03-07", "7", "мар 2025"}, {"2025-02-31", "31", "фев 2025"}, {" 0999-05-01 ", "1", "мая 999"},
               {"2025-13-07", "", ""},          {"07.03.2025", "", ""},           {"2025-03-07T10:00", "", ""}};
  for (const Case& c : cases) {
    const auto parts = isoDateParts(QString::fromUtf8(c.date));
    EXPECT_EQ(parts ? parts->first : QString(), QString::fromUtf8(c.day)) << c.date;
    EXPECT_EQ(parts ? parts->second : QString(), QString::fromUtf8(c.rest)) << c.date;
  }
}

class TimelineView : public ::testing::Test {
 protected:
  void SetUp() override { AppTheme::install(kavriTheme(Brightness::light)); }
  void TearDown() override { AppTheme::uninstall(); }
};

TEST_F(TimelineView, ShowAllBeyondEightAndFoldedDescriptions) {
  for (int n : {8, 9}) {
    auto v = std::make_shared<TimelineBlockView>(feed::RichBlockContext{}, std::make_shared<const TimelineBlock>(*timeline(entries(n))));
    v->size(600);
    const auto button = vtest::hitKeyed(*v, QStringLiteral("tl-all"));
    EXPECT_EQ(bool(button), n == 9) << n;
    EXPECT_EQ(v->shownRows(), 8);
    if (button) {
      EXPECT_TRUE(v->plainText().contains(QStringLiteral("Показать все (9)")));
      button->press({}, {});
      v->size(600);
      EXPECT_EQ(v->shownRows(), 9);
      EXPECT_FALSE(vtest::hitKeyed(*v, QStringLiteral("tl-all")));
      saveShot(*v, QStringLiteral("figures_timeline_all.png"));
    }
  }
  const QString three = QStringLiteral("строка");
  const auto b = timeline(QStringLiteral(R"({"title": "A", "text": "%1"}, {"title": "B", "text": "%2", "time": "10:00"})")
                              .arg(QString(3, u'x'), QStringList(60, QStringLiteral("длинный текст описания")).join(u' ')));
  auto v = std::make_shared<TimelineBlockView>(feed::RichBlockContext{}, std::make_shared<const TimelineBlock>(*b));
  v->size(400);
  const auto more = vtest::hitKeyed(*v, QStringLiteral("tl-more"));
  ASSERT_TRUE(more);  // only the long one folds
  const qreal folded = v->lastSize().height();
  more->press({}, {});
  v->size(400);
  EXPECT_GT(v->lastSize().height(), folded);
  EXPECT_TRUE(vtest::hitKeyed(*v, QStringLiteral("tl-more")));  // now "Свернуть"
  EXPECT_EQ(v->label(), QStringLiteral("Хронология, событий: 2"));
  // One entry with a time gives every row the date column: the short row's title starts past it.
  const auto row = vtest::keyedRect(v->content(), QStringLiteral("tl-0"));
  ASSERT_TRUE(row);
  EXPECT_GE(vtest::hitKeyed(*v, QStringLiteral("tl-more"))->rect.left(), 16 + 56 + 24 + 12);
}

TEST(Plan, ParsesStepsAndSummary) {
  QStringList steps;
  for (int i = 0; i < 25; ++i) steps << QStringLiteral(R"({"text": "s%1"})").arg(i);
  EXPECT_EQ(parsePlan(QStringLiteral(R"({"steps": [%1]})").arg(steps.join(u',')))->steps.size(), 20u);
  const auto p = parsePlan(QStringLiteral(R"({"title": "%1", "steps": [
      {"text": "a\n\tb", "status": "done"}, {"text": "b", "status": "skipped"}, {"text": "c", "status": "active"},
      {"text": "d", "status": "in_progress"}, {"text": "%2"}, {"text": "   "}, {"status": "done"}, 7]})")
                           .arg(QString(81, u'т'), QString(200, u'ы')));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->steps.size(), 5u);
  EXPECT_EQ(p->steps[0].text, QStringLiteral("a b"));
  EXPECT_EQ(p->steps[3].status, QStringLiteral("pending"));
  EXPECT_EQ(p->steps[4].text, QString(120, u'ы'));
  EXPECT_EQ(p->title, QString(80, u'т'));
  EXPECT_EQ(p->summary(), QStringLiteral("План · 2 из 5"));
  const auto done = parsePlan(QStringLiteral(R"({"steps": [{"text": "a", "status": "done"}, {"text": "b", "status": "skipped"}]})"));
  EXPECT_EQ(done->summary(), QStringLiteral("План · 2 из 2 ✓"));
  EXPECT_EQ(planClip(QStringLiteral("😀😀😀"), 2), QStringLiteral("😀😀"));  // code points, not halves
  for (const char* bad : {"", "[]", "{}", R"({"steps": []})", R"({"steps": [{"text": " "}]})", "{"})
    EXPECT_FALSE(parsePlan(QString::fromUtf8(bad))) << bad;
}

TEST(Plan, TheLineOpensTheCardStaysOpen) {
  AppTheme::install(kavriTheme(Brightness::light));
  PlanCard::reduceMotion = true;
  auto plan = std::make_shared<const PlanData>(*parsePlan(QStringLiteral(R"({"steps": [{"text": "a", "status": "active"}]})")));
  auto line = std::make_shared<PlanCard>(plan, false);
  line->size(500);
  EXPECT_FALSE(line->open());
  const qreal closed = line->lastSize().height();
  auto head = vtest::hitKeyed(*line, QStringLiteral("plan-line-head"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->tooltip, QStringLiteral("Развернуть план"));
  head->press({}, {});
  line->size(500);
  EXPECT_TRUE(line->open());
  EXPECT_EQ(line->turn(), 1);
  EXPECT_GT(line->lastSize().height(), closed);
  saveShot(*line, QStringLiteral("figures_plan_line.png"));
  line->update(plan, false);  // a new plan keeps the line as it was
  EXPECT_TRUE(line->open());
  auto card = std::make_shared<PlanCard>(plan, true);
  card->size(500);
  EXPECT_TRUE(card->open());
  card->toggle();
  EXPECT_TRUE(card->open());
  EXPECT_TRUE(vtest::keyedRect(card->content(), QStringLiteral("plan-card")));
  EXPECT_TRUE(vtest::keyedRect(card->content(), QStringLiteral("plan-active")));
  saveShot(*card, QStringLiteral("figures_plan_card.png"));
  PlanCard::reduceMotion.reset();
  AppTheme::uninstall();
}

TEST(Plan, AKeptCardServesTheNextTextOfItsPlace) {
  const QString a = QStringLiteral(R"({"steps": [{"text": "a", "status": "active"}]})");
  const QString b = QStringLiteral(R"({"steps": [{"text": "a", "status": "done"}, {"text": "b"}]})");
  EXPECT_FALSE(planCardFor(QStringLiteral("не план"), false, nullptr));
  auto first = std::dynamic_pointer_cast<PlanCard>(planCardFor(a, false, nullptr));
  ASSERT_TRUE(first);
  first->toggle();
  // The same place with a changed plan: the same line, still open, the new steps.
  EXPECT_EQ(planCardFor(b, false, first), first);
  EXPECT_TRUE(first->open());
  EXPECT_EQ(first->plan().summary(), QStringLiteral("План · 1 из 2"));
  // The other form starts from its own state; a text that is no plan gives none.
  EXPECT_EQ(planCardFor(b, true, first), first);
  EXPECT_TRUE(first->card());
  EXPECT_FALSE(planCardFor(QString(), true, first));
}

}  // namespace
