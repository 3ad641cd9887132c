#include "composer/depth_parts.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QToolTip>
#include <QWidget>

#include "ui/kit/kit_paint.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_tokens.h"

namespace depth {

DelayedTip::DelayedTip(QWidget* owner) : QObject(owner), _owner(owner) {
  _timer.setSingleShot(true);
  _timer.setInterval(kDelay);
  connect(&_timer, &QTimer::timeout, this, &DelayedTip::_show);
  owner->installEventFilter(this);
}

void DelayedTip::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  if (_owner) _owner->setToolTip(text);
  if (text.isEmpty()) _timer.stop();
}

void DelayedTip::_show() {
  if (!_owner || _text.isEmpty() || !_owner->isVisible() || !_owner->underMouse()) return;
  QToolTip::showText(QCursor::pos(), _text, _owner, _owner->rect());
}

bool DelayedTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _owner) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ToolTip:
      return true;  // the theme's own wait is shorter
    case QEvent::Enter:
      if (!_text.isEmpty()) _timer.start();
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
      _timer.stop();
      if (QToolTip::isVisible()) QToolTip::hideText();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void paintHighlight(QPainter& p, const QRectF& box, const Pressable* tap) {
  if (!tap->active()) return;
  const AppTokens& t = AppTokens::of(tap);
  const QColor overlay = tap->pressed() ? t.pressed : tap->underMouse() ? t.hover : QColor();
  if (!overlay.isValid()) return;
  p.fillPath(roundedRect(box, box.height() / 2), overlay);
}

}  // namespace depth
