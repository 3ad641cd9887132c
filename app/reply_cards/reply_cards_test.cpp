#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "fake_maps.h"
#include "fake_seed_cards.h"
#include "reply/reply_registry.h"
#include "reply_cards/code_block.h"
#include "reply_cards/company_card.h"
#include "reply_cards/diagram.h"
#include "reply_cards/event_card.h"
#include "reply_cards/register.h"
#include "reply_cards/trip_view.h"
#include "reply_cards/weather.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/rich_blocks.h"
#include "block_tree.h"
#include "run_task.h"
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
