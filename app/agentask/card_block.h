#pragma once

// The card an action of the actions block shows under its row, and the block
// that hosts such a widget in the painted feed.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/json.h"
#include "state/live_face.h"
#include "ui/blocks/feed_block.h"

namespace agentask {

// The card for an action: a permission, key, input or hand-off card while it
// waits for a decision, the tool-request card under any "tool_request";
// none otherwise.
QWidget* cardFor(LiveFace state, const Json& action);
// Whether the action shows a card at all.
bool hasCard(const Json& action);

// A live widget in the feed: made on first layout, measured by its height for
// the width, placed on the viewport while its row shows and hidden (its state
// kept) while it does not; it goes with the block.
class WidgetBlock : public feed::Block {
 public:
  explicit WidgetBlock(std::function<QWidget*()> make);
  ~WidgetBlock() override;
  QWidget* widget() const { return _widget.data(); }
  void paint(QPainter&, QPointF, const feed::PaintEnv&) const override {}
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _make();
  std::function<QWidget*()> _makeWidget;
  QPointer<QWidget> _widget;
  std::unique_ptr<QObject> _watch;
};

// The action's card as a feed block; null when it has none.
feed::BlockPtr cardBlock(LiveFace state, const Json& action);

}  // namespace agentask
