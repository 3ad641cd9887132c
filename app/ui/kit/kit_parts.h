#pragma once

// Small widgets many screens build their rows from.

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/kit/kit_label.h"

// A label named `key` (when given), for tests and the accessibility tree.
KitLabel* keyedLabel(const QString& text, const TextStyle& style, const QColor& color, QWidget* parent,
                     const QString& key = {}, int lines = 0);

// A filled dot of a fixed size.
class KitDot : public QWidget {
 public:
  explicit KitDot(QColor color, QWidget* parent = nullptr, int side = 9);
  void setColor(QColor color);
  QColor color() const { return _color; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor _color;
};
