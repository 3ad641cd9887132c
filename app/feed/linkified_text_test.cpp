#include "feed/linkified_text.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/theme/app_theme.h"

namespace feed {
namespace {

using Hits = std::vector<std::pair<int, int>>;

struct Opened {
  QStringList urls;
  std::function<void(const QString&)> fn() {
    return [this](const QString& url) { urls << url; };
  }
};

// The first point of the text's first line whose character lies in [from, to).
std::optional<QPointF> pointOver(const TextBlock& block, int from, int to, qreal y) {
  for (qreal x = 0.5; x < block.lastSize().width(); x += 1) {
    const int at = block.offsetAt(QPointF(x, y));
    if (at > from && at < to) return QPointF(x, y);
  }
  return std::nullopt;
}

TEST(LinkifiedUserText, PlainTextWithoutNeedleHasNoTargetsNorStyles) {
  Opened opened;
  LinkifiedUserText block(QStringLiteral("Просто текст без ссылок, example.com тоже"), QString(), false, opened.fn());
  const QSizeF size = block.size(400);
  EXPECT_TRUE(block.runs().empty());
  EXPECT_TRUE(block.marks().empty());
  for (qreal x = 0; x < size.width(); x += 4) {
    const auto hit = block.hitTest(QPointF(x, size.height() / 2));
    EXPECT_FALSE(hit && hit->press) << x;
  }
  EXPECT_TRUE(opened.urls.isEmpty());
}

TEST(LinkifiedUserText, LinksAreUnderlinedInTheAccentTextColourAndWhiteOnAccent) {
  const AppTokens& t = AppTokens::light();
  const QString text = QStringLiteral("см. https://a.example/x и (https://b.example/y).");
  LinkifiedUserText plain(text, QString(), false, {}, t);
  ASSERT_EQ(plain.runs().size(), 2u);
  EXPECT_EQ(plain.runs()[0].start, 4);
  EXPECT_EQ(plain.runs()[0].length, int(QStringLiteral("https://a.example/x").size()));
  EXPECT_TRUE(plain.runs()[0].underline);
  EXPECT_EQ(plain.runs()[0].color, t.accentText);
  // The closing parenthesis and the full stop stay plain.
  EXPECT_EQ(text.mid(plain.runs()[1].start, plain.runs()[1].length), QStringLiteral("https://b.example/y"));
  LinkifiedUserText accent(text, QString(), true, {}, t);
  EXPECT_EQ(accent.runs()[1].color, QColor(Qt::white));
}

TEST(LinkifiedUserText, ANeedleInsideALinkIsMarkedAndTheMarkStillOpensTheLink) {
  Opened opened;
  const QString text = QStringLiteral("Ссылка https://docs.example/Report готова");
  LinkifiedUserText block(text, QStringLiteral("report"), false, opened.fn(), AppTokens::light());
  const QSizeF size = block.size(600);
  ASSERT_EQ(block.marks().size(), 1u);
  const TextBlock::Mark mark = block.marks()[0];
  EXPECT_EQ(text.mid(mark.start, mark.length), QStringLiteral("Report"));
  EXPECT_EQ(mark.background, Lc::light().highlight);

  const auto at = pointOver(block, mark.start, mark.start + mark.length, size.height() / 2);
  ASSERT_TRUE(at);
  const auto hit = block.hitTest(*at);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, QStringLiteral("link-1"));
  EXPECT_EQ(hit->tooltip, QStringLiteral("https://docs.example/Report"));
  EXPECT_EQ(hit->cursor, Qt::PointingHandCursor);
  EXPECT_TRUE(hit->rect.contains(*at));
  ASSERT_TRUE(hit->press);
  hit->press(QPoint(), QRect());
  EXPECT_EQ(opened.urls, QStringList{QStringLiteral("https://docs.example/Report")});

  // The plain word after the link is no target.
  const auto after = pointOver(block, int(text.indexOf(QStringLiteral("готова"))), int(text.size()), size.height() / 2);
  ASSERT_TRUE(after);
  const auto plainHit = block.hitTest(*after);
  EXPECT_FALSE(plainHit && plainHit->key.startsWith(QStringLiteral("link-")));
}

TEST(LinkifiedUserText, EachPieceIsSearchedByItself) {
  // Spanning the end of a link and the text after it: no mark.
  LinkifiedUserText across(QStringLiteral("https://a.example/x now"), QStringLiteral("x now"), false, {});
  EXPECT_TRUE(across.marks().empty());
  // Within the plain piece and within the link: one mark each.
  LinkifiedUserText both(QStringLiteral("now https://now.example"), QStringLiteral("now"), false, {});
  ASSERT_EQ(both.marks().size(), 2u);
  EXPECT_EQ(both.marks()[0].start, 0);
  EXPECT_EQ(both.marks()[1].start, 12);
}

TEST(LinkifiedUserText, HitsOfAPieceDoNotOverlap) {
  struct Case {
    const char* name;
    QString piece, needle;
    Hits want;
  };
  const Case cases[] = {
      {"two of four equal letters", QStringLiteral("aaaa"), QStringLiteral("aa"), {{0, 2}, {2, 2}}},
      {"three letters in five", QStringLiteral("aaaaa"), QStringLiteral("aa"), {{0, 2}, {2, 2}}},
      {"Cyrillic capitals", QStringLiteral("ПРИВЕТ, Привет"), QStringLiteral("привет"), {{0, 6}, {8, 6}}},
      {"empty needle", QStringLiteral("abc"), QString(), {}},
      {"longer than the piece", QStringLiteral("ab"), QStringLiteral("abc"), {}},
      {"a capital that lowers to two units", QStringLiteral("İstanbul istanbul"), QStringLiteral("istanbul"),
       {{9, 8}}},
  };
  for (const Case& c : cases) {
    const Hits got = LinkifiedUserText::hitsIn(c.piece, c.needle);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(LinkifiedUserText, PiecesAreCutOncePerText) {
  static int run = 0;  // a text not seen before, also when the test repeats
  const QString text =
      QStringLiteral("смотри https://pieces.example/once и https://pieces.example/twice, раз %1").arg(++run);
  const int before = userTextSplits();
  auto first = std::make_shared<LinkifiedUserText>(text, QString(), false, nullptr);
  EXPECT_EQ(userTextSplits(), before + 1);
  first->setNeedle(QStringLiteral("once"));
  EXPECT_EQ(first->marks().size(), 1u);
  // A row made again for another needle finds the same pieces.
  auto second = std::make_shared<LinkifiedUserText>(text, QStringLiteral("twice"), false, nullptr);
  EXPECT_EQ(userTextSplits(), before + 1);
  EXPECT_EQ(second->pieces(), first->pieces());
  EXPECT_EQ(second->runs().size(), 2u);
  // Another text is cut again.
  second->setUserText(text + QStringLiteral(" https://pieces.example/third"));
  EXPECT_EQ(userTextSplits(), before + 2);
  EXPECT_EQ(second->runs().size(), 3u);
}

TEST(LinkifiedUserText, HugeTextsLayOutAndHitTest) {
  QString links;
  for (int i = 0; i < 10'000; ++i) links += QStringLiteral("https://h.example/%1 ").arg(i);
  Opened opened;
  LinkifiedUserText many(links, QStringLiteral("example/9999"), false, opened.fn());
  const QSizeF size = many.size(700);
  EXPECT_GT(size.height(), 100);
  EXPECT_EQ(many.runs().size(), 10'000u);
  EXPECT_EQ(many.marks().size(), 1u);
  const auto hit = many.hitTest(QPointF(4, 4));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tooltip, QStringLiteral("https://h.example/0"));
  QImage image(700, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setClipRect(image.rect());
  many.paint(p, QPointF(0, 0), PaintEnv{});
  p.end();

  QString words;
  while (words.size() < 100'000) words += QStringLiteral("слово ");
  LinkifiedUserText longText(words, QStringLiteral("слово"), false, opened.fn());
  EXPECT_GT(longText.size(700).height(), 1000);
  EXPECT_EQ(longText.marks().size(), std::size_t(words.size() / 6));
  EXPECT_FALSE(longText.hitTest(QPointF(4, 4)) && longText.hitTest(QPointF(4, 4))->key.startsWith("link-"));
  EXPECT_TRUE(opened.urls.isEmpty());
}

TEST(LinkifiedUserText, LooksRight) {
  const AppTokens& t = AppTokens::light();
  LinkifiedUserText block(QStringLiteral("Отчёт тут: https://docs.example/report, а черновик — в https://drafts.example/a."),
                          QStringLiteral("отчёт"), false, {}, t);
  LinkifiedUserText onAccent(QStringLiteral("Мой отчёт: https://docs.example/report"), QStringLiteral("report"), true, {},
                             t);
  const QSizeF a = block.size(300), b = onAccent.size(300);
  QImage image(320, int(a.height() + b.height() + 40), QImage::Format_ARGB32_Premultiplied);
  image.fill(t.bubble);
  QPainter p(&image);
  block.paint(p, QPointF(10, 10), PaintEnv{});
  p.fillRect(QRectF(0, a.height() + 20, 320, b.height() + 20), t.accent);
  onAccent.paint(p, QPointF(10, a.height() + 30), PaintEnv{});
  p.end();
  if (!qEnvironmentVariableIsEmpty("VELMORA_SHOTS")) image.save(qEnvironmentVariable("VELMORA_SHOTS") + "/linkified.png");
  // Some pixel of the first line carries the accent text colour.
  bool accentSeen = false;
  for (int x = 0; x < image.width() && !accentSeen; ++x)
    for (int y = 10; y < int(10 + a.height()) && !accentSeen; ++y) {
      const QColor c = image.pixelColor(x, y);
      accentSeen = std::abs(c.red() - t.accentText.red()) < 8 && std::abs(c.green() - t.accentText.green()) < 8 &&
                   std::abs(c.blue() - t.accentText.blue()) < 8;
    }
  EXPECT_TRUE(accentSeen);
}

}  // namespace
}  // namespace feed
