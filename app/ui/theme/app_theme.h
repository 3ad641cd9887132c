#pragma once

#include <QColor>
#include <QMarginsF>
#include <QPalette>
#include <QSizeF>

#include <chrono>

#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

class QWidget;

// The smaller colour set read by some views of the feed, composer and agent steps.
struct Lc {
  QColor bg;
  QColor sidebar;
  QColor fill;
  QColor card;
  QColor hover;
  QColor selected;
  QColor divider;
  QColor border;
  QColor text;
  QColor text3;
  QColor text4;
  QColor accent;
  QColor white;  // always white
  QColor red;
  QColor green;
  QColor highlight;  // translucent amber of marked text

  static Lc from(const AppTokens& t);
  static const Lc& light();
  static const Lc& dark();
  // The set of the theme in force at `w`; without one, the built-in set of its brightness.
  static const Lc& of(const QWidget* w);
};

// Colour roles of the theme, as stock components and kit views read them.
struct ColorScheme {
  Brightness brightness = Brightness::light;
  QColor primary, onPrimary;
  QColor secondary, onSecondary;
  QColor error, onError;
  QColor surface, onSurface;
  QColor primaryContainer, onPrimaryContainer;
  QColor secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary;
  QColor surfaceDim, surfaceBright;
  QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  QColor onSurfaceVariant;
  QColor outline, outlineVariant;
  QColor shadow;
  QColor scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  QColor surfaceTint;
};

// Text roles of the theme, each a desktop style with its colour.
struct AppTextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;
};

// An outline border of fields.
struct FieldBorder {
  QColor color;
  qreal width = 1;
  qreal radius = 9;

  friend bool operator==(const FieldBorder&, const FieldBorder&) = default;
};

// Looks of the components; a colour left invalid means transparent or none.
struct IconThemeData {
  qreal size;
  QColor color;
};

struct DividerThemeData {
  QColor color;
  qreal thickness;
  qreal space;
};

struct AppBarThemeData {
  QColor background, foreground;
  qreal elevation;  // also when content scrolls under the bar
  qreal iconSize;
  QColor iconColor;
  bool centerTitle;
  TextStyle title;
};

struct DrawerThemeData {
  QColor background, scrim;
};

struct ListTileThemeData {
  bool dense;
  qreal radius;
  QColor textColor, selectedColor, iconColor, selectedTileColor;
};

struct DialogThemeData {
  QColor background;
  qreal elevation;
  qreal radius;
  qreal edgeWidth;  // 0: no edge
  QColor edgeColor;
  TextStyle title, content;
  QColor barrier;
};

struct BottomSheetThemeData {
  QColor background;
  qreal elevation;
  QColor barrier;
  qreal topRadius;  // bottom corners are square
  bool showDragHandle;
  QSizeF dragHandleSize;
  QColor dragHandleColor;
};

struct MenuThemeData {
  QColor background;
  qreal radius;
  qreal edgeWidth;
  QColor edgeColor;
  qreal elevation;
  QColor shadowColor;
  TextStyle text;
};

struct TooltipThemeData {
  QColor background;
  qreal radius;
  TextStyle text;
  std::chrono::milliseconds waitDuration;  // hovering before it shows
};

struct SnackBarThemeData {
  QColor background;
  TextStyle content;
  QColor actionText;
  qreal radius;
  bool floating;
};

struct ButtonThemeData {
  QColor background, foreground;
  QColor disabledBackground, disabledForeground;
  QColor side;
  bool stadium;
  QSizeF minimumSize;
  TextStyle label;
};

struct IconButtonThemeData {
  QColor foreground, hover, highlight;
};

struct SegmentedButtonThemeData {
  QColor foreground, selectedBackground, selectedForeground, side;
  qreal radius;
};

struct ChipThemeData {
  QColor background, selected, side;
  bool showCheckmark;
  TextStyle label;
};

struct InputThemeData {
  QColor label, floatingLabel, hint, errorText;
  QMarginsF contentPadding;
  bool dense, filled;
  FieldBorder enabledBorder, focusedBorder, errorBorder;

  // The error line wins over the focus line.
  const FieldBorder& border(bool focused, bool error) const;
};

struct TextSelectionThemeData {
  QColor cursor, selection, handle;
};

struct ProgressThemeData {
  QColor color, linearTrack, circularTrack;
};

struct SliderThemeData {
  QColor activeTrack, inactiveTrack, thumb, overlay;
};

struct SwitchThemeData {
  QColor thumb, trackOn, trackOff;
  bool trackOutline, thumbIcon;
};

struct CheckboxThemeData {
  QColor fillOn, fillOff, check;
  qreal radius;
  qreal sideWidth;
  QColor side;
};

struct RadioThemeData {
  QColor selected, unselected;
};

struct ScrollbarThemeData {
  qreal thickness, radius;
  QColor thumb;
};

struct ExpansionTileThemeData {
  QColor iconColor, collapsedIconColor, textColor, collapsedTextColor;
  bool borders;
};

struct NavigationBarThemeData {
  QColor background, indicator;
};

struct FabThemeData {
  QColor foreground, background;
  qreal elevation;
  bool circular;
};

struct BadgeThemeData {
  QColor background, text;
};

// The complete theme of one brightness: colour and text roles, the Qt palette that stock
// widgets draw with, the looks AppStyle and kit views read, and the two colour extensions.
struct AppTheme {
  ColorScheme colorScheme;
  const AppTokens* tokens = nullptr;  // extension; a theme may carry none
  const Lc* lc = nullptr;             // extension; a theme may carry none
  QString fontFamily;
  QColor scaffoldBackground, canvas, dividerColor, hintColor, hoverColor, focusColor,
      highlightColor, splashColor;
  AppTextTheme textTheme;
  QPalette palette;

  IconThemeData icons;
  DividerThemeData divider;
  AppBarThemeData appBar;
  DrawerThemeData drawer;
  ListTileThemeData listTile;
  DialogThemeData dialog;
  BottomSheetThemeData bottomSheet;
  MenuThemeData popupMenu;
  MenuThemeData menu;
  TooltipThemeData tooltip;
  SnackBarThemeData snackBar;
  ButtonThemeData filledButton, elevatedButton, outlinedButton, textButton;
  IconButtonThemeData iconButton;
  SegmentedButtonThemeData segmentedButton;
  ChipThemeData chip;
  InputThemeData input;
  TextSelectionThemeData textSelection;
  ProgressThemeData progress;
  SliderThemeData slider;
  SwitchThemeData switchTheme;
  CheckboxThemeData checkbox;
  RadioThemeData radio;
  ScrollbarThemeData scrollbar;
  ExpansionTileThemeData expansionTile;
  NavigationBarThemeData navigationBar;
  FabThemeData fab;
  BadgeThemeData badge;

  // The theme in force at `w`: the nearest one set on w or a widget above it, else the
  // application's, else none.
  static const AppTheme* of(const QWidget* w);
  static const AppTheme* application();

  // Makes `theme` the application's: its palette, fonts and AppStyle for every widget. The
  // app's font files register family by family as styles first ask for them (AppFonts::use).
  // The theme must outlive its use (kavriTheme's results live for the process).
  static void install(const AppTheme& theme);
  // Back to Qt's Fusion style, its palette and the default font, with no application theme.
  static void uninstall();
  // Sets `theme` on `w` and its subtree: the palette, the font and what AppTheme::of answers.
  static void setOn(QWidget* w, const AppTheme& theme);
  // Gives a dialog or menu without a palette of its own the application theme's surface
  // palette (AppStyle polishes each widget through it); install brings them up to date.
  static void polishSurface(QWidget* w);
};

// The theme of a brightness, built once on first use.
const AppTheme& kavriTheme(Brightness brightness);
AppTextTheme appTextTheme(const AppTokens& t);
// Near black #0D0D0D or white, whichever contrasts more with `c`; white on ties.
QColor onColor(const QColor& c);
// WCAG relative luminance of an sRGB colour (alpha ignored).
double relativeLuminance(const QColor& c);
