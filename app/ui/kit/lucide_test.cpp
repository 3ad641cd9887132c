#include "ui/kit/lucide.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QPainter>
#include <QPicture>
#include <QSvgRenderer>

#include <algorithm>
#include <set>

#include "ui/kit/lucide_table.h"
#include "ui/kit/svg_path.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

QImage ours(const QString& name, int px, const QColor& colour, qreal strokeWidth) {
  QImage image = uitest::canvas(px, px);
  QPainter p(&image);
  LucideIcon::paint(p, QRectF(0, 0, px, px), LucideIcon::pathOf(name), colour, strokeWidth);
  return image;
}

QImage reference(const QString& name, int px, const QColor& colour) {
  QFile file(QStringLiteral(VELMORA_LUCIDE_ICON_DIR "/%1.svg").arg(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  svg.replace("currentColor", colour.name().toLatin1());
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  QImage image = uitest::canvas(px, px);
  QPainter p(&image);
  renderer.render(&p, QRectF(0, 0, px, px));
  return image;
}

// Mean absolute difference of the alpha channel, 0..255 per pixel.
double meanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      sum += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y)));
    }
  }
  return sum / (a.width() * a.height());
}

TEST(LucideIcon, TableNamesAndEntries) {
  const QStringList& names = lucideNames();
  EXPECT_EQ(names.size(), 317);
  EXPECT_EQ(names.first(), "arrow-up");
  EXPECT_EQ(names.last(), "thumbs-down");
  EXPECT_EQ(std::set<QString>(names.begin(), names.end()).size(), 317u);
  EXPECT_EQ(&lucideNames(), &lucideNames());

  const auto table = lucideTable();
  auto pathsOf = [&](std::string_view name) {
    for (const LucideEntry& e : table) {
      if (e.name == name) return std::vector<std::string_view>(e.paths.begin(), e.paths.end());
    }
    return std::vector<std::string_view>();
  };
  EXPECT_EQ(pathsOf("arrow-up"), (std::vector<std::string_view>{"m5 12 7-7 7 7", "M12 19V5"}));
  EXPECT_EQ(pathsOf("check"), (std::vector<std::string_view>{"M20 6 9 17l-5-5"}));
}

TEST(LucideIcon, EveryIconParsesIntoTheGrid) {
  for (const LucideEntry& e : lucideTable()) {
    SCOPED_TRACE(std::string(e.name));
    ASSERT_FALSE(e.paths.empty());
    for (std::string_view data : e.paths) {
      const SvgPath p = parseSvgPath(data);
      EXPECT_TRUE(p.ok()) << data;
      EXPECT_FALSE(p.path.isEmpty()) << data;
    }
    const QString name = QString::fromLatin1(e.name.data(), qsizetype(e.name.size()));
    const QRectF box = LucideIcon::pathOf(name).boundingRect();
    EXPECT_TRUE(box.left() >= -0.5 && box.top() >= -0.5 && box.right() <= 24.5 &&
                box.bottom() <= 24.5)
        << box.left() << " " << box.top() << " " << box.right() << " " << box.bottom();
  }
}

TEST(LucideIcon, MatchesQtSvgForEveryIcon) {
  constexpr int kPx = 48;
  constexpr double kThreshold = 1.5;  // of 255, averaged over the picture
  const QColor colour(Qt::black);
  std::vector<std::pair<double, QString>> diffs;
  for (const QString& name : lucideNames()) {
    const QImage expected = reference(name, kPx, colour);
    ASSERT_FALSE(expected.isNull()) << name.toStdString();
    // Lucide's files stroke 2 units wide.
    diffs.emplace_back(meanDifference(ours(name, kPx, colour, 2), expected), name);
  }
  std::sort(diffs.rbegin(), diffs.rend());
  std::string worst;
  for (std::size_t i = 0; i < 8; ++i) {
    worst += diffs[i].second.toStdString() + " " +
             QString::number(diffs[i].first, 'f', 3).toStdString() + "; ";
  }
  RecordProperty("worst", worst);
  std::printf("worst icon differences at %d px: %s\n", kPx, worst.c_str());
  for (const auto& [diff, name] : diffs) EXPECT_LT(diff, kThreshold) << name.toStdString();
}

TEST(LucideIcon, PathCacheGivesOneObjectPerName) {
  const QPainterPath& a = LucideIcon::pathOf("check");
  EXPECT_EQ(&a, &LucideIcon::pathOf("check"));
  EXPECT_FALSE(a.isEmpty());
  const QPainterPath& unknown = LucideIcon::pathOf("no-such-icon");
  EXPECT_TRUE(unknown.isEmpty());
  EXPECT_EQ(&unknown, &LucideIcon::pathOf("no-such-icon"));
  EXPECT_NE(&unknown, &LucideIcon::pathOf("another-unknown"));
}

QImage renderWidget(QWidget& w) {
  QImage image = uitest::canvas(w.width(), w.height());
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

int opaquePixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  }
  return n;
}

TEST(LucideIcon, UnknownNameDrawsAnEmptyBox) {
  LucideIcon icon("no-such-icon", 24);
  EXPECT_EQ(icon.size(), QSize(24, 24));
  EXPECT_EQ(opaquePixels(renderWidget(icon)), 0);
  icon.setName("check");
  EXPECT_GT(opaquePixels(renderWidget(icon)), 0);
}

TEST(LucideIcon, StrokeWidthIsInGridUnits) {
  // "minus" is the line M5 12h14: a stroke of w units covers 12 +- w/2 on the grid.
  const struct {
    int px;
    qreal width;
    int firstRow, lastRow;  // fully covered rows
  } rows[] = {{24, 2, 11, 12}, {48, 2, 22, 25}, {48, 1, 23, 24}, {12, 4, 5, 6}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.px << " px, width " << r.width);
    const QImage image = ours("minus", r.px, Qt::black, r.width);
    const int x = r.px / 2;
    for (int y = 0; y < r.px; ++y) {
      const int alpha = qAlpha(image.pixel(x, y));
      if (y >= r.firstRow && y <= r.lastRow) {
        EXPECT_EQ(alpha, 255) << "row " << y;
      } else {
        EXPECT_EQ(alpha, 0) << "row " << y;
      }
    }
  }
}

TEST(LucideIcon, ColourComesFromTheIconScopeThenTheTheme) {
  QWidget root;
  QWidget inner(&root);
  auto* icon = new LucideIcon("check", 18, &inner);

  // No theme and no scope: the tokens' text of the palette's brightness.
  QPalette dark;
  dark.setColor(QPalette::Window, Qt::black);
  dark.setColor(QPalette::WindowText, Qt::white);
  root.setPalette(dark);
  EXPECT_EQ(icon->effectiveColor(), AppTokens::dark().text);

  // The theme's icon colour, else its colour scheme's on-surface colour.
  AppTheme::setOn(&root, kavriTheme(Brightness::light));
  EXPECT_EQ(icon->effectiveColor(), AppTokens::light().text3);
  AppTheme noIconColour = kavriTheme(Brightness::dark);
  noIconColour.icons.color = QColor();
  AppTheme::setOn(&root, noIconColour);
  EXPECT_EQ(icon->effectiveColor(), AppTokens::dark().text);

  LucideIcon::setIconColor(&inner, Qt::red);
  EXPECT_EQ(icon->effectiveColor(), QColor(Qt::red));
  icon->setColor(Qt::blue);
  EXPECT_EQ(icon->effectiveColor(), QColor(Qt::blue));

  // The stroke is drawn in that colour.
  icon->setIconSize(24);
  icon->setStrokeWidth(2.5);
  const QImage image = renderWidget(*icon);
  bool blue = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) blue |= image.pixel(x, y) == qRgb(0, 0, 255);
  }
  EXPECT_TRUE(blue);
}

TEST(LucideIcon, AccessibleOnlyWithALabel) {
  LucideIcon icon("bell", 18);
  icon.show();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&icon);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::Graphic);
  EXPECT_TRUE(a->state().invisible);
  icon.setSemanticLabel("Уведомления");
  EXPECT_FALSE(a->state().invisible);
  EXPECT_EQ(a->text(QAccessible::Name), "Уведомления");
}

TEST(LucideIcon, QIconDrawsAtAnySize) {
  const QIcon qicon = LucideIcon::icon("plus", Qt::red, 2);
  for (int px : {16, 40}) {
    const QImage image = qicon.pixmap(px, px).toImage();
    EXPECT_EQ(image.size(), QSize(px, px));
    const QRgb centre = image.pixel(px / 2, px / 2);
    EXPECT_GT(qAlpha(centre), 128);
    EXPECT_EQ(qGreen(centre), 0);
    EXPECT_EQ(qBlue(centre), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  }
}



// The drawn-icon cache against the path stroked in place (a picture replays
// the strokes): the same pixels at fractional places, at two device pixel
// ratios, and in the colour asked for each time.
TEST(LucideIcon, KeptDrawingsMatchTheStrokes) {
  struct Case {
    const char* name;
    QRectF box;
    qreal dpr;
    QColor colour;
  };
  const Case cases[] = {
      {"search", QRectF(0, 0, 24, 24), 1, Qt::black},
      {"search", QRectF(3.3, 5.7, 24, 24), 1, Qt::black},
      {"search", QRectF(3.3, 5.7, 24, 24), 1, Qt::red},
      {"plug", QRectF(10.5, 2.25, 48, 48), 1, QColor(20, 120, 200)},
      {"plug", QRectF(1.2, 0.6, 18, 18), 2, QColor(20, 120, 200)},
      {"sparkles", QRectF(0.4, 0.9, 16, 16), 1.5, QColor(0, 0, 0, 120)},
  };
  for (const Case& c : cases) {
    const int px = int(std::ceil((c.box.right() + 2) * c.dpr));
    auto canvas = [&] {
      QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      image.setDevicePixelRatio(c.dpr);
      return image;
    };
    const QPainterPath& path = LucideIcon::pathOf(c.name);
    QImage kept = canvas();
    for (int twice = 0; twice < 2; ++twice) {
      kept.fill(Qt::transparent);
      QPainter p(&kept);
      LucideIcon::paint(p, c.box, path, c.colour, 1.75);
    }
    QPicture strokes;
    {
      QPainter p(&strokes);
      LucideIcon::paint(p, c.box, path, c.colour, 1.75);
    }
    QImage stroked = canvas();
    {
      QPainter p(&stroked);
      p.drawPicture(0, 0, strokes);
    }
    EXPECT_LT(meanDifference(kept, stroked), 1.0) << c.name << " at " << c.box.x() << "," << c.box.y();
    // The colour of the darkest stroke pixel is the one asked for.
    QRgb strongest = 0;
    for (int y = 0; y < px; ++y)
      for (int x = 0; x < px; ++x)
        if (qAlpha(kept.pixel(x, y)) > qAlpha(strongest)) strongest = kept.pixel(x, y);
    EXPECT_NEAR(qRed(strongest), c.colour.red(), 2) << c.name;
    EXPECT_NEAR(qBlue(strongest), c.colour.blue(), 2) << c.name;
  }
}

}  // namespace
