#pragma once

// Two pictures of one scene in one frame, the first left of a divider and the
// second right of it; the divider follows a press or drag anywhere in the
// frame and the arrow keys (5 % a step), Home and End. Read by assistive
// technology as a slider whose value is the divider's place in percent.

#include <QImage>
#include <QWidget>

#include "ui/kit/kit_accessible.h"

// Sizes of the slider's frame, labels and handle.
struct CompareSliderStyle {
  qreal radius = 8, ring = 3, tagInset = 8, tagPadX = 8, tagPadY = 3, tagRadius = 999;
  qreal handle = 40, line = 2, icon = 20, iconStroke = 2;
  qreal inverseOpacity = 0.72;
  static const CompareSliderStyle& of() {
    static const CompareSliderStyle s;
    return s;
  }
};

class CompareSlider : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  static constexpr double kStep = 0.05;

  CompareSlider(QImage before, QImage after, double aspect, double start, QString beforeLabel, QString afterLabel,
                QWidget* parent = nullptr);

  double position() const { return _p; }
  double aspect() const { return _aspect; }
  // Clamps to 0..1; an equal value changes nothing.
  void set(double x);
  // The position a point of the frame stands for (0.5 in a frame without width).
  double at(qreal x) const;
  // Times the view was redrawn for a new position (tests).
  int rebuilds() const { return _rebuilds; }
  // The value as read aloud: "50 %".
  static QString valueText(double p);

  KitSemantics semantics() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  QImage _before, _after;
  double _aspect, _p;
  QString _beforeLabel, _afterLabel;
  int _rebuilds = 0;
};
