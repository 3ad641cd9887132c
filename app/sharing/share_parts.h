#pragma once

// Small widgets the sharing views share.

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/kit/kit_parts.h"

class QVBoxLayout;

namespace sharing {

// The kit's named label, under the short name the views use.
inline KitLabel* label(const QString& text, const TextStyle& style, const QColor& color, QWidget* parent,
                       const QString& key = {}, int lines = 0) {
  return keyedLabel(text, style, color, parent, key, lines);
}

// A rounded box with a fill and a border line; an invalid colour leaves either out.
class RoundedBox : public QWidget {
 public:
  RoundedBox(QColor fill, QColor border, QWidget* parent) : QWidget(parent), _fill(fill), _border(border) {}

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor _fill, _border;
};

// Drops `content` (later, as events may still be on their way to it) and puts
// a fresh widget there; returns its column.
QVBoxLayout* freshColumn(QWidget* owner, QWidget*& content, int spacing);

}  // namespace sharing
