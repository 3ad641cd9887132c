// The local server's chat «Покупки и тесты»: every card fence of its reply reads.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "fake_seed_picks.h"
#include "picks/parcel.h"
#include "picks/products.h"
#include "picks/quiz.h"
#include "picks/reviews.h"

namespace {

using namespace picks;

TEST(SeededPicks, EveryFenceReads) {
  const QString reply = QString::fromStdString(vtest::demoPicksReply());
  static const QRegularExpression fence(QStringLiteral("```velmora-([a-z]+)\\n(.*?)\\n```"),
                                        QRegularExpression::DotMatchesEverythingOption);
  QStringList kinds;
  for (auto it = fence.globalMatch(reply); it.hasNext();) {
    const auto m = it.next();
    const QString kind = m.captured(1), body = m.captured(2);
    kinds << kind;
    if (kind == QLatin1String("products")) {
      const auto b = ProductsBlock::parse(body);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->items.size(), 6u);
      EXPECT_TRUE(b->canCompare());
      std::set<QString> currencies;
      for (const Product& p : b->items) currencies.insert(p.currency);
      EXPECT_EQ(currencies.size(), 2u);
    } else if (kind == QLatin1String("reviews")) {
      EXPECT_TRUE(ReviewsBlock::parse(body));
    } else if (kind == QLatin1String("parcel")) {
      const auto b = ParcelBlock::parse(body);
      ASSERT_TRUE(b);
      EXPECT_TRUE(b->pickup.code);
      EXPECT_EQ(b->steps.size(), 7u);
      EXPECT_TRUE(b->trackingUrl());
      EXPECT_EQ(b->updated, b->steps[5].time);
    } else if (kind == QLatin1String("quiz")) {
      const auto b = QuizBlock::parse(body);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->cardsMode ? b->cards.size() : b->questions.size(), b->cardsMode ? 12u : 5u);
    } else {
      ADD_FAILURE() << kind.toStdString();
    }
  }
  EXPECT_EQ(kinds, (QStringList{"products", "reviews", "parcel", "quiz", "quiz"}));
}

// The parcel's times are written back from the seed's time, never after it.
TEST(SeededPicks, TheParcelsTimesLieBeforeTheSeed) {
  const QDateTime at(QDate(2027, 1, 4), QTime(0, 35));
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
  const QString reply = QString::fromStdString(vtest::demoPicksReply(now));
  EXPECT_TRUE(reply.contains(QStringLiteral("\"updated\": \"вчера, 23:40\""))) << reply.toStdString();
  EXPECT_TRUE(reply.contains(QStringLiteral("\"time\": \"27 дек, 21:35\"")));
  EXPECT_FALSE(reply.contains(QStringLiteral("сегодня,")));
}

}  // namespace
