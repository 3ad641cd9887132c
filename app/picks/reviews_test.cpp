#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "picks/reviews.h"
#include "picks/reviews_view.h"
#include "ui/ui_test_util.h"

namespace {

using namespace picks;

std::optional<ReviewsBlock> parse(const char* body) { return ReviewsBlock::parse(QString::fromUtf8(body)); }

TEST(ReviewsBlock, ReadsListsQuotesAndNumbers) {
  const auto b = parse(R"({"pros": [], "cons": ["дорого"], "rating": 9, "count": 4.7,
      "quotes": ["Отличный звук", {"text": "Быстро садится батарея", "source": "форум"}, 5, {"source": "x"}, "a", "b"]})");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->pros.empty());
  EXPECT_EQ(b->cons, std::vector<QString>{QStringLiteral("дорого")});
  EXPECT_EQ(b->rating, 5.0);
  EXPECT_EQ(b->count, 4);
  ASSERT_EQ(b->quotes.size(), 3u);
  EXPECT_FALSE(b->quotes[0].source);
  EXPECT_EQ(b->quotes[1].source, QStringLiteral("форум"));
  EXPECT_EQ(b->quotes[2].text, QStringLiteral("a"));

  EXPECT_FALSE(parse(R"({"quotes": ["x"], "rating": 4})")) << "no praise and no complaint";
  EXPECT_FALSE(parse("[]"));
  const std::string longPro(150, 'x');
  const auto cut = ReviewsBlock::parse(QString::fromStdString(
      R"({"pros": ["1","2","3","4","5","6","7","8"], "cons": [")" + longPro + "\"]}"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->pros.size(), 6u);
  EXPECT_EQ(cut->cons[0].size(), 100);
  for (const char* count : {R"(-1)", R"("12500")", R"(1e12)"})
    EXPECT_FALSE(parse((std::string(R"({"pros": ["a"], "count": )") + count + "}").c_str())->count) << count;
  EXPECT_EQ(parse(R"({"pros": ["a"], "count": 12500, "rating": 4.66})")->rating, 4.66);
}

TEST(ReviewsBlock, CountsInRussian) {
  const QString nb(QChar(0x00A0));
  EXPECT_EQ(reviewsCount(1), QStringLiteral("1 отзыв"));
  EXPECT_EQ(reviewsCount(3), QStringLiteral("3 отзыва"));
  EXPECT_EQ(reviewsCount(11), QStringLiteral("11 отзывов"));
  EXPECT_EQ(reviewsCount(21), QStringLiteral("21 отзыв"));
  EXPECT_EQ(reviewsCount(1234), QStringLiteral("1") + nb + QStringLiteral("234 отзыва"));
}

TEST(ReviewsBlockView, ColumnsSideBySideFrom480) {
  const auto both = std::make_shared<const ReviewsBlock>(*parse(
      R"({"title": "Soundcore Life Q30", "rating": 4.5, "count": 1234, "source": "Tmall",
          "pros": ["звук", "шумоподавление"], "cons": ["давит на уши"], "quotes": [{"text": "За свои деньги лучшие", "source": "Tmall"}]})"));
  ReviewsBlockView view(both);
  view.size(480 + 32);
  EXPECT_TRUE(view.sideBySide());
  view.size(479 + 32);
  EXPECT_FALSE(view.sideBySide());
  EXPECT_TRUE(view.keys().contains("reviews-pros") && view.keys().contains("reviews-cons"));
  ReviewsBlockView consOnly(std::make_shared<const ReviewsBlock>(*parse(R"({"cons": ["дорого"]})")));
  consOnly.size(800);
  EXPECT_FALSE(consOnly.sideBySide());
  EXPECT_FALSE(consOnly.keys().contains("reviews-pros"));
  EXPECT_TRUE(consOnly.plainText().startsWith(QStringLiteral("Отзывы")));

  for (bool dark : {false, true}) {
    AppTheme::install(kavriTheme(dark ? Brightness::dark : Brightness::light));
    const AppTokens t = AppTokens::of(nullptr);
    ReviewsBlockView view(both);
    const QSizeF size = view.size(640);
    QImage image(640, int(std::ceil(size.height())), QImage::Format_ARGB32_Premultiplied);
    image.fill(t.bg);
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &t;
    view.paint(p, QPointF(0, 0), env);
    p.end();
    QDir().mkpath(uitest::artifactDir());
    image.save(uitest::artifactDir() + (dark ? "/reviews_dark.png" : "/reviews_light.png"));
    AppTheme::uninstall();
  }
}

}  // namespace
