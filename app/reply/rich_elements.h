#pragma once

// Elements the views of rich blocks share: the map and weather icons
// (`RichIcon`), the labels and icons of place kinds, the four text styles of block
// content, the sideways strip that scrolls by wheel and by a drag anywhere
// (`RichScroll`), the same strip fading its edges while more lies beyond them
// (`FadeScroll`), and the click-to-show gate in front of content written on
// another server (`ForeignGate`). They paint with the kit's tokens and text
// styles.
//
//   auto strip = std::make_shared<rich::FadeScroll>(row, u"grid-" + id);
//   auto gate = std::make_shared<rich::ForeignGate>(u"Показать интерактивный блок?"_s,
//                                                   u"shield-alert"_s, [=] { return card(); });

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "core/clock.h"
#include "ui/blocks/feed_block.h"
#include "ui/tokens/app_text.h"

namespace rich {

// Block content in the desktop sans face: 13.5/19 regular, 14.5/20 semibold
// (tracking -0.005), 13/17 medium, 12/16 regular.
const TextStyle& richBody();
const TextStyle& richTitle();
const TextStyle& richLabel();
const TextStyle& richCaption();
// The same at the app's text scale in force, for text a block paints itself
// (a KitLabel scales the style it is given); `shown` does it to any style.
TextStyle shown(const TextStyle& style);
TextStyle shownBody();
TextStyle shownTitle();
TextStyle shownLabel();
TextStyle shownCaption();

// The map and weather outlines block views draw by name.
const QStringList& richIconNames();
bool isRichIcon(const QString& name);

// The label and icon of a place kind ("hotel", "food", "sight", "shop",
// "transport"); any other kind, compared exactly, is "Место" with "map-pin".
QString kindLabel(const QString& kind);
QString kindIcon(const QString& kind);

// A square line icon of `size` pixels, stroked in grid units on the 24 x 24
// grid. `color` invalid: the tokens' primary text. A name outside the table
// draws nothing.
class RichIcon : public feed::Block {
 public:
  explicit RichIcon(QString name, qreal size = 18, QColor color = {}, qreal strokeWidth = 1.75);
  const QString& name() const { return _name; }
  QColor effectiveColor(const feed::PaintEnv& env) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF) const override { return std::nullopt; }
  QString plainText() const override { return {}; }

 protected:
  QSizeF layout(qreal) override { return QSizeF(_size, _size); }

 private:
  QString _name;
  qreal _size;
  QColor _color;
  qreal _strokeWidth;
};

// The child laid out at its natural width and shown through the strip's
// width, scrolled by the wheel's sideways turn and by dragging anywhere on it
// (the child's own press targets keep their presses).
class RichScroll : public feed::Block {
 public:
  explicit RichScroll(feed::BlockPtr child);
  feed::Block* child() const { return _child.get(); }
  qreal offset() const { return _offset; }
  // How far it scrolls: the content's width beyond the strip's.
  qreal maxOffset() const { return _extent; }
  // Sideways by dx (positive: what lies to the right); false when it cannot move.
  bool scrollBy(qreal dx);
  void scrollTo(qreal x);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _child->plainText(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override { return _child->selectionLength(); }
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override { _child->setSelection(from, to); }
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override;
  // After every change of the offset or the extent.
  virtual void scrolled() {}

 private:
  feed::BlockPtr _child;
  qreal _offset = 0, _extent = 0;
  QSizeF _content;
};

// A RichScroll whose edges fade (36 pixels, the edge colour to transparent)
// while content lies beyond them; 4 pixels from an end count as the end. The
// fades come and go over 150 ms. A strip with a scroll key starts where the
// last strip of that key was left.
class FadeScroll : public RichScroll {
 public:
  static constexpr qreal kEnd = 4;
  static constexpr qreal kBand = 36;
  static constexpr qint64 kFadeMs = 150;

  // `color` invalid: the tokens' card surface.
  explicit FadeScroll(feed::BlockPtr child, QString scrollKey = {}, QColor color = {},
                      core::Clock& clock = core::systemClock());
  bool showLeft() const { return _left.shown; }
  bool showRight() const { return _right.shown; }
  // How many times a flag changed (each change repaints the edges).
  int flagChanges() const { return _flagChanges; }
  // The opacity of an edge's fade now.
  qreal fadeOpacity(bool left) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  void scrolled() override;

 private:
  struct Edge {
    bool shown = false;
    qreal from = 0;       // the opacity the fade started at
    qint64 since = -1;    // when the flag last changed; -1: never
  };
  void _update();
  static qreal _opacity(const Edge& e, qint64 now);

  core::Clock& _clock;
  QString _scrollKey;
  QColor _color;
  Edge _left, _right{true, 1, -1};
  bool _restored = false;
  int _flagChanges = 0;
};

// A pill with an icon and a question ("foreign-gate") standing for content
// from another server; a press shows what `builder` makes in its place. The
// choice is kept by this gate alone: a new gate starts closed.
class ForeignGate : public feed::WrapperBlock {
 public:
  static constexpr const char* kKey = "foreign-gate";
  ForeignGate(QString text, QString icon, std::function<feed::BlockPtr()> builder);
  bool shown() const { return bool(_content); }
  void show();
  const QString& text() const { return _text; }
  // The pill's rectangle in block coordinates (none once shown).
  QRectF pillRect() const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }

 private:
  QString _text, _icon;
  std::function<feed::BlockPtr()> _builder;
  feed::BlockPtr _content;
  qreal _textWidth = 0;
};

}  // namespace rich
