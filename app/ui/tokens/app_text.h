#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A variable-font axis setting, such as "wght" 450.
struct FontAxis {
  QString tag;
  double value = 0;

  friend bool operator==(const FontAxis&, const FontAxis&) = default;
};

// A text style of the type scale. Sizes are logical pixels; extra leading is split evenly above
// and below the line. Styles carry no colour unless a caller adds one.
struct TextStyle {
  QString family;
  double size = 14;
  std::optional<double> height;  // line height / size; none takes the surrounding paragraph's
  double letterSpacing = 0;      // pixels
  int weight = 400;              // weight class, 100..900 in hundreds
  bool italic = false;
  QList<FontAxis> axes;          // as the design asks; the font layer picks the nearest instance
  QStringList features;          // OpenType features, in order
  QColor color;                  // invalid: none

  // Line height in pixels, or none.
  std::optional<double> lineHeight() const;
  // The Qt font of this style from the app's font files (AppFonts).
  QFont font() const;
  TextStyle withColor(const QColor& c) const;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The tighter scale of desktop views and of the theme's text theme.
struct AppTextDesktop {
  TextStyle answer;
  TextStyle appbar;
  TextStyle body;
  TextStyle bodyL;
  TextStyle caption;
  TextStyle composer;  // the chat composer's input
  TextStyle display;
  TextStyle group;
  TextStyle label;
  TextStyle title;
  TextStyle titleL;
};

// The type scale: named styles (built once on first use) and functions deriving styles.
class AppText {
 public:
  AppText() = delete;

  static const TextStyle& body();
  static const TextStyle& bodyL();
  static const TextStyle& caption();
  static const TextStyle& label();
  static const TextStyle& group();
  static const TextStyle& appbar();
  static const TextStyle& title();
  static const TextStyle& titleL();
  static const TextStyle& display();
  static const TextStyle& answer();
  static const TextStyle& code();
  static const AppTextDesktop& desktop();

  // The weight class of a design weight: the nearest hundred (a half goes up), in 100..900.
  static int weightClass(double weight);
  // A copy with the weight class of `weight` and a "wght" axis of the exact weight first,
  // followed by the style's other axes.
  static TextStyle weight(const TextStyle& style, double weight);
  // A copy whose features are the style's own followed by "tnum" (tabular figures).
  static TextStyle tnum(const TextStyle& style);

  // Styles of reply documents; narrow windows get the larger sizes.
  static TextStyle answerHeading(int level, bool narrow);
  static TextStyle answerCode(bool narrow);
  static TextStyle answerTable(bool narrow);

  static const QString& sansFamily();
  static const QString& serifFamily();
  static const QString& monoFamily();

 private:
  friend struct AppTextBuilders;  // the tests' view of the builders

  static TextStyle _sans(double size, double height, double weight, double tracking = 0);
  static TextStyle _serif(double size, double height, double weight, double tracking = 0);
  static TextStyle _mono(double size, std::optional<double> height, double weight);
};
