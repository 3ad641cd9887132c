#include "admin/profile_parts.h"

#include <QVBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"

namespace admin::parts {

int TopColumn::_itemHeight(QLayoutItem* item, int width) const {
  // Both already keep to the widget's own minimum and maximum heights.
  return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

void TopColumn::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect box = contentsRect();
  int y = box.top();
  bool first = true;
  for (int i = 0; i < count(); ++i) {
    QLayoutItem* item = itemAt(i);
    if (item->isEmpty()) continue;
    if (!first) y += spacing();
    first = false;
    const int h = _itemHeight(item, box.width());
    item->setGeometry(QRect(box.left(), y, box.width(), h));
    y += h;
  }
}

int TopColumn::heightForWidth(int width) const {
  if (width == _hfwWidth) return _hfwHeight;
  int left = 0, top = 0, right = 0, bottom = 0;
  getContentsMargins(&left, &top, &right, &bottom);
  const int inner = width - left - right;
  int h = top + bottom;
  bool first = true;
  for (int i = 0; i < count(); ++i) {
    QLayoutItem* item = itemAt(i);
    if (item->isEmpty()) continue;
    if (!first) h += spacing();
    first = false;
    h += _itemHeight(item, inner);
  }
  _hfwWidth = width;
  _hfwHeight = h;
  return h;
}

void TopColumn::invalidate() {
  _hfwWidth = -1;
  QVBoxLayout::invalidate();
}

void clear(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

QWidget* column(QWidget* parent, QVBoxLayout** layout, int spacing) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  if (layout) *layout = l;
  return w;
}

KitLabel* text(const QString& s, const TextStyle& style, const QColor& color, QWidget* parent, int maxLines) {
  return new KitLabel(s, style, color, maxLines, parent);
}

QWidget* topColumn(QWidget* parent, QVBoxLayout** layout) {
  auto* w = new QWidget(parent);
  auto* l = new TopColumn(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  if (layout) *layout = l;
  return w;
}

QWidget* padded(QWidget* child, QMargins margins, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(margins);
  l->setSpacing(0);
  l->addWidget(child);
  return w;
}

QWidget* wrapRow(QList<QWidget*> children, QWidget* parent, int h, int v) {
  auto* w = new QWidget(parent);
  auto* l = new WrapLayout(w, h, v);
  for (QWidget* c : children) l->addWidget(c);
  return w;
}

AppButton* button(const QString& label, std::function<void()> onPressed, AppButtonKind kind, AppButtonSize size,
                  const QString& name, QWidget* parent) {
  auto* b = new AppButton(label, std::move(onPressed), kind, size, parent);
  if (!name.isEmpty()) b->setObjectName(name);
  return b;
}

QString key(const char* prefix, const QString& id) { return QString::fromUtf8(prefix) + id; }

}  // namespace admin::parts
