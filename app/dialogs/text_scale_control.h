#pragma once

// The controls of the app-wide text scale: a compact row for popup menus and the settings
// section with a preview. Both hold no value of their own: they show AppTextScale and change it
// through setTextScale, stepTextScale and resetTextScale, following every change, and keep it
// in the store they are given (none: for this run only).

#include <QAbstractSlider>
#include <QWidget>

#include "ui/kit/kit_accessible.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"

class AppButton;
class KitLabel;
class LucideIcon;
namespace platform {
class Prefs;
}

// Makes the kit's text scale follow the kept one (set now and on every
// change); the shell calls it once at start. Calling it again does nothing.
void followKeptTextScale();

// The shown scale: the kept one clamped to 0.8..1.5.
qreal shownTextScale();
// The shown scale is 100 %.
bool textScaleAtDefault(qreal shown);
// "115%".
QString textScalePercentText(qreal shown);

// The slider of the scale, 0.8..1.5 in 14 steps of 5 %; every step it moves to sets the scale.
// The compact look is the menu's.
class TextScaleSlider : public QAbstractSlider, public KitAccessible {
  Q_OBJECT
 public:
  static constexpr int kSteps = 14;

  explicit TextScaleSlider(bool compact, QWidget* parent = nullptr);

  // The scale of a step (0..14), with two decimals, and the step nearest a scale.
  static qreal scaleAt(int step);
  static int stepOf(qreal scale);

  bool compact() const { return _compact; }
  // Where the track runs and the thumb's centre, in this widget.
  QRectF trackRect() const;
  QPointF thumbCentre() const;
  // The step nearest a point along the track.
  int stepAtX(qreal x) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Read out in the percents the control shows, not in its steps.
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool _compact;
  bool _hover = false;
};

// The percentage pill; in the menu it is also the reset button.
class TextScalePill : public Pressable {
  Q_OBJECT
 public:
  explicit TextScalePill(bool menu, QWidget* parent = nullptr);

  void setScale(qreal shown);
  const QString& text() const { return _text; }
  bool atDefault() const { return _atDefault; }
  QColor textColor() const;
  QColor fillColor() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  TextStyle _style() const;

  bool _menu;
  QString _text;
  bool _atDefault = true;
};

// A decrease or increase button: a line icon, and in the settings a letter "A" beside it.
class TextScaleButton : public Pressable {
  Q_OBJECT
 public:
  enum class Look { menu, settings };

  TextScaleButton(Look look, bool increase, QWidget* parent = nullptr);

  bool increase() const { return _increase; }
  // The colours drawn now, by whether the button has an action.
  QColor iconColor() const;
  QColor letterColor() const;

 protected:
  QSize contentSize() const override;
  void paintContent(QPainter& p) override;

 private:
  qreal _iconSize() const;
  TextStyle _letter() const;

  Look _look;
  bool _increase;
};

// The compact row for popup menus; its text keeps its size at every scale.
class TextScaleMenuSlider : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kMenuHeight = 74;

  explicit TextScaleMenuSlider(platform::Prefs* keep, QWidget* parent = nullptr);

  // A custom menu row holding a new control.
  template <class T>
  static MacMenuItem<T> menuItem(platform::Prefs* keep) {
    return MacMenuItem<T>::custom([keep] { return new TextScaleMenuSlider(keep); }, kMenuHeight);
  }

  TextScalePill* pill() const { return _pill; }
  TextScaleButton* decrease() const { return _dec; }
  TextScaleButton* increase() const { return _inc; }
  TextScaleSlider* slider() const { return _slider; }

  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _sync();

  platform::Prefs* _keep;
  TextScalePill* _pill;
  TextScaleButton* _dec;
  TextScaleButton* _inc;
  TextScaleSlider* _slider;
  LucideIcon* _icon;
  KitLabel* _title;
};

// The section "Масштаб текста" of the appearance settings.
class TextScaleSettingsSection : public QWidget {
  Q_OBJECT
 public:
  explicit TextScaleSettingsSection(platform::Prefs* keep, QWidget* parent = nullptr);

  TextScalePill* pill() const { return _pill; }
  AppButton* reset() const { return _reset; }
  TextScaleButton* decrease() const { return _dec; }
  TextScaleButton* increase() const { return _inc; }
  TextScaleSlider* slider() const { return _slider; }
  KitLabel* preview() const { return _preview; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _sync();

  platform::Prefs* _keep;
  TextScalePill* _pill;
  AppButton* _reset;
  TextScaleButton* _dec;
  TextScaleButton* _inc;
  TextScaleSlider* _slider;
  KitLabel* _title;
  KitLabel* _preview;
};
