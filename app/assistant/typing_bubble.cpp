#include "assistant/typing_bubble.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>
#include <QTransform>
#include <cmath>
#include <numbers>

#include "assistant/bubbles.h"

namespace assistant {

namespace {

// The three dots, drawn from the bubble's clock.
class TypingDots : public feed::Block {
 public:
  explicit TypingDots(const TypingBubble* owner) : _owner(owner) {}
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const QColor ink = env.tokens ? env.tokens->text3 : QColor(0x8a, 0x8a, 0x8a);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.setOpacity(p.opacity() * (_owner->running() ? 0.9 : 0.6));
    for (int k = 0; k < 3; ++k) p.drawEllipse(_owner->dotRect(k).translated(at));
    p.restore();
  }
  QString plainText() const override { return {}; }

 protected:
  QSizeF layout(qreal) override {
    return {3 * TypingBubble::kDot + 2 * TypingBubble::kGap, TypingBubble::kDot + TypingBubble::kHop};
  }

 private:
  const TypingBubble* _owner;
};

}  // namespace

QPainterPath assistantBubblePath(const QRectF& r, bool tail) {
  const qreal big = std::min({AssistantBubble::kRadius, r.width() / 2, r.height() / 2});
  const qreal bottomLeft = tail ? std::min(AssistantBubble::kTailRadius, big) : big;
  QPainterPath path;
  path.moveTo(r.left() + big, r.top());
  path.lineTo(r.right() - big, r.top());
  path.arcTo(QRectF(r.right() - 2 * big, r.top(), 2 * big, 2 * big), 90, -90);
  path.lineTo(r.right(), r.bottom() - big);
  path.arcTo(QRectF(r.right() - 2 * big, r.bottom() - 2 * big, 2 * big, 2 * big), 0, -90);
  path.lineTo(r.left() + bottomLeft, r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft), 270, -90);
  path.lineTo(r.left(), r.top() + big);
  path.arcTo(QRectF(r.left(), r.top(), 2 * big, 2 * big), 180, -90);
  path.closeSubpath();
  return path;
}

AssistantBubble::AssistantBubble(feed::BlockPtr content, bool tail) : _content(std::move(content)), _tail(tail) {
  adopt(*_content);
}

QSizeF AssistantBubble::layout(qreal width) {
  const qreal widest = std::min<qreal>(width, assistantBubbleMaxWidth(width));
  const qreal across = kPadding.left() + kPadding.right(), down = kPadding.top() + kPadding.bottom();
  const QSizeF inside = _content->size(std::max<qreal>(0, widest - across));
  return {std::min(widest, inside.width() + across), inside.height() + down};
}

void AssistantBubble::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(assistantBubblePath(QRectF(at, lastSize()), _tail), t.inset());
  p.restore();
  const QPointF inside = at + innerAt();
  _content->paint(p, inside, env.shifted(innerAt()));
}

QPainterPath assistantMinePath(const QRectF& r) {
  // The assistant's outline mirrored: its short corner goes to the bottom-right.
  QTransform mirror;
  mirror.translate(r.left() + r.right(), 0);
  mirror.scale(-1, 1);
  return mirror.map(assistantBubblePath(r, true));
}

QLinearGradient assistantMineDecoration(const AppTokens& t, const QRectF& r) {
  QLinearGradient fill(r.topLeft(), r.bottomRight());
  fill.setColorAt(0, t.accent);
  fill.setColorAt(1, t.accentStrong);
  return fill;
}

AssistantMineBubble::AssistantMineBubble(feed::BlockPtr content) : _content(std::move(content)) { adopt(*_content); }

QSizeF AssistantMineBubble::layout(qreal width) {
  const qreal widest = std::min<qreal>(width, assistantMineMaxWidth(width));
  const qreal across = kPadding.left() + kPadding.right(), down = kPadding.top() + kPadding.bottom();
  const QSizeF inside = _content->size(std::max<qreal>(0, widest - across));
  return {std::min(widest, inside.width() + across), inside.height() + down};
}

void AssistantMineBubble::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QRectF box(at, lastSize());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(assistantMinePath(box), assistantMineDecoration(t, box));
  p.restore();
  _content->paint(p, at + innerAt(), env.shifted(innerAt()));
}

double typingDotLift(double t, int k) {
  return TypingBubble::kHop * std::max(0.0, std::sin(2 * std::numbers::pi * (t - 0.15 * k)));
}

struct TypingBubble::Clock {
  QTimer frames;
  qint64 startedAt = 0;
  bool running = false;
};

TypingBubble::TypingBubble(core::Clock& clock)
    : AssistantBubble(std::make_shared<TypingDots>(this), true), _clock(clock) {}

TypingBubble::~TypingBubble() = default;

void TypingBubble::_use(bool reduced) const {
  if (!_c) {
    _c = std::make_unique<Clock>();
    _c->frames.setInterval(16);
    auto* self = const_cast<TypingBubble*>(this);
    QObject::connect(&_c->frames, &QTimer::timeout, [self] { self->markDirty(false); });
  }
  if (reduced && _c->running) {
    _c->running = false;
    _c->frames.stop();
  } else if (!reduced && !_c->running) {
    _c->running = true;
    _c->startedAt = _clock.epochMs();
    _c->frames.start();
  }
}

void TypingBubble::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  _use(env.reducedMotion);
  AssistantBubble::paint(p, at, env);
}

bool TypingBubble::running() const { return _c && _c->running; }

double TypingBubble::value() const {
  if (!running()) return 0;
  const qint64 in = ((_clock.epochMs() - _c->startedAt) % kPeriodMs + kPeriodMs) % kPeriodMs;
  return double(in) / kPeriodMs;
}

QRectF TypingBubble::dotRect(int k) const {
  const qreal lift = running() ? typingDotLift(value(), k) : 0;
  return {k * (kDot + kGap), kHop - lift, kDot, kDot};
}

std::optional<feed::Hit> TypingBubble::hitTest(QPointF point) const {
  const QRectF box(QPointF(0, 0), lastSize());
  if (!box.contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = QStringLiteral("assistant-typing");
  hit.tooltip = accessibleLabel();
  hit.rect = box;
  hit.cursor = Qt::ArrowCursor;
  return hit;
}

feed::BlockPtr typingRow(core::Clock& clock) {
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  column->add(std::make_shared<TypingBubble>(clock));
  return std::make_shared<feed::NoSelectBlock>(column);
}

}  // namespace assistant
