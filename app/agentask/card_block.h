#pragma once

// The card an action of the actions block shows under its row, and the block
// that hosts such a widget in the painted feed.

#include <QPixmap>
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
//
// A block whose widget may rest (mayRest) lets the feed paint a still picture
// of it once its row moves (or the pointer or the focus left it) while it is
// neither under the pointer, nor holds the focus, nor is changing by itself
// (settled), and no assistive technology is listening: the widget is hidden
// meanwhile, and the pointer coming over the picture, or any new layout,
// brings it back.
class WidgetBlock : public feed::Block {
 public:
  explicit WidgetBlock(std::function<QWidget*()> make);
  ~WidgetBlock() override;
  QWidget* widget() const { return _widget.data(); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  bool layered() const override { return false; }

  // The feed paints the picture now instead of the widget.
  bool resting() const { return _resting; }
  // The picture painted while resting; null otherwise.
  const QPixmap& picture() const { return _still; }
  // Rests now if the widget may (the quiet timer calls it); true: resting.
  bool rest();
  // Shows the live widget again.
  void wake();

 protected:
  QSizeF layout(qreal width) override;
  virtual bool mayRest() const { return false; }
  // The widget is not moving or loading by itself.
  virtual bool settled() const { return true; }
  // Makes the widget now if it is not yet (hidden until placed).
  void makeWidget() { _make(); }

 private:
  void _make();
  void _restSoon(int ms);
  bool _canRest() const;
  std::function<QWidget*()> _makeWidget;
  QPointer<QWidget> _widget;
  std::unique_ptr<QObject> _watch;
  std::unique_ptr<QObject> _rest;  // the quiet timer and the pointer watch
  QPointer<QWidget> _viewport;
  std::optional<QRect> _placed;  // where the widget shows now, viewport coordinates
  QPixmap _still;
  const AppTokens* _stillTokens = nullptr;
  bool _resting = false;
};

// The action's card as a feed block; null when it has none.
feed::BlockPtr cardBlock(LiveFace state, const Json& action);

}  // namespace agentask
