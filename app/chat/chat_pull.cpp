#include "chat/chat_pull.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "chat/chat_state.h"
#include "core/failures.h"
#include "platform/platform_utils.h"
#include "state/live_face.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.chat")

// ---- Controller ------------------------------------------------------------------

void ChatPullController::_tick() {
  ++_ticks;
  if (haptic) haptic();
}

void ChatPullController::_set(qreal distance, bool armed) {
  if (distance == _distance && armed == _armed) return;
  if (armed && !_armed) _tick();
  _distance = distance;
  _armed = armed;
  Q_EMIT changed();
}

void ChatPullController::beginHeaderPull() {
  if (_refreshing) return;
  _listPulling = false;
  _headerPulling = true;
  _distance = 0;
  _armed = false;
}

void ChatPullController::updateHeaderPull(qreal delta) {
  if (!_headerPulling || _refreshing || !std::isfinite(delta)) return;
  const qreal next = std::clamp(_distance + kHeaderShare * delta, 0.0, kMaxDistance);
  _set(next, next >= kHeaderArm);
}

QCoro::Task<> ChatPullController::endHeaderPull(Reload reload) {
  if (!_headerPulling) co_return;
  _headerPulling = false;
  auto release = _release(std::move(reload), kHeaderArm);
  co_await std::move(release);
}

void ChatPullController::beginListPull() {
  if (_refreshing || _headerPulling) return;
  _listPulling = true;
  if (_distance != 0 || _armed) {
    _distance = 0;
    _armed = false;
    Q_EMIT changed();
  }
}

void ChatPullController::updateListPull(qreal delta) {
  if (!_listPulling || _refreshing || _headerPulling) return;
  setFromList(_distance + delta);
}

void ChatPullController::setFromList(qreal distance) {
  if (_refreshing || _headerPulling || !std::isfinite(distance)) return;
  const qreal next = std::clamp(distance, 0.0, kMaxDistance);
  _set(next, next >= kListArm);
}

QCoro::Task<> ChatPullController::endListPull(Reload reload) {
  if (!_listPulling) co_return;
  _listPulling = false;
  auto release = _release(std::move(reload), kListArm);
  co_await std::move(release);
}

QCoro::Task<> ChatPullController::_release(Reload reload, qreal threshold) {
  if (_refreshing) co_return;
  if (_distance >= threshold || _armed) {
    _refreshing = true;
    _armed = false;
    _distance = kRefreshingDistance;
    Q_EMIT changed();
    QPointer<ChatPullController> self(this);
    // A failed reload says so itself; the pull resets either way.
    try {
      if (reload) {
        auto run = reload();
        co_await std::move(run);
      }
    } catch (...) {
      logDropped(lcArea(), "reload");
    }
    if (!self) co_return;
    _refreshing = false;
    _distance = 0;
    Q_EMIT changed();
  } else if (_distance != 0) {
    _distance = 0;
    _armed = false;
    Q_EMIT changed();
  }
}

// ---- Indicator -------------------------------------------------------------------

namespace {

constexpr qreal kBand = 80;  // the strip the indicator may take at the top of the feed
constexpr int kSpinMs = 16;

}  // namespace

ChatPullRefresh::ChatPullRefresh(ChatPullController* controller, QWidget* feed)
    : QWidget(feed), _controller(controller) {
  setObjectName(key());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  _spin = new QTimer(this);
  _spin->setInterval(kSpinMs);
  connect(_spin, &QTimer::timeout, this, [this] {
    _phase = std::fmod(_phase + kSpinMs / 900.0, 1.0);
    update();
  });
  if (_controller) connect(_controller, &ChatPullController::changed, this, [this] { _follow(); });
  if (feed) {
    feed->installEventFilter(this);
    setGeometry(0, 0, feed->width(), int(kBand));
  }
  _follow();
}

void ChatPullRefresh::setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  _follow();
}

bool ChatPullRefresh::spinning() const { return _busy || (_controller && _controller->refreshing()); }

bool ChatPullRefresh::shown() const { return spinning() || (_controller && _controller->distance() > 1); }

qreal ChatPullRefresh::progress() const {
  const qreal d = _controller ? _controller->distance() : 0;
  return std::clamp(d / ChatPullController::kListArm, 0.0, 1.0);
}

qreal ChatPullRefresh::shift() const {
  if (spinning()) return 4;
  const qreal d = _controller ? _controller->distance() : 0;
  return std::clamp(0.55 * d - 24, -24.0, 18.0);
}

qreal ChatPullRefresh::opacity() const { return spinning() ? 1 : std::clamp(progress(), 0.2, 1.0); }

qreal ChatPullRefresh::turn() const { return progress() * 0.75; }

QRectF ChatPullRefresh::circleRect() const {
  return QRectF((width() - kCircle) / 2, kTop + shift(), kCircle, kCircle);
}

void ChatPullRefresh::_follow() {
  if (spinning()) {
    if (!_spin->isActive()) _spin->start();
  } else {
    _spin->stop();
  }
  setVisible(shown());
  if (parentWidget() && isVisible()) raise();
  update();
}

bool ChatPullRefresh::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(0, 0, parentWidget()->width(), int(kBand));
  return QWidget::eventFilter(watched, event);
}

void ChatPullRefresh::paintEvent(QPaintEvent*) {
  if (!shown()) return;
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  const QRectF circle = circleRect();
  const bool armed = _controller && _controller->armed();
  paintShadows(p, circle, kCircle / 2, t.shadowSm);
  p.setPen(QPen(armed ? t.accent : t.border, 0.8));
  p.setBrush(t.card);
  p.drawEllipse(circle.adjusted(0.4, 0.4, -0.4, -0.4));
  const QRectF inner(circle.center() - QPointF(kIcon / 2, kIcon / 2), QSizeF(kIcon, kIcon));
  if (spinning()) {
    paintSpinner(p, inner, _phase, t.accent, 2);
    return;
  }
  p.save();
  p.translate(inner.center());
  p.rotate(turn() * 360);
  p.translate(-inner.center());
  LucideIcon::paint(p, inner, LucideIcon::pathOf(QStringLiteral("refresh-cw")), armed ? t.accent : t.text3, 1.75);
  p.restore();
}

// ---- The chat screen's pull ---------------------------------------------------------

ChatPullController* ChatState::_pullController() {
  if (!_pull) _pull = new ChatPullController(this);
  return _pull;
}

std::function<QCoro::Task<>()> ChatState::_pullReload() {
  const LiveFace session(_view.state);
  return [session] { return session.refreshChat(); };
}

void ChatState::beginHeaderPull() { _pullController()->beginHeaderPull(); }

void ChatState::updateHeaderPull(qreal delta) { _pullController()->updateHeaderPull(delta); }

QCoro::Task<> ChatState::endHeaderPull() { return _pullController()->endHeaderPull(_pullReload()); }

void ChatState::_makePull() {
  if (_pullView || !_feedView) return;
  ChatPullController* pull = _pullController();
  _pullView = new ChatPullRefresh(pull, _feedView);
  QPointer<ChatState> self(this);
  // The desktop form of pulling the feed past its oldest end: the wheel or
  // trackpad pushing on beyond it, and scrolling back while the pull shows.
  _feedView->onOverscrollOldest = [self](qreal delta) {
    if (!self || !self->_pull) return false;
    ChatPullController* pull = self->_pull;
    if (pull->refreshing() || pull->headerPulling()) return false;
    if (delta > 0) {
      if (!pull->listPulling()) pull->beginListPull();
      pull->updateListPull(ChatPullController::kListShare * delta);
      return true;
    }
    if (!pull->listPulling() || pull->distance() <= 0) return false;
    pull->updateListPull(ChatPullController::kListShare * delta);
    return true;
  };
  connect(_feedView, &feed::FeedView::scrollEnded, this, [self] {
    if (!self || !self->_pull || !self->_pull->listPulling()) return;
    platform::outliving([&] { return self->_pull->endListPull(self->_pullReload()); });
  });
  connect(this, &ChatState::built, _pullView, [self] {
    if (!self || !self->_pullView) return;
    self->_pullView->setBusy(LiveFace(self->_view.state).refreshingChat());
  });
}
