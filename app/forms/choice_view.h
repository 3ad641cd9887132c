#pragma once

// The view of a choice block: one question at a time with option rows, a
// free answer and a ranking list, keys for digits, Enter and Escape, and the
// answer sent into the chat as the user's message. Once sent it shrinks to
// a summary line; where it cannot be answered it lists its questions.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "forms/block_parts.h"
#include "forms/choice.h"
#include "forms/motion.h"
#include "reply/reply_body.h"

class QKeyEvent;
class AppTextField;

namespace md {
struct BuildContext;
}

namespace forms {

// Block key → summary of the answer sent from it, for this run of the app.
std::map<QString, QString>& sentChoices();
// Whether the keyboard focus lies in an editable text field.
bool typingNow();

class ChoiceBlockView : public ActionBlock {
 public:
  enum class Face { done, card, listing };
  ChoiceBlockView(feed::RichBlockContext env, std::shared_ptr<const ChoiceBlock> block);
  ~ChoiceBlockView() override;

  const ChoiceBlock& block() const { return *_block; }
  Face face() const;
  bool interactive() const;
  QString key() const;
  int step() const { return _step; }
  bool busy() const { return _busy; }
  const std::vector<int>& picked(int q) const { return _picked[std::size_t(q)]; }
  const std::vector<int>& order(int q) const { return _order[std::size_t(q)]; }
  QString other(int q) const;
  bool answered(int q) const;
  // The free-text field of a question (made on first display).
  AppTextField* otherField(int q) const;
  // The widget that takes the card's keys (exists once placed).
  QWidget* focusWidget() const { return _keys.get(); }

  void toggle(int q, int option);
  void typed(int q);
  void move(int q, int from, int to);
  void go(int delta);
  void next();
  void skip();
  // Builds the content again (a recorded answer changed the face).
  void refresh();
  // A key as the card's focus sees it; false: ignored, it passes on.
  bool onKey(const QKeyEvent& event);

  // A ranking row dragged by its handle: the pointer's travel since the
  // last call (the first call lifts the row); the drop reorders.
  void dragBy(int q, int place, qreal dy);
  void drop();
  bool dragging() const { return _drag.has_value(); }
  // The place the dragged row would take if dropped now (after its removal).
  int dropPlace() const;

  // What a paint shows now: how far a mark is filled (0..1), how far the
  // question change has come (1: at rest), how far a dragged row is lifted.
  qreal markShown(int q, int option, bool reduced = false) const;
  qreal switchShown(bool reduced = false) const;
  qreal liftShown(bool reduced = false) const;

  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  // The card is the first stop of the message's keyboard walk (its keys
  // widget), before its options and buttons.
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  // A press anywhere in the card that reaches no control of its own gives the
  // card the keys.
  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  feed::BlockPtr build() override;

 private:
  void _send(QString message, QString summary);
  void _focusCard();
  void _ensureState();
  feed::BlockPtr _card();
  feed::BlockPtr _listing();
  feed::BlockPtr _doneRow(const QString& summary);
  feed::BlockPtr _question(int q);
  feed::BlockPtr _rankList(int q);
  feed::BlockPtr _dragHandle(int q, int place, const QString& key);
  Tween& _mark(int q, int option);
  void _endSwitch();

  struct RankDrag {
    int q = 0, from = 0;
    qreal dy = 0;
  };

  feed::RichBlockContext _env;
  std::shared_ptr<const ChoiceBlock> _block;
  std::vector<std::vector<int>> _picked, _order;
  std::vector<Owned<AppTextField>> _other;
  int _step = 0;
  bool _back = false, _busy = false, _focusAsked = false, _listed = false;
  Owned<QWidget> _keys;
  std::map<std::pair<int, int>, Tween> _marks;
  // The question panel shown and the one leaving while the change runs.
  feed::BlockPtr _panel, _outgoing;
  int _panelStep = -1;
  qint64 _switchStart = 0;
  qreal _switchSign = 1;
  std::optional<RankDrag> _drag;
  Tween _lift{200, easeInOut()};
  std::weak_ptr<feed::Block> _rankShown;  // the ranking list on screen
  std::unique_ptr<QObject> _release;  // ends a drag when the button comes up
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

feed::BlockPtr buildChoiceBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace forms
