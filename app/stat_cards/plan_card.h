#pragma once

// The agent's plan: the text of a work-log step of kind "plan" read into
// steps (pending, active, done, skipped), shown as a framed card that is
// always open, or as a compact line with the summary that opens and closes.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "ui/blocks/feed_block.h"

namespace stat_cards {

struct PlanStep {
  QString text;    // one line, ≤ 120 code points
  QString status;  // pending, active, done, skipped
  bool finished() const { return status == QLatin1String("done") || status == QLatin1String("skipped"); }
};

struct PlanData {
  QString title;  // ≤ 80 code points, "" when none
  std::vector<PlanStep> steps;  // 1..20
  int done() const;
  bool complete() const;
  // "План · 2 из 5", with " ✓" when complete.
  QString summary() const;
  // The summary and the steps with their state words.
  QString description() const;
};

std::optional<PlanData> parsePlan(const QString& text);
// White space runs as one blank, trimmed, cut to the first n code points.
QString planClip(const QString& text, int n);

class PlanCard : public feed::WrapperBlock {
 public:
  PlanCard(std::shared_ptr<const PlanData> plan, bool card);
  // A new plan or form; another form resets the open state.
  void update(std::shared_ptr<const PlanData> plan, bool card);
  const PlanData& plan() const { return *_plan; }
  bool card() const { return _card; }
  bool open() const { return _open; }
  // The line's tap.
  void toggle();
  // Reduced motion from the platform; tests set it.
  static inline std::optional<bool> reduceMotion;
  // The chevron's clock; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }
  // The chevron's turn now, 0 (closed) to 1 (open).
  qreal turn() const;
  // The card itself (after a layout), for finding its parts.
  feed::Block* content() const { return _content.get(); }
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {_card ? 0.0 : 6.0, 0}; }

 private:
  void _build();
  std::shared_ptr<const PlanData> _plan;
  bool _card;
  bool _open;
  qint64 _turnedAt = -1;
  core::Clock* _clock = &core::systemClock();
  feed::BlockPtr _content;
  bool _built = false;
};

// The card for a plan text, `kept` (a card made before) updated when it is
// one; none when the text is no plan.
feed::BlockPtr planCardFor(const QString& text, bool card, feed::BlockPtr kept);

}  // namespace stat_cards
