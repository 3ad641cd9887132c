#pragma once

#include <QObject>

#include "ui/tokens/app_text.h"

class QWidget;

// The app-wide text scale (1.0 is 100 %), kept in 0.8..1.5. The app sets it from the user's
// preference. Text styles stay in design sizes; a widget scales the style it lays out or paints
// with `at(this, style)` when it uses it. A change lays out and repaints every widget, so such
// widgets follow it; a widget that keeps a font of its own (an input) also listens to `changed`.
class AppTextScale : public QObject {
  Q_OBJECT
 public:
  static constexpr qreal kMin = 0.8;
  static constexpr qreal kMax = 1.5;
  static constexpr qreal kDefault = 1.0;

  static AppTextScale& instance();

  qreal value() const { return _value; }
  // Clamps to 0.8..1.5 (a value that is not a number counts as 1.0); `changed` fires only when
  // the kept value moves.
  void setValue(qreal value);
  static qreal clamp(qreal value);

  // The platform's own text scale factor (1 on the desktop, where Qt scales
  // for the screen itself); the scale in force is it times the chosen one.
  qreal platformFactor() const { return _platform; }
  void setPlatformFactor(qreal factor);
  // The platform factor times the chosen scale, kept in 0.7..2.5.
  static qreal combine(qreal platform, qreal chosen);
  qreal effective() const { return combine(_platform, _value); }

  // The scale in force at `w`: 1 inside a subtree marked with setScalingOff, else effective().
  static qreal of(const QWidget* w);
  // Marks `w`'s subtree as keeping its text size at every scale (false removes the mark).
  static void setScalingOff(QWidget* w, bool off = true);
  // The style with its size and letter spacing multiplied by `scale`.
  static TextStyle apply(const TextStyle& style, qreal scale);
  // The style as shown at `w`: apply(style, of(w)).
  static TextStyle at(const QWidget* w, const TextStyle& style);

 Q_SIGNALS:
  void changed();

 private:
  AppTextScale();

  qreal _value = kDefault;
  qreal _platform = 1;
};
