#pragma once

// A reply's work log drawn: the timeline of thoughts, notes, groups of tool
// calls and waiting cards joined by a rail, and the folded header of a
// finished reply that unfolds into it.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "state/activity.h"
#include "steps/actions_block.h"
#include "steps/step_blocks.h"
#include "steps/step_env.h"

class AppState;
class QTimer;

namespace steps {

// The plan card of a step of kind "plan", given by the feature that draws it
// and reached through the state's wiring. `card`: the framed card, else the
// compact line. `kept`: the one made for the same place before, updated and
// given back so that it keeps its open state. None when the text is no plan.
struct PlanCards {
  static constexpr const char* kName = "steps.planCards";
  std::function<BlockPtr(const QString& text, bool card, BlockPtr kept)> make;

  template <class V>
  void slots(V&& v) const {
    v("make", make);
  }
};

// A note's text under a scope key, drawn as a reply bubble.
using NoteBuilder = std::function<BlockPtr(const QString& text, const QString& scope)>;

// The thought text style: body at 14 px, 22 px lines, muted.
TextStyle thoughtStyle();

// At most `maxHeight` of the child with a fade at the cut edge; `showEnd`
// shows the child's end (fading at the top). Reports whether it cuts.
class ClampBlock : public feed::WrapperBlock {
 public:
  ClampBlock(BlockPtr child, qreal maxHeight, bool showEnd, qreal fade, std::function<void(bool)> onClamped);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  bool clamped() const { return _clamped; }

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _child.get(); }
  QPointF innerAt() const override { return {0, -_shift}; }

 private:
  BlockPtr _child;
  qreal _max, _fade;
  bool _end;
  std::function<void(bool)> _onClamped;
  bool _clamped = false, _told = false;
  qreal _shift = 0;
};

// The vertical line joining items, with the item's mark on it.
class Rail : public feed::WrapperBlock {
 public:
  Rail(BlockPtr icon, bool above, bool below, BlockPtr child, qreal iconTop);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _child.get(); }
  QPointF innerAt() const override { return {26, 0}; }

 private:
  BlockPtr _icon, _child;
  bool _above, _below;
  qreal _iconTop;
};

class ThoughtTile : public LiveBlock {
 public:
  struct State : StepViewState {
    bool expanded = false, overflows = false;
  };
  ThoughtTile(ThoughtItem item, bool live, bool open, std::shared_ptr<State> state, int lines = 5);
  bool going() const;
  bool tappable() const;
  void toggle();
  std::shared_ptr<State> state() const { return _state; }

 private:
  BlockPtr _make();
  ThoughtItem _item;
  bool _live, _open;
  int _lines;
  std::shared_ptr<State> _state;
};

class StepGroup : public LiveBlock {
 public:
  struct State : StepViewState {
    bool open = false;
    std::optional<bool> openAtFirst;
  };
  StepGroup(AppState* app, StepEnv env, std::vector<Json> actions, bool openAtFirst, bool live, bool railAbove,
            bool railBelow, const QString& key);
  bool open() const { return _state->open; }
  void toggle();

 private:
  BlockPtr _make() const;
  QPointer<AppState> _app;
  StepEnv _env;
  std::vector<Json> _actions;
  bool _live, _above, _below;
  QString _key;
  std::shared_ptr<State> _state;
};

// The item views of a timeline kept from one build to the next: an item
// that shows the same as before keeps its laid-out blocks.
class TimelineCache {
 public:
  BlockPtr take(const QString& key, const QByteArray& print, const std::function<BlockPtr()>& make);
  // As `take`, for a block made of blocks this cache keeps: when the kept one
  // serves, what it was made of is kept too.
  BlockPtr takeWhole(const QString& key, const QByteArray& print, const std::function<BlockPtr()>& make);
  // Drops what the last build did not take.
  void sweep();
  void clear() { _kept.clear(), _used.clear(); }

 private:
  QHash<QString, std::pair<QByteArray, BlockPtr>> _kept, _used;
  bool _keepAll = false;  // a whole served: the next sweep drops nothing
};

// The unfolded log. `keyPrefix`: the turn id, or the live reply's scope key.
// With a cache the caller sweeps it once its build is done.
BlockPtr activityTimeline(AppState* app, const StepEnv& env, const std::vector<TimelineItem>& items,
                          const NoteBuilder& notes, const QString& keyPrefix, bool live,
                          TimelineCache* cache = nullptr);

// A finished reply's folded log; none when there is nothing to tell.
BlockPtr activityHeader(AppState* app, const StepEnv& env, const QString& turnId, const Json& actions,
                        const std::vector<ActivityStep>& steps, const NoteBuilder& notes,
                        std::optional<std::chrono::milliseconds> duration);

// One line of text with a light band sweeping over it while `moving`.
class ShimmerLine : public feed::TextBlock {
 public:
  ShimmerLine(QString text, TextStyle style, QColor color, bool moving);
  ~ShimmerLine() override;
  bool moving() const { return _moving; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 private:
  bool _moving;
  std::unique_ptr<QTimer> _timer;
};

}  // namespace steps
