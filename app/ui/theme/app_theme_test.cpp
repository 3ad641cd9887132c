#include "ui/theme/app_theme.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QDialog>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTest>

#include "ui/theme/app_style.h"
#include "ui/theme/running_arc.h"
#include "ui/ui_test_util.h"

using uitest::css;

namespace {

const Brightness kBoth[] = {Brightness::light, Brightness::dark};

const char* nameOf(Brightness b) { return b == Brightness::dark ? "dark" : "light"; }

TEST(OnColor, PicksTheHigherContrast) {
  const struct {
    const char* colour;
    const char* on;
  } rows[] = {
      {"#B3261E", "#FFFFFF"},                                                  // light red
      {"#F4958A", "#0D0D0D"},                                                  // dark red
      {"#FFFFFF", "#0D0D0D"}, {"#000000", "#FFFFFF"}, {"#C96442", "#0D0D0D"},  // light accent
      {"#787878", "#FFFFFF"},  // just under the crossing point
      {"#797979", "#0D0D0D"},  // just over it
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.colour);
    EXPECT_EQ(css(onColor(QColor(r.colour))), r.on);
  }
  EXPECT_EQ(css(onColor(QColor())), "#FFFFFF");
  // Opacity plays no part.
  EXPECT_EQ(css(onColor(QColor(255, 255, 255, 10))), "#0D0D0D");
}

TEST(AppTheme, ColorSchemeFromTheTokens) {
  using CS = ColorScheme;
  using T = AppTokens;
  const struct {
    const char* role;
    QColor CS::*scheme;
    QColor T::*token;
  } rows[] = {
      {"primary", &CS::primary, &T::ink},
      {"onPrimary", &CS::onPrimary, &T::onInk},
      {"secondary", &CS::secondary, &T::text3},
      {"onSecondary", &CS::onSecondary, &T::bg},
      {"error", &CS::error, &T::red},
      {"surface", &CS::surface, &T::bg},
      {"onSurface", &CS::onSurface, &T::text},
      {"primaryContainer", &CS::primaryContainer, &T::accentTint},
      {"onPrimaryContainer", &CS::onPrimaryContainer, &T::accentText},
      {"secondaryContainer", &CS::secondaryContainer, &T::fill},
      {"onSecondaryContainer", &CS::onSecondaryContainer, &T::text},
      {"tertiary", &CS::tertiary, &T::accent},
      {"surfaceDim", &CS::surfaceDim, &T::sidebar},
      {"surfaceContainerLow", &CS::surfaceContainerLow, &T::sidebar},
      {"surfaceBright", &CS::surfaceBright, &T::card},
      {"surfaceContainer", &CS::surfaceContainer, &T::card},
      {"surfaceContainerHigh", &CS::surfaceContainerHigh, &T::card},
      {"surfaceContainerLowest", &CS::surfaceContainerLowest, &T::bg},
      {"surfaceContainerHighest", &CS::surfaceContainerHighest, &T::fill},
      {"onSurfaceVariant", &CS::onSurfaceVariant, &T::text3},
      {"outline", &CS::outline, &T::border},
      {"outlineVariant", &CS::outlineVariant, &T::divider},
      {"scrim", &CS::scrim, &T::scrim},
      {"inverseSurface", &CS::inverseSurface, &T::inverse},
      {"onInverseSurface", &CS::onInverseSurface, &T::onInverse},
      {"inversePrimary", &CS::inversePrimary, &T::accent},
  };
  for (Brightness b : kBoth) {
    const AppTheme& th = kavriTheme(b);
    const AppTokens& t = AppTokens::forBrightness(b);
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << nameOf(b) << " " << r.role);
      EXPECT_EQ(css(th.colorScheme.*r.scheme), css(t.*r.token));
    }
    SCOPED_TRACE(nameOf(b));
    EXPECT_EQ(th.colorScheme.brightness, b);
    EXPECT_EQ(th.colorScheme.onError, onColor(t.red));
    EXPECT_EQ(css(th.colorScheme.onTertiary), "#FFFFFF");
    EXPECT_EQ(css(th.colorScheme.shadow), "#000000");
    EXPECT_EQ(th.colorScheme.surfaceTint.alpha(), 0);
    EXPECT_EQ(th.tokens, &t);
    EXPECT_EQ(th.lc, b == Brightness::dark ? &Lc::dark() : &Lc::light());
    EXPECT_EQ(th.fontFamily, "Inter");
  }
  EXPECT_EQ(&kavriTheme(Brightness::dark), &kavriTheme(Brightness::dark));
}

TEST(AppTheme, PaletteOfStockWidgets) {
  using T = AppTokens;
  const struct {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor T::*token;
  } rows[] = {
      {QPalette::Active, QPalette::Window, &T::bg},
      {QPalette::Inactive, QPalette::Window, &T::bg},
      {QPalette::Active, QPalette::WindowText, &T::text},
      {QPalette::Active, QPalette::Base, &T::bg},
      {QPalette::Active, QPalette::AlternateBase, &T::sidebar},
      {QPalette::Active, QPalette::Text, &T::text},
      {QPalette::Active, QPalette::Button, &T::card},
      {QPalette::Active, QPalette::ButtonText, &T::text},
      {QPalette::Active, QPalette::ToolTipBase, &T::inverse},
      {QPalette::Active, QPalette::ToolTipText, &T::onInverse},
      {QPalette::Active, QPalette::PlaceholderText, &T::text4},
      {QPalette::Active, QPalette::HighlightedText, &T::text},
      {QPalette::Active, QPalette::Link, &T::accentText},
      {QPalette::Disabled, QPalette::Text, &T::text4},
      {QPalette::Disabled, QPalette::ButtonText, &T::text4},
      {QPalette::Disabled, QPalette::WindowText, &T::text4},
      {QPalette::Disabled, QPalette::Button, &T::fill},
  };
  for (Brightness b : kBoth) {
    const QPalette& p = kavriTheme(b).palette;
    const AppTokens& t = AppTokens::forBrightness(b);
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << nameOf(b) << " group " << r.group << " role " << r.role);
      EXPECT_EQ(css(p.color(r.group, r.role)), css(t.*r.token));
    }
    // Text selection: the accent at 28 %.
    QColor selection = t.accent;
    selection.setAlphaF(0.28f);
    EXPECT_EQ(css(p.color(QPalette::Highlight)), css(selection));
    EXPECT_EQ(brightnessOf(p), b);
  }
}

TEST(AppTheme, TextThemeFromTheDesktopStyles) {
  for (Brightness b : kBoth) {
    SCOPED_TRACE(nameOf(b));
    const AppTokens& t = AppTokens::forBrightness(b);
    const AppTextTheme& tt = kavriTheme(b).textTheme;
    const AppTextDesktop& d = AppText::desktop();
    const struct {
      const char* role;
      const TextStyle& style;
      TextStyle expected;
    } rows[] = {
        {"displayLarge", tt.displayLarge, d.display.withColor(t.text)},
        {"displayMedium", tt.displayMedium, d.display.withColor(t.text)},
        {"displaySmall", tt.displaySmall, d.display.withColor(t.text)},
        {"headlineLarge", tt.headlineLarge, d.titleL.withColor(t.text)},
        {"headlineMedium", tt.headlineMedium, d.titleL.withColor(t.text)},
        {"headlineSmall", tt.headlineSmall, d.title.withColor(t.text)},
        {"titleLarge", tt.titleLarge, d.title.withColor(t.text)},
        {"titleMedium", tt.titleMedium, d.appbar.withColor(t.text)},
        {"titleSmall", tt.titleSmall, AppText::weight(d.label, 600).withColor(t.text)},
        {"bodyLarge", tt.bodyLarge, d.bodyL.withColor(t.text)},
        {"bodyMedium", tt.bodyMedium, d.body.withColor(t.text)},
        {"bodySmall", tt.bodySmall, d.caption.withColor(t.text3)},
        {"labelLarge", tt.labelLarge, d.label.withColor(t.text)},
        {"labelMedium", tt.labelMedium, d.caption.withColor(t.text)},
        {"labelSmall", tt.labelSmall, d.caption.withColor(t.text3)},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.role);
      EXPECT_EQ(r.style, r.expected);
    }
  }
}

TEST(AppTheme, ComponentsThatDifferByBrightness) {
  const AppTheme& light = kavriTheme(Brightness::light);
  const AppTheme& dark = kavriTheme(Brightness::dark);
  // Dialogs have a hairline edge only in the dark theme.
  EXPECT_EQ(light.dialog.edgeWidth, 0);
  EXPECT_EQ(dark.dialog.edgeWidth, 0.5);
  EXPECT_EQ(css(dark.dialog.edgeColor), css(AppTokens::dark().divider));
  EXPECT_EQ(css(light.snackBar.actionText), "#F0A788");
  EXPECT_EQ(css(dark.snackBar.actionText), css(AppTokens::dark().accentStrong));
  EXPECT_EQ(css(light.dialog.content.color), css(AppTokens::light().text2));
  EXPECT_EQ(light.filledButton.label.weight, 600);
  EXPECT_EQ(light.tooltip.waitDuration.count(), 500);
}

TEST(AppTheme, FieldBorderByState) {
  for (Brightness b : kBoth) {
    SCOPED_TRACE(nameOf(b));
    const AppTokens& t = AppTokens::forBrightness(b);
    const InputThemeData& in = kavriTheme(b).input;
    const struct {
      bool focused, error;
      QColor colour;
      qreal width;
    } rows[] = {
        {false, false, t.border, 1},
        {true, false, t.accent, 1.5},
        {false, true, t.red, 1.5},
        {true, true, t.red, 1.5},  // the error wins over focus
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << "focused " << r.focused << " error " << r.error);
      const FieldBorder& border = in.border(r.focused, r.error);
      EXPECT_EQ(css(border.color), css(r.colour));
      EXPECT_EQ(border.width, r.width);
      EXPECT_EQ(border.radius, 9);
    }
  }
}

TEST(Lc, CopiesTheTokensAndFallsBackByBrightness) {
  const Lc& l = Lc::light();
  const AppTokens& t = AppTokens::light();
  EXPECT_EQ(l.bg, t.bg);
  EXPECT_EQ(l.selected, t.selected);
  EXPECT_EQ(l.text4, t.text4);
  EXPECT_EQ(l.green, t.green);
  EXPECT_EQ(css(l.white), "#FFFFFF");
  EXPECT_EQ(css(l.highlight), css(QColor(0xFF, 0xD5, 0x4F, 0x55)));
  EXPECT_EQ(css(Lc::dark().highlight), css(QColor(0xB3, 0x8F, 0x00, 0x55)));
  EXPECT_EQ(Lc::dark().accent, AppTokens::dark().accent);

  QWidget root;
  QPalette dark;
  dark.setColor(QPalette::Window, Qt::black);
  dark.setColor(QPalette::WindowText, Qt::white);
  root.setPalette(dark);
  EXPECT_EQ(&Lc::of(&root), &Lc::dark());
  AppTheme bare;  // no extensions, light scheme
  AppTheme::setOn(&root, bare);
  EXPECT_EQ(&Lc::of(&root), &Lc::light());
  AppTheme::setOn(&root, kavriTheme(Brightness::dark));
  EXPECT_EQ(&Lc::of(&root), &Lc::dark());
}

// Stock widgets drawn by AppStyle under an installed theme.
class AppStyleTest : public ::testing::TestWithParam<Brightness> {
 protected:
  void SetUp() override { AppTheme::install(kavriTheme(GetParam())); }
  void TearDown() override { AppTheme::uninstall(); }
  const AppTokens& t() const { return AppTokens::forBrightness(GetParam()); }
};

TEST_P(AppStyleTest, InstallMakesTheThemeTheApplications) {
  EXPECT_EQ(AppTheme::application(), &kavriTheme(GetParam()));
  EXPECT_TRUE(qobject_cast<AppStyle*>(QApplication::style()));
  EXPECT_EQ(css(QApplication::palette().color(QPalette::Window)), css(t().bg));
  QWidget w;
  EXPECT_EQ(&AppTokens::of(&w), &t());
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
  // Dialogs and menus sit on cards.
  QMenu menu;
  menu.ensurePolished();
  EXPECT_EQ(css(menu.palette().color(QPalette::Window)), css(t().card));
  QDialog dialog;
  dialog.ensurePolished();
  EXPECT_EQ(css(dialog.palette().color(QPalette::Window)), css(t().card));
  // A switch of theme reaches those already made.
  const Brightness other = GetParam() == Brightness::dark ? Brightness::light : Brightness::dark;
  AppTheme::install(kavriTheme(other));
  EXPECT_EQ(css(menu.palette().color(QPalette::Window)), css(AppTokens::forBrightness(other).card));
  EXPECT_EQ(css(dialog.palette().color(QPalette::Base)), css(AppTokens::forBrightness(other).card));
  AppTheme::install(kavriTheme(GetParam()));
  EXPECT_EQ(css(menu.palette().color(QPalette::Window)), css(t().card));
}

TEST_P(AppStyleTest, PushButtonKinds) {
  QWidget host;
  host.resize(400, 60);
  auto* filled = new QPushButton("Да", &host);
  filled->setDefault(true);
  auto* elevated = new QPushButton("Нет", &host);
  auto* disabled = new QPushButton("Позже", &host);
  disabled->setDefault(true);
  disabled->setEnabled(false);
  int x = 0;
  for (QPushButton* b : {filled, elevated, disabled}) {
    b->adjustSize();
    b->move(x, 0);
    x += b->width() + 10;
    EXPECT_GE(b->height(), 36);
    EXPECT_GE(b->width(), 64);
  }
  const QImage image = host.grab().toImage();
  // A point inside the stadium, clear of the label.
  auto fillOf = [&](QPushButton* b) { return css(image.pixelColor(b->x() + 4, b->height() / 2)); };
  EXPECT_EQ(fillOf(filled), css(t().ink));
  EXPECT_EQ(fillOf(elevated), css(t().card));
  EXPECT_EQ(fillOf(disabled), css(t().fill));
}

TEST_P(AppStyleTest, FieldBorderShowsErrorOverFocus) {
  QLineEdit field;
  field.resize(200, field.sizeHint().height());
  EXPECT_GE(field.sizeHint().height(), 34);
  auto borderAt = [&](QStyle::State state) {
    QStyleOptionFrame opt;
    opt.initFrom(&field);
    opt.rect = QRect(0, 0, 200, 36);
    opt.lineWidth = 1;
    opt.state = state | QStyle::State_Enabled;
    QImage image = uitest::canvas(200, 36);
    QPainter p(&image);
    field.style()->drawPrimitive(QStyle::PE_FrameLineEdit, &opt, &p, &field);
    p.end();
    return image.pixelColor(100, 0);
  };
  // The translucent border loses a little to premultiplied storage.
  const QColor plain = borderAt(QStyle::State_None);
  EXPECT_EQ(plain.alpha(), t().border.alpha());
  EXPECT_NEAR(plain.red(), t().border.red(), 6);
  EXPECT_NEAR(plain.blue(), t().border.blue(), 6);
  EXPECT_EQ(css(borderAt(QStyle::State_HasFocus)), css(t().accent));
  AppStyle::setFieldError(&field, true);
  EXPECT_EQ(css(borderAt(QStyle::State_HasFocus)), css(t().red));
  EXPECT_EQ(css(borderAt(QStyle::State_None)), css(t().red));
}

TEST_P(AppStyleTest, ScrollBarHasAThumbAndNoArrows) {
  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 300);
  bar.setPageStep(100);
  bar.resize(bar.sizeHint().width(), 400);
  EXPECT_EQ(bar.sizeHint().width(), 10);
  QStyleOptionSlider opt;
  opt.initFrom(&bar);
  opt.orientation = Qt::Vertical;
  opt.minimum = 0;
  opt.maximum = 300;
  opt.pageStep = 100;
  opt.sliderPosition = 300;
  opt.rect = QRect(0, 0, 10, 400);
  QStyle* style = bar.style();
  EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, &bar)
                  .isEmpty());
  // A page of a quarter of the content gets a quarter of the groove, at the end.
  EXPECT_EQ(style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar),
            QRect(0, 300, 10, 100));
  opt.pageStep = 1;
  EXPECT_EQ(
      style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar).height(),
      24);
}

INSTANTIATE_TEST_SUITE_P(Brightness, AppStyleTest, ::testing::ValuesIn(kBoth),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST(RunningArc, SmallAccentSpinner) {
  QWidget host;
  AppTheme::setOn(&host, kavriTheme(Brightness::dark));
  auto* arc = new RunningArc(&host);
  EXPECT_EQ(arc->size(), QSize(12, 12));
  EXPECT_EQ(arc->accessibleName(), "Отвечает");
  host.show();
  QImage image = uitest::canvas(12, 12);
  arc->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  int accent = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 255 && css(c) == css(AppTokens::dark().accent)) ++accent;
    }
  }
  EXPECT_GT(accent, 0);
}

TEST(RunningArc, TicksShowTheFrameTheyWereMeantFor) {
  const qreal step = running_arc::kPeriodMs / running_arc::kSteps;
  const struct {
    const char* name;
    qint64 ms;
    int frame;
  } cases[] = {
      {"start", 0, 0},
      {"a tick on time", qint64(3 * step), 3},
      {"a coarse tick 5% early", qint64(3 * step - 0.05 * step), 3},
      {"a tick 40% late", qint64(3 * step + 0.4 * step), 3},
      {"six grow-and-shrinks come back to the start", qint64(6 * running_arc::kPeriodMs), 0},
      {"the last frame of the cycle", qint64((running_arc::kFrames - 1) * step), running_arc::kFrames - 1},
      {"a clock before its start", -500, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(running_arc::frameAt(c.ms), c.frame) << c.name;
}

TEST(RunningArc, FramesStayInTheirBoxAtEveryScale) {
  for (const qreal dpr : {1.0, 2.0}) {
    auto draw = [&](int frame) {
      QImage image(QSize(40, 40) * dpr, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      image.fill(Qt::white);
      QPainter p(&image);
      running_arc::paint(p, QRect(14, 10, 12, 12), QColor("#2f6fed"), 1.8, frame);
      return image;
    };
    const QImage first = draw(0);
    int inside = 0;
    for (int y = 0; y < first.height(); ++y)
      for (int x = 0; x < first.width(); ++x) {
        const bool box = QRectF(14, 10, 12, 12).contains(QPointF(x + 0.5, y + 0.5) / dpr);
        if (first.pixel(x, y) != qRgb(255, 255, 255)) {
          EXPECT_TRUE(box) << "dpr " << dpr << ": a pixel outside the box at " << x << "," << y;
          ++inside;
        }
      }
    EXPECT_GT(inside, 4 * dpr * dpr);
    EXPECT_NE(draw(1), first) << "each step turns the arc";
    EXPECT_EQ(draw(running_arc::kFrames + 5), draw(5)) << "the frames repeat after a cycle";
  }
}

}  // namespace
