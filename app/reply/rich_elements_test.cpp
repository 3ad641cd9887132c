// Shared elements of block views: the text styles, sideways strips with and
// without fading edges, and the gate in front of content from another server.

#include "reply/rich_elements.h"
#include "reply/rich_icon_button.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QAccessible>
#include <QPainter>

#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using rich::FadeScroll;
using rich::ForeignGate;
using rich::RichScroll;

TEST(RichElements, TextStylesAreTheDesktopSansScale) {
  struct Case {
    const TextStyle& style;
    double size, line;
    int weight;
    double tracking;
  };
  const Case cases[] = {
      {rich::richBody(), 13.5, 19, 400, 0},
      {rich::richTitle(), 14.5, 20, 600, -0.005},
      {rich::richLabel(), 13, 17, 500, 0},
      {rich::richCaption(), 12, 16, 400, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.style.family, AppText::sansFamily());
    EXPECT_DOUBLE_EQ(c.style.size, c.size);
    EXPECT_NEAR(*c.style.lineHeight(), c.line, 1e-9);
    EXPECT_EQ(c.style.weight, c.weight);
    EXPECT_NEAR(c.style.letterSpacing, c.tracking * c.size, 1e-12);
  }
}

feed::BlockPtr strip(qreal width) {
  return std::make_shared<feed::PaintedBlock>(
      [width](qreal) { return QSizeF(width, 40); },
      [](QPainter& p, const QRectF& rect, const feed::PaintEnv&) { p.fillRect(rect, QColor(0xd0, 0x20, 0x20)); });
}

TEST(RichElements, AStripScrollsByWheelAndByADragAnywhere) {
  RichScroll fits(strip(150));
  EXPECT_EQ(fits.size(300), QSizeF(150, 40));
  EXPECT_FALSE(fits.hitTest(QPointF(10, 10)));  // nothing to scroll, nothing to hit

  auto wide = std::make_shared<RichScroll>(strip(700));
  EXPECT_EQ(wide->size(300), QSizeF(300, 40));
  EXPECT_EQ(wide->maxOffset(), 400);
  auto hit = wide->hitTest(QPointF(100, 20));
  ASSERT_TRUE(hit && hit->dragX && hit->scrollX);
  hit->dragX(-120);  // the pointer goes left: what lies to the right comes in
  EXPECT_EQ(wide->offset(), 120);
  EXPECT_TRUE(hit->scrollX(1000));
  EXPECT_EQ(wide->offset(), 400);
  EXPECT_FALSE(hit->scrollX(10));  // at the end the feed takes the wheel
  // A wider column keeps the offset inside the new extent.
  wide->size(600);
  EXPECT_EQ(wide->offset(), 100);
}

TEST(RichElements, FadesShowOnlyWhereContentLiesBeyondTheEdge) {
  core::ManualClock clock(1000);
  FadeScroll fits(strip(150), {}, {}, clock);
  fits.size(300);
  EXPECT_FALSE(fits.showLeft());
  EXPECT_FALSE(fits.showRight());

  FadeScroll wide(strip(700), {}, {}, clock);
  wide.size(300);
  EXPECT_FALSE(wide.showLeft());
  EXPECT_TRUE(wide.showRight());
  const int changes = wide.flagChanges();
  struct Case {
    qreal offset;
    bool left, right;
  };
  const Case cases[] = {{4, false, true}, {5, true, true}, {396, true, false}, {395, true, true}, {400, true, false}};
  for (const Case& c : cases) {
    wide.scrollTo(c.offset);
    EXPECT_EQ(wide.showLeft(), c.left) << c.offset;
    EXPECT_EQ(wide.showRight(), c.right) << c.offset;
  }
  // Scrolling inside the middle changes no flag.
  wide.scrollTo(200);
  const int before = wide.flagChanges();
  wide.scrollTo(220);
  EXPECT_EQ(wide.flagChanges(), before);
  EXPECT_GT(before, changes);

  // A flag's fade comes in over 150 ms.
  wide.scrollTo(0);
  EXPECT_FALSE(wide.showLeft());
  clock.advance(150);
  wide.scrollTo(100);
  EXPECT_DOUBLE_EQ(wide.fadeOpacity(true), 0);
  clock.advance(75);
  EXPECT_DOUBLE_EQ(wide.fadeOpacity(true), 0.5);
  clock.advance(75);
  EXPECT_DOUBLE_EQ(wide.fadeOpacity(true), 1);
  EXPECT_DOUBLE_EQ(wide.fadeOpacity(false), 1);
}

TEST(RichElements, TheFadeIsDrawnInTheCardColourAndAKeyKeepsTheOffset) {
  core::ManualClock clock(0);
  FadeScroll wide(strip(700), QStringLiteral("grid-1"), {}, clock);
  wide.size(300);
  const AppTokens& t = AppTokens::light();
  QImage image(300, 40, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &t;
    wide.paint(p, QPointF(0, 0), env);
  }
  QDir().mkpath(uitest::artifactDir());
  image.save(uitest::artifactDir() + QStringLiteral("/rich_fade_scroll.png"));
  EXPECT_EQ(image.pixelColor(150, 20), QColor(0xd0, 0x20, 0x20));
  const QColor edge = image.pixelColor(299, 20);  // the right edge: nearly all card
  EXPECT_LE(std::abs(edge.red() - t.card.red()) + std::abs(edge.green() - t.card.green()) +
                std::abs(edge.blue() - t.card.blue()),
            12);
  EXPECT_EQ(image.pixelColor(0, 20), QColor(0xd0, 0x20, 0x20));  // no left fade yet

  wide.scrollTo(250);
  FadeScroll again(strip(700), QStringLiteral("grid-1"), {}, clock);
  again.size(300);
  EXPECT_EQ(again.offset(), 250);
  EXPECT_TRUE(again.showLeft());
  FadeScroll other(strip(700), QStringLiteral("grid-2"), {}, clock);
  other.size(300);
  EXPECT_EQ(other.offset(), 0);
}

TEST(RichElements, AForeignGateShowsItsContentOnlyAfterAPress) {
  int builds = 0;
  auto make = [&builds] {
    ++builds;
    return std::make_shared<feed::TextBlock>(QStringLiteral("карточка"), AppText::body(), Qt::black);
  };
  auto owned = std::make_shared<ForeignGate>(QStringLiteral("Показать интерактивный блок?"),
                                             QStringLiteral("shield-alert"), make);
  ForeignGate& gate = *owned;
  const QSizeF pill = gate.size(400);
  EXPECT_GT(pill.width(), 100);
  EXPECT_LT(pill.width(), 400);  // only as wide as its content
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(gate.plainText().isEmpty());
  EXPECT_FALSE(gate.hitTest(QPointF(pill.width() / 2, 1)));  // the space above the pill
  auto hit = gate.hitTest(QPointF(pill.width() / 2, pill.height() / 2));
  ASSERT_TRUE(hit && hit->press);
  EXPECT_EQ(hit->key, QStringLiteral("foreign-gate"));

  QImage image(400, int(pill.height()), QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    gate.paint(p, QPointF(0, 0), env);
  }
  QDir().mkpath(uitest::artifactDir());
  image.save(uitest::artifactDir() + QStringLiteral("/rich_foreign_gate.png"));
  EXPECT_NE(image.pixelColor(4, int(pill.height() / 2)), QColor(Qt::white));  // the tint

  int told = 0;
  gate.changed = [&told](bool relayout) { told += relayout ? 1 : 0; };
  hit->press({}, {});
  EXPECT_TRUE(gate.shown());
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(told, 1);
  gate.size(400);
  EXPECT_EQ(gate.plainText(), QStringLiteral("карточка"));
  EXPECT_FALSE(gate.pillRect().isValid());
  // A new gate starts closed.
  ForeignGate next(QStringLiteral("Внешняя картинка, показать?"), QStringLiteral("image"), make);
  EXPECT_FALSE(next.shown());
}

// How many pixels of `size` x `size` an icon of that name paints.
int inked(const QString& name, qreal size = 24) {
  rich::RichIcon icon(name, size, QColor(Qt::black));
  EXPECT_EQ(icon.size(400), QSizeF(size, size));
  QImage image = uitest::canvas(int(size), int(size));
  {
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    icon.paint(p, QPointF(0, 0), env);
  }
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  return n;
}

TEST(RichElements, EveryOwnIconDrawsAndUnknownNamesDrawNothing) {
  const QStringList& names = rich::richIconNames();
  ASSERT_EQ(names.size(), 25);
  QImage sheet = uitest::canvas(25 * 28, 28);
  for (int i = 0; i < names.size(); ++i) {
    EXPECT_GT(inked(names[i]), 20) << names[i].toStdString();
    QPainter p(&sheet);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    rich::RichIcon(names[i], 24).paint(p, QPointF(i * 28 + 2, 2), env);
  }
  QDir().mkpath(uitest::artifactDir());
  sheet.save(uitest::artifactDir() + QStringLiteral("/rich_icons.png"));
  EXPECT_FALSE(rich::isRichIcon(QStringLiteral("star")));
  EXPECT_GT(inked(QStringLiteral("star")), 20);  // the kit's icon
  EXPECT_EQ(inked(QStringLiteral("no-such-icon"), 30), 0);

  // Without a colour: the tokens' primary text.
  feed::PaintEnv env;
  env.tokens = &AppTokens::dark();
  EXPECT_EQ(rich::RichIcon(QStringLiteral("map")).effectiveColor(env), AppTokens::dark().text);
}

TEST(RichElements, PlaceKindsCompareExactly) {
  struct Case {
    const char* kind;
    const char* label;
    const char* icon;
  };
  const Case cases[] = {
      {"hotel", "Отель", "bed"},
      {"food", "Еда", "utensils"},
      {"sight", "Достопримечательность", "landmark"},
      {"shop", "Магазин", "shopping-bag"},
      {"transport", "Транспорт", "bus"},
      {"Hotel", "Место", "map-pin"},
      {"", "Место", "map-pin"},
      {"museum", "Место", "map-pin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rich::kindLabel(QString::fromUtf8(c.kind)), QString::fromUtf8(c.label)) << c.kind;
    EXPECT_EQ(rich::kindIcon(QString::fromUtf8(c.kind)), QString::fromUtf8(c.icon)) << c.kind;
    EXPECT_TRUE(rich::isRichIcon(rich::kindIcon(QString::fromUtf8(c.kind)))) << c.kind;
  }
}

TEST(RichElements, AnIconButtonIsARoundNamedTarget) {
  int taps = 0;
  rich::RichIconButton button(QStringLiteral("locate"), QStringLiteral("Моё место"),
                              [&taps] { ++taps; }, 28);
  button.show();
  EXPECT_GE(button.width(), 48);
  EXPECT_GE(button.height(), 48);
  EXPECT_EQ(button.toolTip(), QStringLiteral("Моё место"));
  EXPECT_EQ(button.iconColor(), AppTokens::of(&button).text2);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&button);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Моё место"));
  EXPECT_EQ(a->role(), QAccessible::Button);
  uitest::click(&button);
  EXPECT_EQ(taps, 1);
  QImage shot = button.grab().toImage();
  int ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) ink += qGray(shot.pixel(x, y)) < 200 ? 1 : 0;
  EXPECT_GT(ink, 10);
}

}  // namespace
