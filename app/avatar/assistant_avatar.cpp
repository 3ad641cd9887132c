#include "avatar/assistant_avatar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "avatar/avatar_kinds.h"
#include "state/assistant_hub.h"
#include "ui/kit/screen_put.h"
#include "ui/tokens/app_motion.h"

namespace {

constexpr int kFrameMs = 16;
// An idle small avatar's blinks and glances move a few pixels: 25 frames a second carry them.
constexpr int kSmallIdleFrameMs = 40;
constexpr qreal kSmallSide = 64;
// The longest a rest holds the pose before the avatar looks again.
constexpr int kMaxRestMs = 5000;
constexpr qreal kMaxSide = 1024;

qreal sideOf(qreal size) { return std::isfinite(size) ? std::clamp<qreal>(size, 0, kMaxSide) : 0; }

}  // namespace

AssistantAvatar::AssistantAvatar(qreal size, QWidget* parent)
    : QWidget(parent), _model(std::make_unique<AvatarModel>()), _size(sideOf(size)) {
  setObjectName(QStringLiteral("assistant-avatar"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = int(std::ceil(_size));
  setFixedSize(side, side);
  _ticker.setTimerType(Qt::PreciseTimer);
  _ticker.setInterval(kFrameMs);
  connect(&_ticker, &QTimer::timeout, this, &AssistantAvatar::frame);
  connect(_model.get(), &AvatarModel::changed, this, &AssistantAvatar::_changed);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { _syncTicker(); });
  // A still avatar takes a new assistant kind at once, not at its next frame.
  connect(&currentAvatarKind(), &AvatarKindValue::changed, this, [this] {
    if (!_kind) syncKind();
  });
  _model->mood = _mood;
  _model->snap();
  _makePainter();
  _animationsOff = AppMotion::reduce(this);
  _watchWindow();
}

AssistantAvatar::~AssistantAvatar() {
  _ticker.stop();
  if (_window) _window->removeEventFilter(this);
  // The painter refers to the model; it goes first.
  _painter.reset();
}

void AssistantAvatar::setSize(qreal size) {
  const qreal s = sideOf(size);
  if (s == _size) return;
  _size = s;
  const int side = int(std::ceil(_size));
  setFixedSize(side, side);
  _changed();
}

void AssistantAvatar::setMood(AvatarMood mood) {
  if (mood == _mood) return;
  _mood = mood;
  _model->mood = mood;
  _model->onMoodChanged();
  if (_animationsOff || _paused()) _model->snap();
  // A rest ends with the mood.
  if (running()) _ticker.start(kFrameMs);
}

void AssistantAvatar::setKind(std::optional<QString> kind) {
  _kind = std::move(kind);
  syncKind();
}

void AssistantAvatar::syncKind() {
  const QString kind = _kind ? *_kind : currentAvatarKind().value();
  if (kind == _paintedKind && _painter) return;
  _makePainter();
  _changed();
}

void AssistantAvatar::setLevel(AvatarLevel* level) {
  if (level == _level) return;
  if (_level) disconnect(_level, nullptr, this, nullptr);
  _level = level;
  if (level) connect(level, &AvatarLevel::changed, this, &AssistantAvatar::_changed);
  _model->voiceLevel = level ? level->value() : std::nullopt;
  _makePainter();  // the repaint trigger changed
  if (_animationsOff || _paused()) _model->snap();
  if (running()) _ticker.start(kFrameMs);  // a level ends a rest
  _changed();
}

void AssistantAvatar::setBackdrop(std::optional<QColor> colour) {
  if (colour && (!colour->isValid() || colour->alpha() != 255)) colour.reset();
  if (colour == _backdrop) return;
  _backdrop = colour;
  setAttribute(Qt::WA_OpaquePaintEvent, _backdrop.has_value());
  _changed();
}

const QObject* AssistantAvatar::_repaint() const { return _level ? static_cast<const QObject*>(_level.data()) : _model.get(); }

void AssistantAvatar::_makePainter() {
  _paintedKind = _kind ? *_kind : currentAvatarKind().value();
  _painter = avatar::avatarPainter(_paintedKind, *_model, _repaint());
}

void AssistantAvatar::setClock(std::function<std::chrono::microseconds()> clock) { _clock = std::move(clock); }

void AssistantAvatar::frame() {
  using namespace std::chrono;
  _syncMotion();
  if (!running()) return;
  _inFrame = true;
  const bool stale = _frameStale;
  _tick(_clock ? _clock() - _clockBase : duration_cast<microseconds>(nanoseconds(_started.nsecsElapsed())));
  _inFrame = false;
  if (_frameStale == stale) return;
  // An opaque avatar's frame goes straight to the screen where it can, else
  // it is painted from the tick itself: one dispatch, no posted update.
  if (_backdrop && _size > 0 && isVisible()) {
    _render();
    if (kit::putOnScreen(*this, QPoint(0, 0), _frame)) return;
  }
  repaint();
}

void AssistantAvatar::_tick(std::chrono::microseconds elapsed) {
  double raw = std::max<double>(0, double((elapsed - _lastElapsed).count()) / 1e6);
  _lastElapsed = elapsed;
  // A rest held the pose; the frame that ends it comes one step after the
  // blink or glance begins: the model steps to that moment and on by the step,
  // so the first frame drawn already shows the move.
  const double late = _restMs > 0 ? _lateMs / 1000.0 : 0;
  const double held = std::min(raw, std::max(0.0, (_restMs - kFrameMs) / 1000.0 - late));
  _model->holdStill(held);
  raw -= held;
  _model->mood = _mood;
  _model->voiceLevel = _level ? _level->value() : std::nullopt;
  if (late > 0 && raw > late && raw - late <= 0.05) {
    const double to = raw - late;
    _model->advance(std::clamp(to, 0.0, 0.05), to);
    raw = late;
  }
  _model->advance(std::clamp(raw, 0.0, 0.05), raw);
  const int next = _nextFrameMs();
  _restMs = _rests && next > kSmallIdleFrameMs ? next : 0;
  _ticker.setInterval(next);
}

int AssistantAvatar::_nextFrameMs() const {
  const AvatarModel& m = *_model;
  // At rest (idle and settled, the eyes open, gaze and head where they were going)
  // only slow drifts would move, a tenth of a pixel a frame: the pose is held
  // without frames until the next blink or glance, which comes on time.
  // A small avatar settles sooner: what is left of the move is under a pixel earlier
  // (the head shifts by 0.036 of the side a unit of turn; it may rest 0.4 px short).
  const double side = std::max(_size, 1.0);
  const double gaze = 0.05 * std::max(1.0, 96 / side), head = std::max(0.03, 0.4 / (0.036 * side));
  const bool rest = _mood == AvatarMood::idle && !_level && m.weight(AvatarMood::idle) > 0.995 && m.blinkStart < 0 &&
                    std::abs(m.gazeX - m.gazeTargetX) < gaze && std::abs(m.gazeY - m.gazeTargetY) < gaze &&
                    std::abs(m.headTurn - 0.56 * m.gazeX) < head && std::abs(m.headNod - 0.44 * m.gazeY) < head;
  const int step = _mood == AvatarMood::idle && !_level && _size < kSmallSide ? kSmallIdleFrameMs : kFrameMs;
  _lateMs = step;
  _rests = rest;
  if (!rest) return step;
  const double until = std::min(m.nextBlinkAt, m.nextGazeAt) - m.clock;
  if (!std::isfinite(until)) return kFrameMs;
  // A millisecond past it, so that the frame ending the rest is sure to start it.
  return int(std::clamp(std::ceil(until * 1000) + 1 + step, double(kSmallIdleFrameMs + 1), double(kMaxRestMs)));
}

void AssistantAvatar::_changed() {
  _frameStale = true;
  // A frame shows its own changes when it ends, however many steps it took; a
  // change from before the frame has its update posted already.
  if (!_inFrame) update();
}

bool AssistantAvatar::_paused() const {
  const auto state = QGuiApplication::applicationState();
  if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) return true;
  if (!isVisible()) return true;
  const QWidget* w = window();
  return w && (w->windowState() & Qt::WindowMinimized);
}

void AssistantAvatar::_syncTicker(bool snap) {
  if (_animationsOff || _paused()) {
    _ticker.stop();
    if (snap) _model->snap();
    return;
  }
  if (_ticker.isActive()) return;
  _lastElapsed = std::chrono::microseconds(0);
  _restMs = 0;
  // Elapsed time counts from the start of this run.
  if (_clock) _clockBase = _clock();
  _started.start();
  _ticker.start(kFrameMs);
}

void AssistantAvatar::_syncMotion() {
  const bool off = AppMotion::reduce(this);
  if (off == _animationsOff && running() == (!_animationsOff && !_paused())) return;
  const bool turnedOff = off && !_animationsOff;
  _animationsOff = off;
  _syncTicker(turnedOff);
}

void AssistantAvatar::_watchWindow() {
  QWidget* w = window();
  if (w == _window) return;
  if (_window) _window->removeEventFilter(this);
  _window = w;
  if (w && w != this) w->installEventFilter(this);
}

bool AssistantAvatar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window) {
    const auto type = event->type();
    if (type == QEvent::WindowStateChange || type == QEvent::Show || type == QEvent::Hide ||
        type == QEvent::DynamicPropertyChange)
      QMetaObject::invokeMethod(this, [this] { _syncMotion(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void AssistantAvatar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _watchWindow();
  _syncMotion();
  _syncTicker();
}

void AssistantAvatar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _syncTicker();
}

void AssistantAvatar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) {
    _watchWindow();
    _syncMotion();
  }
}

QSize AssistantAvatar::sizeHint() const {
  const int side = int(std::ceil(_size));
  return QSize(side, side);
}

KitSemantics AssistantAvatar::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Graphic;
  s.name = QStringLiteral("Помощник");
  return s;
}

void AssistantAvatar::_render() {
  // A repaint of what lies around a still avatar reuses its last frame.
  const qreal dpr = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * dpr).toSize();
  // Over its backdrop the frame is opaque.
  const auto format = _backdrop ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  if (!_frameStale && _frame.size() == pixels && _frame.devicePixelRatio() == dpr && _frame.format() == format) return;
  if (_frame.size() != pixels || _frame.format() != format) _frame = QImage(pixels, format);
  _frame.setDevicePixelRatio(dpr);
  _frame.fill(_backdrop ? *_backdrop : QColor(Qt::transparent));
  QPainter f(&_frame);
  f.setRenderHint(QPainter::Antialiasing);
  _painter->paint(f, QSizeF(_size, _size));
  _frameStale = false;
}

void AssistantAvatar::paintEvent(QPaintEvent*) {
  if (!(_size > 0)) return;
  _render();
  QPainter p(this);
  p.drawImage(QPointF(0, 0), _frame);
}
