#pragma once

// Painted pieces the answerable blocks are made of (icons, rows, buttons,
// marks), the base of a block that builds its content anew on every change
// and runs its targets by key, and the slot that holds a live kit widget
// while the block is on screen.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "ui/tokens/app_tokens.h"

namespace forms {

const AppTokens& tokens();

feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color, qreal stroke = 1.75);
// Children side by side, centred across; `stretch` (an index) takes the room left.
feed::BlockPtr rowBlock(std::vector<feed::BlockPtr> children, qreal gap, int stretch = -1);
feed::BlockPtr textBlock(const QString& text, const TextStyle& style, QColor color, int maxLines = 0);
feed::BlockPtr spaceBlock(qreal w, qreal h);
// The look of a box, all of it optional.
struct BoxLook {
  QMarginsF padding{};
  qreal maxWidth = 0;
  qreal minHeight = 0;
  QColor fill{};
  QColor border{};
  qreal borderWidth = 1;
  qreal radius = 0;
  bool stretch = false;
};
feed::BlockPtr boxBlock(feed::BlockPtr child, const BoxLook& look);
// A child pushed to the right end of the width.
feed::BlockPtr endBlock(feed::BlockPtr child);

enum class ButtonKind { primary, tonal, text, outline };
struct ButtonSpec {
  QString label{}, icon{}, key{};
  ButtonKind kind = ButtonKind::primary;
  bool enabled = true;
  bool busy = false;
  bool small = false;
  bool fill = false;  // the whole width
};

// A block that builds its content with `build` and answers presses by key.
class ActionBlock : public feed::WrapperBlock {
 public:
  // Runs the target of `key`; false: there is none now (or it is disabled).
  bool press(const QString& key);
  bool has(const QString& key) const { return _actions.count(key) > 0; }
  std::vector<QString> keys() const;
  QString plainText() const override;

 protected:
  // Builds the content again and asks for a new layout.
  void rebuild();
  virtual feed::BlockPtr build() = 0;
  void _make();
  feed::Block* inner() const override { return _content.get(); }
  QSizeF layout(qreal width) override;

  // A pressable around `child` that runs `action` (none: not pressable); `name` is read out
  // when neither the tooltip nor the child's text says anything.
  feed::BlockPtr pressable(feed::BlockPtr child, const QString& key, std::function<void()> action,
                           const QString& tooltip = {}, qreal radius = 8, const QString& name = {});
  feed::BlockPtr button(const ButtonSpec& spec, std::function<void()> action);
  std::weak_ptr<ActionBlock> weakSelf() {
    return std::static_pointer_cast<ActionBlock>(shared_from_this());
  }

  feed::BlockPtr _content;
  std::map<QString, std::function<void()>> _actions;
};

// A widget the view owns while a viewport holds it as a child: whoever goes
// first deletes it, the other one only lets go.
template <class W>
class Owned {
 public:
  Owned() = default;
  explicit Owned(W* widget) : _w(widget) {}
  Owned(Owned&& other) noexcept : _w(other._w) { other._w = nullptr; }
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      delete _w.data();
      _w = other._w;
      other._w = nullptr;
    }
    return *this;
  }
  ~Owned() { delete _w.data(); }
  W* get() const { return _w.data(); }
  W* operator->() const { return _w.data(); }
  explicit operator bool() const { return !_w.isNull(); }

 private:
  QPointer<W> _w;
};

// Holds a live widget at its place while the block is on screen; the widget
// lives as long as the slot, hidden while off screen, and is never made
// again, so a rebuild of the content around it keeps its text and focus.
class WidgetSlot : public feed::Block {
 public:
  explicit WidgetSlot(QWidget* widget, qreal height = 0);
  ~WidgetSlot() override;
  QWidget* widget() const { return _widget; }
  void setHeight(qreal height);
  // Paints nothing: notes the widget as a stop of the keyboard walk.
  void paint(QPainter&, QPointF, const feed::PaintEnv& env) const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  // A height of 0 asks the widget for its own at the width.
  QSizeF layout(qreal width) override;

 private:
  QPointer<QWidget> _widget;
  qreal _height;
};

}  // namespace forms
