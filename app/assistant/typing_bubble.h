#pragma once

// The assistant's speech bubble and its typing indicator, as feed blocks.
// A bubble sits on the left on the recessed fill, at most
// assistantBubbleMaxWidth of its row, rounded 18 px but for the bottom-left
// corner of a reply's last bubble (5 px). The typing bubble holds three
// dots that hop one after another on a 1.2 s clock; under reduced motion the
// clock stands and the dots sit still.
//
//   rows.add(assistant::typingRow());  // while a reply has nothing to show yet

#include <QLinearGradient>
#include <QMarginsF>
#include <QPainterPath>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "ui/blocks/feed_block.h"
#include "ui/tokens/app_tokens.h"

namespace assistant {

// The bubble's outline in `rect`.
QPainterPath assistantBubblePath(const QRectF& rect, bool tail);

class AssistantBubble : public feed::WrapperBlock {
 public:
  static constexpr QMarginsF kPadding{14, 10, 14, 10};
  static constexpr qreal kRadius = 18, kTailRadius = 5;

  AssistantBubble(feed::BlockPtr content, bool tail);
  bool tail() const { return _tail; }
  Block* content() const { return _content.get(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {kPadding.left(), kPadding.top()}; }

 private:
  feed::BlockPtr _content;
  bool _tail;
};

// The owner's bubble outline: 18 px corners but the bottom-right (5 px).
QPainterPath assistantMinePath(const QRectF& rect);
// The owner's bubble fill across `rect`: accent at the top-left to the
// accent's stronger step at the bottom-right.
QLinearGradient assistantMineDecoration(const AppTokens& t, const QRectF& rect);

// The owner's own bubble in the assistant's chat: at most
// assistantMineMaxWidth of its row, on the accent gradient.
class AssistantMineBubble : public feed::WrapperBlock {
 public:
  static constexpr QMarginsF kPadding{14, 10, 14, 10};

  explicit AssistantMineBubble(feed::BlockPtr content);
  Block* content() const { return _content.get(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {kPadding.left(), kPadding.top()}; }

 private:
  feed::BlockPtr _content;
};

// Dot k's lift in pixels at clock value t (0..1): 3 · max(0, sin(2π(t − 0.15k))).
double typingDotLift(double t, int k);

class TypingBubble : public AssistantBubble {
 public:
  static constexpr qint64 kPeriodMs = 1200;
  static constexpr qreal kDot = 7, kGap = 4, kHop = 3;

  // The dots hop by `clock`.
  explicit TypingBubble(core::Clock& clock = core::systemClock());
  ~TypingBubble() override;

  // Each paint checks the surroundings: reduced motion stops the clock,
  // allowed motion starts it again.
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;  // "assistant-typing", "печатает…"
  QString accessibleLabel() const { return QStringLiteral("печатает…"); }

  bool running() const;
  // The clock's value, 0 up to 1 each period; 0 while it stands.
  double value() const;
  // Dot k's rectangle inside the dots' row (kHop above the still line when lifted fully).
  QRectF dotRect(int k) const;

 private:
  struct Clock;
  void _use(bool reduced) const;
  core::Clock& _clock;
  mutable std::unique_ptr<Clock> _c;  // made at first use
};

// The typing row of the assistant's chat: the bubble on the left.
feed::BlockPtr typingRow(core::Clock& clock = core::systemClock());

}  // namespace assistant
