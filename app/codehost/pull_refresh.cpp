#include "codehost/pull_refresh.h"

#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace codehost {

namespace {
// A drag moves the strip by half the pointer's way.
constexpr qreal kDragResistance = 0.5;
// A wheel notch (120) pulls this many pixels.
constexpr int kNotch = 40;
// Moves shorter than this are still a tap.
constexpr int kSlop = 8;
constexpr int kMaxPull = 120;
}  // namespace

PullRefresh::PullRefresh(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("pull-refresh"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always scrolls, so that a short list can be pulled too.
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  const AppTokens& t = AppTokens::of(this);
  auto* content = new QWidget(this);
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _strip = new QWidget(content);
  _strip->setObjectName(QStringLiteral("pull-refresh-strip"));
  auto* row = new QHBoxLayout(_strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  _spinner = new CircleSpinner(18, 2, _strip);
  _spinner->hide();
  row->addWidget(_spinner, 0, Qt::AlignVCenter);
  _stripText = new KitLabel(QString(), AppText::caption(), t.text3, 1, _strip);
  row->addWidget(_stripText, 0, Qt::AlignVCenter);
  row->addStretch(1);
  _strip->setFixedHeight(0);
  outer->addWidget(_strip);
  auto* body = new QWidget(content);
  _column = new QVBoxLayout(body);
  _column->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(body, 1);
  setWidget(content);
  _timer = new QTimer(this);
  _timer->setInterval(50);
  connect(_timer, &QTimer::timeout, this, &PullRefresh::settle);
  auto* f5 = new QShortcut(QKeySequence::Refresh, this);
  f5->setContext(Qt::WidgetWithChildrenShortcut);
  connect(f5, &QShortcut::activated, this, [this] { _fire(); });
  qApp->installEventFilter(this);
}

PullRefresh::~PullRefresh() { qApp->removeEventFilter(this); }

bool PullRefresh::_atTop() const { return verticalScrollBar()->value() <= verticalScrollBar()->minimum(); }

void PullRefresh::_setPulled(int px) {
  _pulled = std::clamp(px, 0, kMaxPull);
  _sync();
}

void PullRefresh::_sync() {
  _spinner->setVisible(_refreshing);
  if (_refreshing) {
    _stripText->setText(QStringLiteral("Обновляю…"));
    _strip->setFixedHeight(kBusyHeight);
  } else {
    _stripText->setText(_pulled >= kThreshold ? QStringLiteral("Отпустите, чтобы обновить")
                                              : QStringLiteral("Потяните, чтобы обновить"));
    _strip->setFixedHeight(_pulled);
  }
}

void PullRefresh::_fire() {
  if (_refreshing) return;
  _refreshing = true;
  _pulled = 0;
  _dragging = false;
  _timer->stop();
  _sync();
  if (onRefresh) onRefresh();
}

void PullRefresh::finish() {
  if (!_refreshing) return;
  _refreshing = false;
  _sync();
}

void PullRefresh::settle() {
  if (_dragging || _refreshing || _pulled == 0) {
    _timer->stop();
    return;
  }
  if (now() - _lastWheel < kSettle) return;
  _timer->stop();
  _setPulled(0);
}

void PullRefresh::wheelEvent(QWheelEvent* event) {
  const int dy = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() * kNotch / 120;
  if (_refreshing || dy <= 0 || !_atTop()) {
    if (dy < 0 && _pulled > 0 && !_refreshing) {
      // Turning back shrinks the pull before the list scrolls.
      _setPulled(_pulled + dy);
      event->accept();
      return;
    }
    QScrollArea::wheelEvent(event);
    return;
  }
  event->accept();
  _lastWheel = now();
  _setPulled(_pulled + dy);
  if (_pulled >= kThreshold) {
    _fire();
    return;
  }
  if (!_timer->isActive()) _timer->start();
}

bool PullRefresh::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return QScrollArea::eventFilter(watched, event);
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || !(w == viewport() || viewport()->isAncestorOf(w))) return QScrollArea::eventFilter(watched, event);
  auto* e = static_cast<QMouseEvent*>(event);
  const qreal y = e->globalPosition().y();
  if (type == QEvent::MouseButtonPress) {
    if (e->button() == Qt::LeftButton && !_refreshing && _atTop()) {
      _pressed = watched;
      _dragFrom = y;
      _dragging = false;
    } else {
      _pressed = nullptr;
    }
    return false;
  }
  if (!_pressed || _cancelling) return false;
  if (type == QEvent::MouseMove) {
    if (!(e->buttons() & Qt::LeftButton)) return false;
    const qreal way = y - _dragFrom;
    if (!_dragging && way < kSlop) return false;
    if (!_dragging) {
      _dragging = true;
      // The row under the pointer lets go of its press: the drag is no tap.
      if (auto* target = qobject_cast<QWidget*>(_pressed)) {
        const QPointF away(-100000, -100000);
        QMouseEvent cancel(QEvent::MouseMove, away, target->mapToGlobal(away), Qt::NoButton, e->buttons(),
                           Qt::NoModifier);
        _cancelling = true;
        QCoreApplication::sendEvent(target, &cancel);
        _cancelling = false;
      }
    }
    _setPulled(int(std::max<qreal>(0, way) * kDragResistance));
    return true;
  }
  // The release: a drag reloads when pulled far enough and is not a tap.
  const bool dragged = _dragging;
  _pressed = nullptr;
  _dragging = false;
  if (!dragged) return false;
  if (_pulled >= kThreshold)
    _fire();
  else
    _setPulled(0);
  return true;
}

}  // namespace codehost
