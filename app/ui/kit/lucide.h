#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

// One line icon of the built-in table, drawn by name into a size x size box. Names not in the
// table draw nothing. Without a colour it takes the ambient icon colour (icon colour scope,
// else the theme's icon colour, else the colour scheme's on-surface colour).
class LucideIcon : public QWidget {
  Q_OBJECT
 public:
  explicit LucideIcon(const QString& name, qreal size = 18, QWidget* parent = nullptr);

  const QString& name() const { return _name; }
  qreal iconSize() const { return _size; }
  const QColor& color() const { return _color; }
  qreal strokeWidth() const { return _strokeWidth; }
  const QString& semanticLabel() const { return _semanticLabel; }

  void setName(const QString& name);
  void setIconSize(qreal size);
  void setColor(const QColor& color);  // invalid: the ambient colour
  void setStrokeWidth(qreal width);    // grid units: 1.75 draws 1.3125 px at 18 px
  void setSemanticLabel(const QString& label);

  // The colour the icon strokes with.
  QColor effectiveColor() const;
  QSize sizeHint() const override;

  // The built path of a name, parsed on first request and cached for the process; a name not
  // in the table gives an empty path. Equal names give the same object.
  static const QPainterPath& pathOf(const QString& name);
  // Strokes `path` (on the 24 x 24 grid) into `box`: scaled by box width / 24, round caps and
  // joins, no fill.
  static void paint(QPainter& painter, const QRectF& box, const QPainterPath& path,
                    const QColor& color, qreal strokeWidth);
  // A QIcon of the drawing for stock widgets, sharp at every size.
  static QIcon icon(const QString& name, const QColor& color, qreal strokeWidth = 1.75);

  // Sets the ambient icon colour of `w` and its subtree; an invalid colour removes it.
  static void setIconColor(QWidget* w, const QColor& color);
  static QColor ambientColor(const QWidget* w);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _name;
  const QPainterPath* _path;
  qreal _size;
  QColor _color;
  qreal _strokeWidth = 1.75;
  QString _semanticLabel;
};

// The names of the icon table, in table order.
const QStringList& lucideNames();
