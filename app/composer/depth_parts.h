#pragma once

// Small pieces shared by the composer's chips: the delayed hover tip and the
// rounded hover and press highlight.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QPainter;
class QRectF;
class QWidget;
class Pressable;

namespace depth {

// Shows a widget's tip after the pointer rested on it for 600 ms, in place of
// the theme's shorter wait. The text is also the widget's toolTip().
class DelayedTip : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDelay{600};

  explicit DelayedTip(QWidget* owner);

  void setText(const QString& text);
  const QString& text() const { return _text; }
  // Waiting to show: the pointer entered and has not left yet.
  bool pending() const { return _timer.isActive(); }
  QTimer& timer() { return _timer; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _show();

  QPointer<QWidget> _owner;
  QString _text;
  QTimer _timer;
};

// The fully rounded hover or press overlay of a tap area, painted into `box`.
void paintHighlight(QPainter& p, const QRectF& box, const Pressable* tap);

}  // namespace depth
