#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QPainter;

// The frames of the running arc, shared by every view that draws one. A
// grow-and-shrink of the arc (3200 ms) is drawn in 16 steps, 5 a second: an
// arc 12 px across turns by 18° a step and its ends move at most 5 px, so it
// reads as a steady, unhurried turn; each repaint costs the same however
// little changes, so the rate is what the spinner costs.
// The start angle comes back after six grow-and-shrinks, so there are 96
// distinct frames; each is drawn once per colour and size and kept.
namespace running_arc {

inline constexpr qreal kPeriodMs = 3200;
inline constexpr int kSteps = 16;
inline constexpr int kFrames = 6 * kSteps;
// Between two frames.
inline constexpr int kFrameMs = int(kPeriodMs / kSteps);

// The frame shown at a clock reading (ms); a tick a little early or late shows
// the frame it was meant for.
int frameAt(qint64 ms);
// Draws the arc of a frame into the box (a square), at whole pixels.
void paint(QPainter& p, const QRect& box, const QColor& color, qreal stroke, int frame);

}  // namespace running_arc

// The small spinner of a running reply: an indeterminate arc in the accent of Lc.
class RunningArc : public QWidget {
  Q_OBJECT
 public:
  explicit RunningArc(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer _tick;
  QElapsedTimer _clock;
};
