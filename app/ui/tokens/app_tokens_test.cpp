#include "ui/tokens/app_tokens.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

using uitest::css;

namespace {

struct TokenRow {
  const char* name;
  QColor AppTokens::*field;
  const char* light;
  const char* dark;
};

const TokenRow kTokens[] = {
    {"bg", &AppTokens::bg, "#FAF9F5", "#262624"},
    {"sidebar", &AppTokens::sidebar, "#F5F4ED", "#1F1E1D"},
    {"fill", &AppTokens::fill, "#F0EEE6", "#30302E"},
    {"card", &AppTokens::card, "#FFFFFF", "#30302E"},
    {"sheet", &AppTokens::sheet, "#FFFFFF", "#2B2B29"},
    {"bubble", &AppTokens::bubble, "#F0EEE6", "#141413"},
    {"hover", &AppTokens::hover, "rgba(20, 20, 19, 0.045)", "rgba(250, 249, 245, 0.05)"},
    {"pressed", &AppTokens::pressed, "rgba(20, 20, 19, 0.08)", "rgba(250, 249, 245, 0.09)"},
    {"selected", &AppTokens::selected, "rgba(20, 20, 19, 0.065)", "rgba(250, 249, 245, 0.07)"},
    {"divider", &AppTokens::divider, "rgba(31, 30, 29, 0.11)", "rgba(250, 249, 245, 0.1)"},
    {"border", &AppTokens::border, "rgba(31, 30, 29, 0.2)", "rgba(250, 249, 245, 0.19)"},
    {"text", &AppTokens::text, "#141413", "#FAF9F5"},
    {"text2", &AppTokens::text2, "#3D3D3A", "#DEDCD1"},
    {"text3", &AppTokens::text3, "#6D6C67", "#A6A39A"},
    {"text4", &AppTokens::text4, "#A3A198", "#74726B"},
    {"ink", &AppTokens::ink, "#141413", "#FAF9F5"},
    {"onInk", &AppTokens::onInk, "#FAF9F5", "#141413"},
    {"accent", &AppTokens::accent, "#C96442", "#D97757"},
    {"accentStrong", &AppTokens::accentStrong, "#B4583A", "#E38B6D"},
    {"accentTint", &AppTokens::accentTint, "rgba(201, 100, 66, 0.11)", "rgba(217, 119, 87, 0.15)"},
    {"accentText", &AppTokens::accentText, "#A8502F", "#E59878"},
    {"onAccent", &AppTokens::onAccent, "#FFFFFF", "#FFFFFF"},
    {"brand", &AppTokens::brand, "#D97757", "#D97757"},
    {"green", &AppTokens::green, "#3A7350", "#73BE91"},
    {"greenTint", &AppTokens::greenTint, "rgba(58, 115, 80, 0.11)", "rgba(115, 190, 145, 0.14)"},
    {"amber", &AppTokens::amber, "#935B10", "#E2AA55"},
    {"amberTint", &AppTokens::amberTint, "rgba(147, 91, 16, 0.12)", "rgba(226, 170, 85, 0.14)"},
    {"red", &AppTokens::red, "#B3261E", "#F4958A"},
    {"redTint", &AppTokens::redTint, "rgba(179, 38, 30, 0.09)", "rgba(244, 149, 138, 0.14)"},
    {"blue", &AppTokens::blue, "#3A68A8", "#8BB1EB"},
    {"blueTint", &AppTokens::blueTint, "rgba(58, 104, 168, 0.1)", "rgba(139, 177, 235, 0.14)"},
    {"scrim", &AppTokens::scrim, "rgba(20, 20, 19, 0.4)", "rgba(0, 0, 0, 0.58)"},
    {"focusRing", &AppTokens::focusRing, "rgba(201, 100, 66, 0.28)", "rgba(217, 119, 87, 0.28)"},
    {"segment", &AppTokens::segment, "#FFFFFF", "#45443F"},
    {"trackOff", &AppTokens::trackOff, "rgba(31, 30, 29, 0.2)", "#4A4945"},
    {"inverse", &AppTokens::inverse, "#262624", "#FAF9F5"},
    {"onInverse", &AppTokens::onInverse, "#FAF9F5", "#141413"},
};

TEST(AppTokens, ColoursOfBothSets) {
  for (const TokenRow& row : kTokens) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(css(AppTokens::light().*row.field), row.light);
    EXPECT_EQ(css(AppTokens::dark().*row.field), row.dark);
  }
  EXPECT_EQ(AppTokens::light().brightness, Brightness::light);
  EXPECT_EQ(AppTokens::dark().brightness, Brightness::dark);
}

std::string shadows(const QList<BoxShadow>& list) {
  std::string out;
  for (const BoxShadow& s : list) {
    if (!out.empty()) out += "; ";
    out += QStringLiteral("(%1, %2) blur %3 spread %4 ")
               .arg(s.offset.x())
               .arg(s.offset.y())
               .arg(s.blurRadius)
               .arg(s.spreadRadius)
               .toStdString() +
           css(s.color);
  }
  return out;
}

TEST(AppTokens, ShadowLists) {
  const AppTokens& l = AppTokens::light();
  const AppTokens& d = AppTokens::dark();
  EXPECT_EQ(shadows(l.shadowSm), "(0, 1) blur 2 spread 0 rgba(20, 20, 19, 0.05)");
  EXPECT_EQ(shadows(l.shadowMd),
            "(0, 4) blur 20 spread 0 rgba(20, 20, 19, 0.055); "
            "(0, 0) blur 0 spread 0.5 rgba(20, 20, 19, 0.16)");
  EXPECT_EQ(shadows(l.shadowLg),
            "(0, 12) blur 32 spread 0 rgba(20, 20, 19, 0.12); "
            "(0, 2) blur 6 spread 0 rgba(20, 20, 19, 0.05); "
            "(0, 0) blur 0 spread 0.5 rgba(20, 20, 19, 0.12)");
  EXPECT_EQ(shadows(l.shadowUp), "(0, -6) blur 30 spread 0 rgba(20, 20, 19, 0.1)");
  EXPECT_EQ(shadows(d.shadowSm), "(0, 1) blur 2 spread 0 rgba(0, 0, 0, 0.3)");
  EXPECT_EQ(shadows(d.shadowMd),
            "(0, 4) blur 24 spread 0 rgba(0, 0, 0, 0.28); "
            "(0, 0) blur 0 spread 0.5 rgba(250, 249, 245, 0.14)");
  EXPECT_EQ(shadows(d.shadowLg),
            "(0, 14) blur 36 spread 0 rgba(0, 0, 0, 0.45); "
            "(0, 0) blur 0 spread 0.5 rgba(250, 249, 245, 0.12)");
  EXPECT_EQ(shadows(d.shadowUp), "(0, -6) blur 30 spread 0 rgba(0, 0, 0, 0.4)");
}

TEST(AppTokens, SeriesPaletteAndInset) {
  auto names = [](const AppTokens& t) {
    std::string out;
    for (const QColor& c : t.palette) out += css(c) + " ";
    return out;
  };
  EXPECT_EQ(names(AppTokens::light()),
            "#C96442 #2B6CB0 #2E8B6E #D9A21B #7B5EA7 #5BA3C9 #C2578A #7A7A72 ");
  EXPECT_EQ(names(AppTokens::dark()),
            "#D97757 #6FA8E0 #5DBE9F #E5B84A #A98BD6 #7FC4E6 #E08AB3 #A6A39A ");
  EXPECT_EQ(css(AppTokens::dark().inset()), "#1F1E1D");
  EXPECT_EQ(css(AppTokens::light().inset()), "#F0EEE6");
}

TEST(AppTokens, SetsAreBuiltOnceAndPickedByBrightness) {
  EXPECT_EQ(&AppTokens::light(), &AppTokens::light());
  EXPECT_EQ(&AppTokens::forBrightness(Brightness::dark), &AppTokens::dark());
  EXPECT_EQ(&AppTokens::forBrightness(Brightness::light), &AppTokens::light());
}

QPalette paletteOf(const QColor& window, const QColor& text) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  return p;
}

TEST(AppTokens, OfFollowsTheThemeInForce) {
  QWidget root;
  QWidget child(&root);

  // No theme: the brightness of the widget's palette.
  root.setPalette(paletteOf(Qt::black, Qt::white));
  EXPECT_EQ(&AppTokens::of(&child), &AppTokens::dark());
  root.setPalette(paletteOf(Qt::white, Qt::black));
  EXPECT_EQ(&AppTokens::of(&child), &AppTokens::light());

  // A theme without the extension: the set of its colour scheme's brightness.
  AppTheme bare;
  bare.colorScheme.brightness = Brightness::dark;
  AppTheme::setOn(&root, bare);
  EXPECT_EQ(&AppTokens::of(&child), &AppTokens::dark());

  // The theme's own extension, for the subtree it is set on.
  AppTheme::setOn(&root, kavriTheme(Brightness::light));
  EXPECT_EQ(&AppTokens::of(&child), &AppTokens::light());
  AppTheme::setOn(&child, kavriTheme(Brightness::dark));
  EXPECT_EQ(&AppTokens::of(&child), &AppTokens::dark());
  EXPECT_EQ(&AppTokens::of(&root), &AppTokens::light());
}

}  // namespace
