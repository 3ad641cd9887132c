#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/kit/kit_accessible.h"

class QPainter;

// Logos of outside services, drawn from vector outlines; the monochrome ones take the theme's
// primary text colour.
enum class Brand { telegram, googleDrive, github, featherless, orcarouter, openrouter, tollvane };

// "Brand.telegram", ...
QString brandText(Brand brand);
// The name a screen reader announces: "Telegram", "Google Диск", ...
QString brandLabel(Brand brand);

// Paints `brand` into `box`: scaled by the shorter side over the design box, anchored at the top
// left; the Drive mark is centred instead. `foreground` paints the monochrome marks.
void paintBrand(QPainter& painter, const QRectF& box, Brand brand, const QColor& foreground);

// A square view of one logo at a fixed size. It is drawn anew at every paint; Qt repaints it
// when the palette (the theme) changes.
class BrandLogo : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  BrandLogo(Brand brand, qreal size, QWidget* parent = nullptr);

  Brand brand() const { return _brand; }
  qreal logoSize() const { return _size; }
  QColor foreground() const;

  QSize sizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Brand _brand;
  qreal _size;
};
