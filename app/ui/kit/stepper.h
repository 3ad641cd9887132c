#pragma once

#include <QWidget>

#include <functional>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_accessible.h"

// The stepper's text for a count of days: "нет", "1 день", "3 дня", "5 дней".
QString daysText(int n);

struct AppStepperStyle {
  QColor border, text;
  qreal borderWidth = 1;
  int height = 32;
  qreal radius = 16;
  int buttonSide = 30;
  int tapWidth = 48;
  int minValueWidth = 64;
  TextStyle value;

  static AppStepperStyle of(const QWidget* w);
};

// A whole number between bounds with minus and plus buttons; a step out of range is disabled.
// Assistive technology sees one adjustable node with the formatted value.
class AppStepper : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  AppStepper(int value, std::function<void(int)> onChanged, std::function<QString(int)> format,
             int min, int max, const QString& semanticLabel, QWidget* parent = nullptr);

  void setValue(int value);
  int value() const { return _value; }
  QString text() const { return _format(_value); }
  AppIconButton* minusButton() const { return _minus; }
  AppIconButton* plusButton() const { return _plus; }

  QSize sizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _rebuild();

  int _value, _min, _max;
  std::function<void(int)> _onChanged;
  std::function<QString(int)> _format;
  AppIconButton* _minus;
  AppIconButton* _plus;
};
