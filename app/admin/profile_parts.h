#pragma once

// Small view makers the profile page's source files share.

#include <QLayout>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "core/json.h"

class AppButton;
class KitLabel;
enum class AppButtonKind;
enum class AppButtonSize;
struct TextStyle;

namespace admin::parts {

// A column that stacks its items at their heights for the width from the
// top and leaves spare room empty below, never stretching or squeezing an
// item. Its height for a width is kept until it is invalidated, and it asks
// its items only for their height for the width (which Qt keeps per widget
// until that widget changes), so a change deep in one item does not lay out
// and measure every text of the others again.
class TopColumn : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;

  void setGeometry(const QRect& rect) override;
  int heightForWidth(int width) const override;
  int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
  void invalidate() override;

 private:
  int _itemHeight(QLayoutItem* item, int width) const;

  mutable int _hfwWidth = -1, _hfwHeight = 0;
};

// Deletes every child view and layout item of a container, keeping its layout.
void clear(QLayout* layout);
// A container with a vertical layout and no margins.
QWidget* column(QWidget* parent, QVBoxLayout** layout, int spacing = 0);
// The same with a TopColumn.
QWidget* topColumn(QWidget* parent, QVBoxLayout** layout);
// Text in a style and colour, wrapping.
KitLabel* text(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent,
               int maxLines = 0);
// A padded block around one view.
QWidget* padded(QWidget* child, QMargins margins, QWidget* parent);
// A row of views that wrap, spaced 8 across and 6 down.
QWidget* wrapRow(QList<QWidget*> children, QWidget* parent, int h = 8, int v = 6);
AppButton* button(const QString& label, std::function<void()> onPressed, AppButtonKind kind, AppButtonSize size,
                  const QString& name, QWidget* parent);
// The whole of an object name of a control, from a prefix and an id.
QString key(const char* prefix, const QString& id);

}  // namespace admin::parts
