#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

#include "ui/kit/badge.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/shimmer.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/ui_test_util.h"

namespace {

using uitest::css;

// The widget painted on a transparent canvas, without any background.
QImage paintOf(QWidget& w) {
  w.ensurePolished();
  QImage image = uitest::canvas(w.width(), w.height());
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The largest difference of any channel of any pixel; 255 when the sizes differ.
int maxDiff(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return most;
}

bool near(const QColor& got, const QColor& want, int slack = 3) {
  return std::abs(got.red() - want.red()) <= slack &&
         std::abs(got.green() - want.green()) <= slack &&
         std::abs(got.blue() - want.blue()) <= slack &&
         std::abs(got.alpha() - want.alpha()) <= slack;
}

void save(const QImage& image, const QString& name, const QColor& bg) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(bg);
  QPainter p(&out);
  p.drawImage(QRect(QPoint(), image.size()), image);
  p.end();
  const QString path = uitest::artifactDir() + "/" + name;
  ASSERT_TRUE(out.save(path)) << path.toStdString();
}

// The columns of `image` with any ink between rows 1 and height - 2.
std::vector<bool> inkColumns(const QImage& image) {
  std::vector<bool> ink(size_t(image.width()), false);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 1; y < image.height() - 1; ++y)
      if (qAlpha(image.pixel(x, y)) > 8) ink[size_t(x)] = true;
  return ink;
}

// ---- Badges -----------------------------------------------------------------

class Badges : public uitest::KitWindow<QVBoxLayout> {};

TEST_F(Badges, EveryVariantHasItsSizeFillOutlineAndColours) {
  const QColor custom("#2F6FDE");
  const QColor customFill(47, 111, 222, 40);
  struct Case {
    const char* name;
    BadgeOptions options;
    qreal height;
    qreal textSize;
    QColor fill;  // invalid: none
    bool outlined;
    QColor foreground;
  };
  const Case cases[] = {
      {"plain", {}, 24, 12, t.accentTint, false, t.accentText},
      {"dot", {.dot = true}, 24, 12, t.accentTint, false, t.accentText},
      {"icon", {.icon = "check"}, 24, 12, t.accentTint, false, t.accentText},
      {"dot and icon", {.dot = true, .icon = "globe"}, 24, 12, t.accentTint, false, t.accentText},
      {"outline", {.outline = true}, 24, 12, {}, true, t.text3},
      {"compact", {.compact = true}, 18, 10.5, t.accentTint, false, t.accentText},
      {"compact outline", {.outline = true, .compact = true}, 18, 10.5, {}, true, t.text3},
      {"custom", {.color = custom, .background = customFill}, 24, 12, customFill, false, custom},
      {"outline ignores background",
       {.color = custom, .background = customFill, .outline = true},
       24,
       12,
       {},
       true,
       custom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppBadge badge("Подключён", c.options);
    badge.resize(badge.sizeHint());
    const AppBadgeStyle st = badge.style();
    EXPECT_EQ(badge.height(), c.height);
    EXPECT_EQ(st.text.size, c.textSize);
    EXPECT_EQ(st.text.height, 1.0);
    ASSERT_FALSE(st.text.axes.isEmpty());
    EXPECT_EQ(st.text.axes.first(), (FontAxis{"wght", 550}));
    EXPECT_EQ(css(st.foreground), css(c.foreground));
    // Exactly the content plus the inset on each side.
    const qreal lead = (c.options.dot ? 12 : 0) + (c.options.icon.isEmpty() ? 0 : 19);
    EXPECT_EQ(st.inset, c.height == 18 ? 7 : 9);
    EXPECT_EQ(badge.width(), int(std::ceil(2 * st.inset + lead + textWidth("Подключён", st.text))));

    const QImage image = paintOf(badge);
    const int mid = badge.height() / 2;
    // Inside the rounded end, left of the content.
    const QColor end = image.pixelColor(int(st.inset / 2), mid);
    if (c.fill.isValid())
      EXPECT_TRUE(near(end, c.fill)) << css(end) << " want " << css(c.fill);
    else
      EXPECT_EQ(end.alpha(), 0) << css(end);
    const QColor top = image.pixelColor(badge.width() / 2, 0);
    if (c.outlined)
      EXPECT_TRUE(near(top, t.border)) << css(top) << " want " << css(t.border);
    else
      EXPECT_TRUE(near(top, c.fill)) << css(top);
    if (c.outlined) {
      // Over no fill, the most covered text pixel shows the foreground's own colour.
      QColor densest(0, 0, 0, 0);
      for (int y = 2; y < image.height() - 2; ++y)
        for (int x = int(st.inset + lead); x < image.width() - int(st.inset); ++x)
          if (image.pixelColor(x, y).alpha() > densest.alpha()) densest = image.pixelColor(x, y);
      EXPECT_GT(densest.alpha(), 160);
      densest.setAlpha(255);
      EXPECT_TRUE(near(densest, c.foreground, 8)) << css(densest) << " want " << css(c.foreground);
    }
  }
}

TEST_F(Badges, DotThenIconThenTextWithGaps) {
  // A transparent fill leaves only the contents to see.
  AppBadge badge("Скоро", {.background = QColor(0, 0, 0, 0), .dot = true, .icon = "check"});
  badge.resize(badge.sizeHint());
  const QImage image = paintOf(badge);
  const std::vector<bool> ink = inkColumns(image);
  auto anyInk = [&](int from, int to) {
    for (int x = from; x < to; ++x)
      if (ink[size_t(x)]) return true;
    return false;
  };
  EXPECT_FALSE(anyInk(0, 9));    // the inset
  EXPECT_TRUE(anyInk(9, 15));    // the dot
  EXPECT_FALSE(anyInk(16, 21));  // the gap
  EXPECT_TRUE(anyInk(21, 34));   // the icon
  EXPECT_FALSE(anyInk(34, 40));  // the gap
  EXPECT_TRUE(anyInk(40, badge.width() - 9));
  EXPECT_TRUE(near(image.pixelColor(12, 12), t.accentText)) << css(image.pixelColor(12, 12));
}

TEST_F(Badges, NarrowBadgeCutsItsTextInsideTheInset) {
  // A transparent fill leaves only the text to see.
  const BadgeOptions bare{.background = QColor(0, 0, 0, 0)};
  AppBadge wide("Не подключён к серверу", bare);
  auto* squeezed = new AppBadge("Не подключён к серверу", bare);
  layout->addWidget(squeezed);
  window.setFixedWidth(90);
  show();
  EXPECT_LE(squeezed->width(), 90);
  EXPECT_LT(squeezed->width(), wide.sizeHint().width());
  const QImage image = paintOf(*squeezed);
  const std::vector<bool> ink = inkColumns(image);
  // The text stops before the right inset.
  for (int x = squeezed->width() - 8; x < squeezed->width(); ++x) EXPECT_FALSE(ink[size_t(x)]) << x;
  // What is left of the text, with its ellipsis, takes most of the room.
  int last = 0;
  for (int x = 0; x < squeezed->width(); ++x)
    if (ink[size_t(x)]) last = x;
  EXPECT_GT(last, squeezed->width() / 2);
  save(image, "badge_squeezed.png", t.bg);
}

TEST(NewBadgeTest, IsTheDefaultBadgeWithItsText) {
  AppTheme::install(kavriTheme(Brightness::light));
  NewBadge made;
  AppBadge plain("Новая");
  EXPECT_EQ(made.text(), "Новая");
  EXPECT_EQ(made.sizeHint(), plain.sizeHint());
  made.resize(made.sizeHint());
  plain.resize(plain.sizeHint());
  EXPECT_EQ(maxDiff(paintOf(made), paintOf(plain)), 0);
  AppTheme::uninstall();
}

TEST_F(Badges, ArtifactOfEveryVariant) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    const AppTokens& tk = AppTokens::forBrightness(b);
    QWidget sheet;
    auto* column = new QVBoxLayout(&sheet);
    column->setSpacing(8);
    const std::pair<QString, BadgeOptions> rows[] = {
        {"Подключён", {.color = tk.green, .background = tk.greenTint, .dot = true}},
        {"Не подключён", {.dot = true, .outline = true}},
        {"рекомендуется", {}},
        {"Скоро", {.outline = true, .compact = true}},
        {"Владелец", {.icon = "check"}},
        {"В работе", {.color = tk.amber, .background = tk.amberTint, .icon = "triangle-alert"}},
        {"Сеть", {.dot = true, .icon = "globe", .compact = true}},
        {"Очень длинная надпись, которую режет", {.outline = true}},
    };
    for (const auto& [text, options] : rows)
      column->addWidget(new AppBadge(text, options), 0, Qt::AlignLeft);
    column->addWidget(new NewBadge, 0, Qt::AlignLeft);
    sheet.setFixedWidth(200);
    sheet.adjustSize();
    save(paintOf(sheet), b == Brightness::dark ? "badges_dark.png" : "badges_light.png", tk.bg);
  }
}

// ---- The mark ---------------------------------------------------------------

TEST(MarkGeometry, PointsAndSweepsAreThePartsNumbers) {
  const MarkBlade& m = MarkBlade::get();
  EXPECT_EQ(&m, &MarkBlade::get());
  auto expectAt = [](const QPointF& got, qreal x, qreal y) {
    EXPECT_NEAR(got.x(), x, 1e-4);
    EXPECT_NEAR(got.y(), y, 1e-4);
  };
  expectAt(m.centre, 50, 50);
  expectAt(m.p, 50, 27);
  expectAt(m.q, 69.9186, 61.5);
  expectAt(m.a, 73.3666, 14.5);
  expectAt(m.b, 52.1757, 53.4105);
  EXPECT_NEAR(m.outerSweep, 86.65, 0.01);
  EXPECT_NEAR(m.qSweep, 174.51, 0.01);
  EXPECT_NEAR(m.pSweep, -113.44, 0.01);
  EXPECT_DOUBLE_EQ(m.outerRadius, 42.5);
  EXPECT_DOUBLE_EQ(m.pRadius, 26.5);
  EXPECT_DOUBLE_EQ(m.qRadius, 19.5);

  // The outline starts at A, passes through B and the touching point at 30 degrees, and every
  // point of it lies on one of the three circles, never beyond the outer one.
  const QPointF touch(50 + 42.5 * std::cos(std::numbers::pi / 6),
                      50 + 42.5 * std::sin(std::numbers::pi / 6));
  expectAt(m.path.elementAt(0), 73.3666, 14.5);
  bool throughB = false, throughTouch = false;
  for (int i = 0; i < m.path.elementCount(); ++i) {
    const QPainterPath::Element e = m.path.elementAt(i);
    if (QLineF(e, m.b).length() < 1e-3) throughB = true;
    if (QLineF(e, touch).length() < 1e-3) throughTouch = true;
  }
  EXPECT_TRUE(throughB);
  EXPECT_TRUE(throughTouch);
  qreal farthest = 0;
  for (int i = 0; i <= 1000; ++i) {
    const QPointF pt = m.path.pointAtPercent(i / 1000.0);
    const qreal offOuter = std::abs(QLineF(pt, m.centre).length() - 42.5);
    const qreal offP = std::abs(QLineF(pt, m.p).length() - 26.5);
    const qreal offQ = std::abs(QLineF(pt, m.q).length() - 19.5);
    EXPECT_LT(std::min({offOuter, offP, offQ}), 0.02) << pt.x() << "," << pt.y();
    farthest = std::max(farthest, QLineF(pt, m.centre).length());
  }
  EXPECT_NEAR(farthest, 42.5, 0.02);
  EXPECT_FALSE(m.path.contains(m.centre));
}

class Mark : public uitest::KitWindow<QVBoxLayout> {
 protected:
  // A still mark of `side` px in the brand colour.
  QImage still(int side) {
    AppMark m(side);
    return paintOf(m);
  }
};

TEST_F(Mark, StaysInsideItsSquareAtThatScale) {
  const QImage image = still(36);
  ASSERT_EQ(image.size(), QSize(36, 36));
  qreal farthest = 0;
  int strongest = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 36; ++x) {
      const int a = qAlpha(image.pixel(x, y));
      if (a > 8) farthest = std::max(farthest, std::hypot(x + 0.5 - 18, y + 0.5 - 18));
      strongest = std::max(strongest, a);
    }
  // 42.5 units at 0.36 px each, within a pixel of smoothing.
  EXPECT_NEAR(farthest, 15.3, 1.0);
  EXPECT_EQ(strongest, t.brand.alpha());
  // The first blade is full, the second at 0.78 and the third at 0.56 of the colour.
  auto alphaAt = [&](qreal degrees) {
    const qreal r = 38 * 0.36, a = degrees * std::numbers::pi / 180;
    return qAlpha(image.pixel(int(18 + r * std::cos(a)), int(18 + r * std::sin(a))));
  };
  EXPECT_NEAR(alphaAt(-13), 255 * 1.0, 3);
  EXPECT_NEAR(alphaAt(107), 255 * 0.78, 3);
  EXPECT_NEAR(alphaAt(227), 255 * 0.56, 3);
}

TEST_F(Mark, SpinsWhileShownAndKeepsItsAngleWhenStopped) {
  auto* mark = new AppMark(44, {}, /*spinning=*/true);
  layout->addWidget(mark);
  EXPECT_NE(mark->animation().state(), QAbstractAnimation::Running);
  show();
  QVariantAnimation& anim = mark->animation();
  EXPECT_EQ(anim.state(), QAbstractAnimation::Running);
  EXPECT_EQ(anim.duration(), 1200);
  EXPECT_EQ(anim.loopCount(), -1);

  const QImage upright = still(44);
  anim.setCurrentTime(300);
  EXPECT_DOUBLE_EQ(mark->turn(), 90);
  EXPECT_EQ(mark->opacity(), 1);
  const QImage quarter = upright.transformed(QTransform().rotate(90));
  EXPECT_LE(maxDiff(paintOf(*mark), quarter), 2);

  mark->setSpinning(false);
  EXPECT_EQ(anim.state(), QAbstractAnimation::Stopped);
  EXPECT_DOUBLE_EQ(mark->turn(), 90);
  EXPECT_LE(maxDiff(paintOf(*mark), quarter), 2);
  save(paintOf(*mark), "mark_stopped_at_90.png", t.bg);

  // Spinning again goes on from there.
  mark->setSpinning(true);
  EXPECT_EQ(anim.state(), QAbstractAnimation::Running);
  EXPECT_NEAR(mark->turn(), 90, 1);

  // Hidden it waits; shown again it turns on.
  window.hide();
  EXPECT_EQ(anim.state(), QAbstractAnimation::Paused);
  window.show();
  EXPECT_EQ(anim.state(), QAbstractAnimation::Running);

  anim.setCurrentTime(100);
  save(paintOf(*mark), "mark_spinning_30.png", t.bg);
  save(upright, "mark_still.png", t.bg);
}

TEST_F(Mark, ReducedMotionOnlyPulsesWhileSpinning) {
  AppMotion::setDisableAnimations(&window, true);
  auto* mark = new AppMark(44, {}, true);
  layout->addWidget(mark);
  show();
  QVariantAnimation& anim = mark->animation();
  EXPECT_EQ(anim.state(), QAbstractAnimation::Running);
  const QImage upright = still(44);
  struct Frame {
    int ms;
    qreal opacity;
  };
  for (const Frame f :
       {Frame{0, 0.5}, Frame{100, 0.75}, Frame{300, 1.0}, Frame{600, 0.5}, Frame{900, 1.0}}) {
    SCOPED_TRACE(f.ms);
    anim.setCurrentTime(f.ms);
    EXPECT_EQ(mark->turn(), 0);
    EXPECT_NEAR(mark->opacity(), f.opacity, 1e-9);
    const QImage frame = paintOf(*mark);
    // Unturned, every pixel at the pulse's share of the still one.
    int worst = 0;
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 44; ++x)
        worst =
            std::max(worst, std::abs(qAlpha(frame.pixel(x, y)) -
                                     int(std::lround(qAlpha(upright.pixel(x, y)) * f.opacity))));
    EXPECT_LE(worst, 2);
    if (f.ms <= 100) save(frame, QStringLiteral("mark_pulse_%1.png").arg(f.ms), t.bg);
  }
  mark->setSpinning(false);
  EXPECT_EQ(mark->opacity(), 1);
  EXPECT_EQ(maxDiff(paintOf(*mark), upright), 0);
}

TEST_F(Mark, ColourDefaultsToBrandAndIsHiddenFromAssistiveTools) {
  AppMark mark(32);
  EXPECT_EQ(css(mark.color()), css(t.brand));
  mark.setColor(t.text3);
  EXPECT_EQ(css(mark.color()), css(t.text3));
  EXPECT_TRUE(MarkPainter(t.text3).shouldRepaint(MarkPainter(t.brand)));
  EXPECT_FALSE(MarkPainter(t.brand).shouldRepaint(MarkPainter(t.brand)));
  EXPECT_TRUE(mark.semantics().hidden);
}

// The blade written as SVG arcs from the design's points and radii, three times turned.
QByteArray markSvg(const QColor& color) {
  const QString blade = QStringLiteral(
      "M 73.3666 14.5 A 42.5 42.5 0 0 1 86.8061 71.25 A 19.5 19.5 0 0 1 52.1757 53.4105 "
      "A 26.5 26.5 0 0 0 73.3666 14.5 Z");
  QString svg = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" viewBox=\"0 0 100 "
      "100\">");
  const std::pair<int, double> turns[] = {{0, 1.0}, {120, 0.78}, {240, 0.56}};
  for (const auto& [turn, alpha] : turns)
    svg += QStringLiteral(
               "<path d=\"%1\" fill=\"%2\" fill-opacity=\"%3\" transform=\"rotate(%4 50 50)\"/>")
               .arg(blade, color.name(QColor::HexRgb))
               .arg(alpha)
               .arg(turn);
  svg += "</svg>";
  return svg.toUtf8();
}

TEST_F(Mark, MatchesTheBladeDrawnByRsvgConvert) {
  const QString rsvg = QStandardPaths::findExecutable("rsvg-convert");
  if (rsvg.isEmpty()) GTEST_SKIP() << "rsvg-convert is missing";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("mark.svg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(markSvg(t.brand));
  file.close();
  for (int side : {44, 200}) {
    SCOPED_TRACE(side);
    const QString out = dir.filePath(QStringLiteral("mark%1.png").arg(side));
    QProcess proc;
    proc.start(rsvg, {"-w", QString::number(side), "-h", QString::number(side), "-o", out,
                      file.fileName()});
    ASSERT_TRUE(proc.waitForFinished(30000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    QImage theirs(out);
    ASSERT_FALSE(theirs.isNull());
    theirs = theirs.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage ours = still(side);
    ASSERT_EQ(theirs.size(), ours.size());
    double total = 0;
    int off = 0;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const int d = std::abs(qAlpha(theirs.pixel(x, y)) - qAlpha(ours.pixel(x, y)));
        total += d;
        if (d > 64) ++off;
      }
    // Only edge smoothing may differ.
    EXPECT_LT(total / (side * side), 1.5);
    EXPECT_LE(off, side * side / 400);
    if (side == 200) {
      save(theirs, "mark_rsvg_200.png", t.bg);
      save(ours, "mark_ours_200.png", t.bg);
    }
  }
}

// ---- Laid text --------------------------------------------------------------

// A text laid out on one line serves every width it fits in, whichever width asked first; a
// narrower width wraps as before.
TEST(LaidTextTest, OneLineServesEveryWidthItFitsIn) {
  const TextStyle style = AppText::body();
  const QFontMetricsF fm(style.font());
  for (const QString& text : {QStringLiteral("Рабочее пространство с ИИ"), QStringLiteral("Войти "),
                              QStringLiteral("Пароль изменён.\n")}) {
    SCOPED_TRACE(text.toStdString());
    const QString shown = QString(text).remove(QRegularExpression(QStringLiteral("[ \n]+$")));
    const qreal natural = fm.horizontalAdvance(shown);
    // Narrow first: a wrapped layout leaves nothing to reuse.
    const LaidText narrow = layText(text, style, natural / 2, 0);
    EXPECT_GT(narrow.lines.size(), shown.contains(u' ') ? 1 : 0);
    for (qreal width : {1e6, std::ceil(natural), natural + 40, std::floor(natural) - 1, natural / 2}) {
      SCOPED_TRACE(width);
      const LaidText laid = layText(text, style, width, 0);
      if (width >= natural) {
        EXPECT_EQ(laid.lines, QStringList{shown});
        ASSERT_EQ(laid.widths.size(), 1);
        EXPECT_DOUBLE_EQ(laid.widths[0], natural);
        EXPECT_DOUBLE_EQ(laid.size.width(), natural);
      } else if (shown.contains(u' ')) {
        EXPECT_GT(laid.lines.size(), 1);
        EXPECT_LE(laid.size.width(), width);
      }
    }
  }
}

// ---- Shimmer ----------------------------------------------------------------

class Shimmer : public uitest::KitWindow<QVBoxLayout> {
 protected:
  TextStyle style() const { return AppText::body().withColor(QColor("#2F5BD0")); }
  const QColor red{"#FF2020"};
  const QString twoLines =
      "Читаю файлы проекта и собираю список изменений, которые нужно внести в код";
};

TEST_F(Shimmer, OffOrUnderReducedMotionPaintsAsPlainText) {
  struct Case {
    const char* name;
    bool active;
    bool reduce;
  };
  for (const Case c : {Case{"off", false, false}, Case{"reduced", true, true}}) {
    SCOPED_TRACE(c.name);
    QWidget holder;
    AppMotion::setDisableAnimations(&holder, c.reduce);
    auto* shimmer = new ShimmerText(twoLines, style(), red, c.active, 2, &holder);
    auto* plain = new KitLabel(twoLines, style(), style().color, 2, &holder);
    EXPECT_EQ(shimmer->heightForWidth(220), plain->heightForWidth(220));
    shimmer->setGeometry(0, 0, 220, shimmer->heightForWidth(220));
    plain->setGeometry(0, 100, 220, plain->heightForWidth(220));
    holder.resize(220, 200);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_FALSE(shimmer->animating());
    EXPECT_GT(shimmer->height(), 30);  // two lines
    EXPECT_EQ(maxDiff(paintOf(*shimmer), paintOf(*plain)), 0);
  }
}

// The contents margins pad the text: it wraps at the inner width and paints inside them.
TEST_F(Shimmer, ALabelsMarginsPadItsText) {
  QWidget holder;
  auto* plain = new KitLabel(twoLines, style(), style().color, 0, &holder);
  auto* padded = new KitLabel(twoLines, style(), style().color, 0, &holder);
  padded->setContentsMargins(10, 6, 14, 4);
  EXPECT_EQ(padded->heightForWidth(244), plain->heightForWidth(220) + 10);
  EXPECT_EQ(padded->sizeHint(), plain->sizeHint() + QSize(24, 10));
  EXPECT_EQ(padded->minimumSizeHint().height(), plain->minimumSizeHint().height() + 10);
  plain->setGeometry(0, 0, 220, plain->heightForWidth(220));
  padded->setGeometry(0, 100, 244, padded->heightForWidth(244));
  holder.resize(244, 300);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  EXPECT_GT(plain->height(), 30);  // two lines
  const QImage whole = paintOf(*padded);
  EXPECT_EQ(maxDiff(whole.copy(10, 6, 220, plain->height()), paintOf(*plain)), 0);
  EXPECT_EQ(maxDiff(whole.copy(0, 0, 244, 6), uitest::canvas(244, 6)), 0);  // nothing above the text
}

// Red minus blue of the most covered ink pixel of columns [from, to).
int redMinusBlue(const QImage& image, int from, int to) {
  int best = -1, score = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = std::max(0, from); x < std::min(image.width(), to); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > best) {
        best = c.alpha();
        score = c.red() - c.blue();
      }
    }
  return score;
}

TEST_F(Shimmer, BandSweepsFromLeftToRight) {
  auto* shimmer = new ShimmerText(twoLines, style(), red, true, 2, &window);
  shimmer->setGeometry(0, 0, 240, shimmer->heightForWidth(240));
  EXPECT_GT(shimmer->height(), 30);  // two lines
  window.resize(240, 60);
  show();
  ASSERT_TRUE(shimmer->animating());
  QVariantAnimation& anim = shimmer->animation();
  EXPECT_EQ(anim.duration(), 2000);
  EXPECT_EQ(anim.loopCount(), -1);
  const qreal band = std::max<qreal>(48, 4 * shimmer->shownStyle().size);
  const qreal w = layText(twoLines, shimmer->shownStyle(), shimmer->width(), 2).size.width();
  // Where the band's middle, the highlight, stands at t.
  auto middleAt = [&](qreal t) { return int((w + 2 * band) * t - band); };

  for (int ms : {0, 1999}) {
    anim.setCurrentTime(ms);
    EXPECT_LT(redMinusBlue(paintOf(*shimmer), 0, int(w)), 0) << ms;
  }
  for (qreal t : {0.3, 0.5, 0.7}) {
    SCOPED_TRACE(t);
    anim.setCurrentTime(int(t * 2000));
    const QImage frame = paintOf(*shimmer);
    const int mid = middleAt(t);
    EXPECT_GT(redMinusBlue(frame, mid - 6, mid + 6), 0);
    // A band's width away the text is in the base colour.
    if (mid - int(band) > 10) {
      EXPECT_LT(redMinusBlue(frame, 0, mid - int(band)), 0);
    }
    if (mid + int(band) + 10 < int(w)) {
      EXPECT_LT(redMinusBlue(frame, mid + int(band), int(w)), 0);
    }
  }
  for (int i = 0; i < 4; ++i) {
    anim.setCurrentTime(i * 500);
    save(paintOf(*shimmer), QStringLiteral("shimmer_%1.png").arg(i * 25), t.bg);
  }
}

TEST_F(Shimmer, NewTextRestartsTheSweepAndStoppingEndsTheAnimation) {
  auto* shimmer = new ShimmerText("Ищу", style(), {}, true, 1);
  layout->addWidget(shimmer);
  show();
  QVariantAnimation& anim = shimmer->animation();
  ASSERT_TRUE(shimmer->animating());
  EXPECT_EQ(css(shimmer->highlightColor()), css(t.text));  // the theme's on-surface colour
  for (const char* text : {"Читаю", "Пишу", "Проверяю"}) {
    anim.setCurrentTime(1300);
    shimmer->setText(text);
    EXPECT_EQ(anim.currentTime(), 0) << text;
  }
  anim.setCurrentTime(700);
  shimmer->setText("Проверяю");  // the same text
  EXPECT_EQ(anim.currentTime(), 700);

  shimmer->setActive(false);
  EXPECT_FALSE(shimmer->animating());
  shimmer->setActive(true);
  EXPECT_TRUE(shimmer->animating());

  // Reduced motion set above it is noticed on the next frame.
  AppMotion::setDisableAnimations(&window, true);
  anim.setCurrentTime(800);
  EXPECT_FALSE(shimmer->animating());
  AppMotion::clearDisableAnimations(&window);
  shimmer->setActive(true);
  EXPECT_TRUE(shimmer->animating());

  window.hide();
  EXPECT_FALSE(shimmer->animating());
}

}  // namespace

// A line break inside the text starts a new line; an empty line between paragraphs stays.
TEST(LaidTextTest, LineBreaksStartNewLines) {
  const TextStyle style = AppText::body();
  struct Case {
    QString text;
    QStringList lines;
  };
  for (const Case& c : {Case{QStringLiteral("можно отменить.\n\nБудет"), {"можно отменить.", "", "Будет"}},
                        Case{QStringLiteral("один\nдва\n"), {"один", "два"}},
                        Case{QStringLiteral("один"), {"один"}}}) {
    SCOPED_TRACE(c.text.toStdString());
    const LaidText laid = layText(c.text, style, 1e6, 0);
    EXPECT_EQ(laid.lines, c.lines);
    EXPECT_DOUBLE_EQ(laid.size.height(), laid.lineHeight * c.lines.size());
  }
}
