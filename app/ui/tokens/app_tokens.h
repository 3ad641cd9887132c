#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

#include <array>
#include <optional>

class QPalette;
class QWidget;

enum class Brightness { light, dark };

// One entry of a shadow list; an offset, blur or spread not given is 0.
struct BoxShadow {
  QPointF offset;
  qreal blurRadius = 0;
  qreal spreadRadius = 0;
  QColor color;

  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// The colour and shadow tokens of one brightness. The two built-in sets are built once and
// shared read-only; views read the set in force through AppTokens::of.
struct AppTokens {
  Brightness brightness;
  QColor bg;            // window and page background; the colour scheme's surface
  QColor sidebar;       // recessed background: sidebar, drawer, side panes
  QColor fill;          // muted fill: tonal buttons, disabled fills, tracks, field fills, troughs
  QColor card;          // raised surface: cards, dialogs, popup menus, composer, chips
  QColor sheet;         // bottom sheets and side panels
  QColor bubble;        // the user's message bubble
  QColor hover;         // hover overlay; also the focus overlay
  QColor pressed;       // pressed overlay (splash)
  QColor selected;      // selected row or item overlay
  QColor divider;       // hairline dividers and quiet borders
  QColor border;        // control borders: fields, outlined buttons, checkboxes, steppers
  QColor text;          // primary text
  QColor text2;         // secondary text
  QColor text3;         // muted text; default icon colour
  QColor text4;         // faint text: hints, disabled labels and icons
  QColor ink;           // fill of the primary button
  QColor onInk;         // content on ink
  QColor accent;        // the accent (terracotta)
  QColor accentStrong;  // stronger accent step: end of accent gradients, active marks
  QColor accentTint;    // translucent accent fill: selected chips, accent containers
  QColor accentText;    // accent text and icons on light fills: link buttons, chip labels
  QColor onAccent;      // content on accent
  QColor brand;         // the fixed brand orange, the same in both sets
  QColor green;         // success
  QColor greenTint;     // success background
  QColor amber;         // warning
  QColor amberTint;     // warning background
  QColor red;           // error and danger
  QColor redTint;       // error background
  QColor blue;          // information
  QColor blueTint;      // information background
  QColor scrim;         // modal barrier behind sheets, dialogs and the drawer
  QColor focusRing;     // keyboard focus ring of controls and fields
  QColor segment;       // the sliding selected pill of segmented controls
  QColor trackOff;      // track of a switch that is off
  QColor inverse;       // inverse surface: tooltips, snack bars
  QColor onInverse;     // content on inverse
  QList<BoxShadow> shadowSm;      // switch knob, segmented pill, small cards
  QList<BoxShadow> shadowMd;      // the composer
  QList<BoxShadow> shadowLg;      // menus, dialogs, drawer, floating panels
  QList<BoxShadow> shadowUp;      // bottom sheets
  std::array<QColor, 8> palette;  // series colours of charts, in order

  // The recessed fill of wells and inner panels.
  const QColor& inset() const { return brightness == Brightness::dark ? sidebar : fill; }

  static const AppTokens& light();
  static const AppTokens& dark();
  static const AppTokens& forBrightness(Brightness b);
  // The set of the theme in force at `w` (see AppTheme::of); without a theme, the built-in set
  // of the brightness of w's palette (the application palette when w is null). Defined with the
  // theme (theme/app_theme.cpp).
  static const AppTokens& of(const QWidget* w);
  // After a switch of the set in force: the colour of `to` that stands where `c` stands in
  // `from`; none when `c` is no colour token of `from`.
  static std::optional<QColor> counterpart(const AppTokens& from, const AppTokens& to, const QColor& c);
};

// Whether a palette reads as dark: its window is darker than its window text.
Brightness brightnessOf(const QPalette& palette);
