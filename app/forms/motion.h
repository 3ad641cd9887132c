#pragma once

// Small animations of the answerable blocks: a value eased from where it is
// towards a target on one clock, read when a block paints, and a repaint
// asked once per frame while it moves. Under reduced motion a paint shows
// the target at once.

#include <QEasingCurve>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "ui/blocks/feed_block.h"

namespace forms {

// Milliseconds on a block's animation clock: the reply's own (its context's
// clock), the steady clock when it has none.
qint64 motionNow(const core::Clock* clock);

QEasingCurve standardEasing();  // cubic (0.2, 0, 0, 1)
QEasingCurve easeInOut();       // cubic (0.42, 0, 0.58, 1)

class Tween {
 public:
  Tween() = default;
  Tween(int ms, QEasingCurve curve) : _ms(ms), _curve(std::move(curve)) {}
  // Heads for `to` from the value shown now; the first aim jumps there.
  void aim(qreal to, qint64 now);
  void jump(qreal to);
  qreal target() const { return _to; }
  // The eased value at `now`; the target under reduced motion.
  qreal at(qint64 now, bool reduced = false) const;
  bool moving(qint64 now, bool reduced = false) const;

 private:
  int _ms = 150;
  QEasingCurve _curve{QEasingCurve::Linear};
  qreal _from = 0, _to = 0;
  qint64 _start = 0;
  bool _set = false;
};

// Asks `block` for a repaint about one frame from now (16 ms); asks made
// before that frame come share it.
void askFrame(const std::weak_ptr<feed::Block>& block);

QColor mixColor(const QColor& from, const QColor& to, qreal t);

}  // namespace forms
