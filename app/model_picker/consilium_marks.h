#pragma once

// The marks every consilium view shares: the card frame, the outcome plate
// and the seat badge, as feed blocks (cards in replies) and as widgets (the
// transcript dialog).

#include <QString>
#include <QWidget>

#include "ui/blocks/feed_block.h"
#include "ui/kit/badge.h"

struct AppTokens;

// The rounded card a consilium view sits in: full width, card surface,
// hairline border, radius 18, a little apart from the text around it.
class ConsiliumFrame : public feed::WrapperBlock {
 public:
  explicit ConsiliumFrame(feed::BlockPtr content);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  static constexpr qreal kInset = 16, kOuter = 8;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {kInset, kOuter + kInset}; }

 private:
  feed::BlockPtr _content;
};

// The badge looks of an outcome: green with a check for "unanimous", amber
// for "majority", quiet otherwise.
BadgeOptions outcomePlateOptions(const AppTokens& t, const QString& outcome);

class OutcomePlate : public feed::Block {
 public:
  OutcomePlate(QString text, QString outcome);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _text; }
  const QString& text() const { return _text; }
  const QString& outcome() const { return _outcome; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _text, _outcome;
};

// A circle with the seat's letter in the seat's colours; a failed seat is
// drawn quiet.
class SeatBadge : public feed::Block {
 public:
  SeatBadge(QString letter, qreal size, bool failed);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _letter; }
  bool failed() const { return _failed; }
  // The colours drawn with: (text, fill).
  static std::pair<QColor, QColor> colorsOf(const AppTokens& t, const QString& letter, bool failed);
  static void draw(QPainter& p, const QRectF& box, const AppTokens& t, const QString& letter, bool failed);

 protected:
  QSizeF layout(qreal) override { return {_size, _size}; }

 private:
  QString _letter;
  qreal _size;
  bool _failed;
};

class SeatBadgeView : public QWidget {
 public:
  SeatBadgeView(QString letter, bool failed, QWidget* parent = nullptr);
  bool failed() const { return _failed; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _letter;
  bool _failed;
};

namespace consilium {

// Children side by side, vertically centred; a text child takes its natural
// width and the first child marked `grow` takes what is left.
class RowBlock : public feed::ChildrenBlock {
 public:
  explicit RowBlock(qreal gap) : _gap(gap) {}
  RowBlock& add(feed::BlockPtr child, bool grow = false);

 protected:
  QSizeF layout(qreal width) override;

 private:
  qreal _gap;
  std::vector<bool> _grow;
};

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines = 0);
feed::BlockPtr line(const QString& s, const TextStyle& style, const QColor& color);
feed::BlockPtr icon(const QString& name, qreal size, const QColor& color);
// A block that only names its child for hit tests and lookups.
feed::BlockPtr keyed(feed::BlockPtr child, const QString& key);
// A small button of the kit's look drawn as a block; busy shows the spinner
// and takes no presses.
feed::BlockPtr button(const QString& label, bool tonal, const QString& key, bool busy, std::function<void()> press);

}  // namespace consilium
