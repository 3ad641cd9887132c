#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "fake_maps.h"
#include "fake_seed_cards.h"
#include "reply/reply_registry.h"
#include "reply_cards/code_block.h"
#include "reply_cards/compare.h"
#include "reply_cards/company_card.h"
#include "reply_cards/contact.h"
#include "reply_cards/diagram.h"
#include "reply_cards/event_card.h"
#include "reply_cards/fx.h"
#include "reply_cards/recipe_view.h"
#include "reply_cards/register.h"
#include "reply_cards/slides_view.h"
#include "reply_cards/textdiff.h"
#include "reply_cards/trip_view.h"
#include "reply_cards/weather.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/rich_blocks.h"
#include "block_tree.h"
#include "run_task.h"
#include "markdown/md_build.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

// The demo chat's reply, drawn as the chat draws it (PNG in the build tree).
TEST(ReplyCards, TheDemoReplyShowsCodeBlocksAndCards) {
  auto wiring = std::make_shared<core::Wiring>();
  reply_cards::registerKinds(wiring->fill<rich::ReplyRegistry>());
  feed::RichBlockContext env;
  env.wiring = wiring;
  env.turnId = QStringLiteral("t-cards");
  const QString reply = QString::fromStdString(vtest::demoCardsReply());
  auto body = feed::markdownBody(reply, env, feed::replyBodyStyle(AppTokens::light(), false));
  body->size(720);
  const auto codes = vtest::blocksOfType<reply_cards::CodeBlockView>(body.get());
  ASSERT_EQ(codes.size(), 3u);  // python, diff, json
  EXPECT_EQ(vtest::blocksOfType<reply_cards::DiagramBlockView>(body.get()).size(), 2u);
  EXPECT_EQ(codes[0]->title(), QStringLiteral("src/budget.py"));
  EXPECT_EQ(codes[0]->language(), QStringLiteral("python"));
  EXPECT_EQ(codes[1]->language(), QStringLiteral("diff"));
  EXPECT_EQ(codes[2]->foldLabel(), QStringLiteral("Показать все 40 строк"));
  EXPECT_EQ(vtest::blocksOfType<reply_cards::EventBlockView>(body.get()).size(), 3u);
  EXPECT_EQ(vtest::blocksOfType<reply_cards::CompanyBlockView>(body.get()).size(), 1u);

  // Highlighting arrives from the worker; the rebuilt body shows it.
  ASSERT_TRUE(vtest::spinUntil([&] {
    body->size(720);
    const auto now = vtest::blocksOfType<reply_cards::CodeBlockView>(body.get());
    return !now[0]->body()->styled().empty() && !now[2]->body()->styled().empty();
  }));
  for (const AppTokens* t : {&AppTokens::light(), &AppTokens::dark()}) {
    rich::MarkdownParams params = body->params();
    params.tokens = t;
    body->update(params);
    const QSizeF size = body->size(720);
    QImage image = uitest::canvas(760, int(size.height()) + 40);
    image.fill(t->bg);
    QPainter p(&image);
    feed::PaintEnv paintEnv;
    paintEnv.tokens = t;
    body->paint(p, QPointF(20, 20), paintEnv);
    p.end();
    QDir().mkpath(uitest::artifactDir());
    EXPECT_TRUE(image.save(uitest::artifactDir() + QStringLiteral("/reply_cards_%1.png")
                                                       .arg(t->brightness == Brightness::dark ? "dark" : "light")));
  }
}

// The seeded timetables and forecast show their cards, wide and narrow (PNGs
// in the build tree).
// At a larger app text the cards' words grow with the reply round them: each text of a card
// is its text at 100 % times the scale (PNGs at 140 % in the build tree).
TEST(ReplyCards, CardTextsFollowTheAppTextScale) {
  using Build = feed::BlockPtr (*)(const md::BuildContext&, const feed::RichBlockContext&, const QString&);
  const struct {
    const char* kind;
    Build build;
    const char* body;
  } cases[] = {
      {"contact", &reply_cards::buildContactBlock,
       R"({"name": "Анна Петрова", "role": "Дизайнер", "phones": ["+7 999 123-45-67"], "emails": ["a@example.ru"]})"},
      {"fx", &reply_cards::buildFxBlock, R"({"base": "USD", "rates": {"RUB": 92.5, "EUR": 0.92}})"},
      {"textdiff", &reply_cards::buildTextDiffBlock, R"({"title": "Правка", "before": "старый текст", "after": "новый текст"})"},
      {"recipe", &reply_cards::buildRecipeBlock,
       R"({"title": "Сырники", "servings": 2, "ingredients": [{"name": "Творог", "qty": 400, "unit": "г"}],)"
       R"( "steps": [{"text": "Смешать", "timer_min": 5}]})"},
      {"slides", &reply_cards::buildSlidesBlock,
       R"({"title": "Итоги", "file": "https://p.test/deck.pdf", "slides": [{"title": "Рост", "bullets": ["Выручка +12 %"]}]})"},
      {"compare", &reply_cards::buildCompareBlock,
       R"({"title": "Ноутбуки", "options": ["А", {"name": "Б", "badge": "Хит"}], "rows": [{"label": "Вес", "values": ["1,2 кг", "1,4 кг"]}],)"
       R"( "pros": [["лёгкий"], []], "verdict": "Берите А"})"},
      {"weather", &reply_cards::buildWeatherBlock,
       R"({"place": "Казань", "now": {"t": 5, "text": "Ясно"}, "days": [{"date": "2023-11-15", "max": 7, "min": 1, "rain": 40}]})"},
  };
  core::ManualClock clock(1700000000000);
  feed::RichBlockContext env;
  env.clock = &clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto build = [&] {
      md::BuildContext context;
      context.textScale = AppTextScale::instance().effective();
      return c.build(context, env, QString::fromUtf8(c.body));
    };
    const QMap<QString, qreal> plain = vtest::textSizesAt(1, build), large = vtest::textSizesAt(1.4, build);
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_EQ(plain.keys(), large.keys());
    for (auto it = plain.begin(); it != plain.end(); ++it)
      EXPECT_NEAR(large[it.key()], it.value() * 1.4, 0.01) << it.key().toStdString();
    AppTextScale::instance().setValue(1.4);
    const feed::BlockPtr block = build();
    const QSizeF size = block->size(700);
    QImage image = uitest::canvas(740, int(size.height()) + 40);
    image.fill(AppTokens::light().bg);
    QPainter p(&image);
    feed::PaintEnv paintEnv;
    paintEnv.tokens = &AppTokens::light();
    block->paint(p, QPointF(20, 20), paintEnv);
    p.end();
    AppTextScale::instance().setValue(1);
    QDir().mkpath(uitest::artifactDir());
    EXPECT_TRUE(image.save(uitest::artifactDir() + QStringLiteral("/card_140_%1.png").arg(QLatin1String(c.kind))));
  }
}

TEST(ReplyCards, TheSeededTimetablesShowTripsAndWeather) {
  auto wiring = std::make_shared<core::Wiring>();
  reply_cards::registerKinds(wiring->fill<rich::ReplyRegistry>());
  feed::RichBlockContext env;
  env.wiring = wiring;
  env.turnId = QStringLiteral("t-trips");
  const AppTokens& t = AppTokens::light();
  for (int part = 0; part < 3; ++part) {
    auto body = feed::markdownBody(QString::fromStdString(vtest::demoTimetables(part)), env,
                                   feed::replyBodyStyle(t, false));
    for (const int width : {640, 340}) {
      const QSizeF size = body->size(width);
      const auto trips = vtest::blocksOfType<reply_cards::TripBlockView>(body.get());
      const auto weather = vtest::blocksOfType<reply_cards::WeatherBlockView>(body.get());
      if (part < 2) {
        ASSERT_EQ(trips.size(), 1u) << part;
        EXPECT_EQ(trips[0]->shown(), part == 0 ? 4 : 5);
      } else {
        ASSERT_EQ(weather.size(), 1u);
        EXPECT_EQ(weather[0]->block().days.size(), 7u);  // dated with a time, every day reads
      }
      QImage image = uitest::canvas(width + 40, int(size.height()) + 40);
      image.fill(t.bg);
      QPainter p(&image);
      feed::PaintEnv paintEnv;
      paintEnv.tokens = &t;
      body->paint(p, QPointF(20, 20), paintEnv);
      p.end();
      QDir().mkpath(uitest::artifactDir());
      EXPECT_TRUE(image.save(uitest::artifactDir() + QStringLiteral("/trips_%1_%2.png").arg(part).arg(width)));
    }
  }
}

}  // namespace
