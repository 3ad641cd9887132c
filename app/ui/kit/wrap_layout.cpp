#include "ui/kit/wrap_layout.h"

#include <QWidget>

#include <algorithm>

WrapLayout::WrapLayout(QWidget* parent, int hSpacing, int vSpacing, Qt::Alignment align)
    : QLayout(parent), _h(hSpacing), _v(vSpacing), _align(align) {
  setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
  _items.append(item);
  invalidate();
}

QLayoutItem* WrapLayout::takeAt(int index) {
  if (index < 0 || index >= _items.size()) return nullptr;
  QLayoutItem* item = _items.takeAt(index);
  invalidate();
  return item;
}

int WrapLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return _lay(QRect(0, 0, width, 0), false) + m.top() + m.bottom();
}

QSize WrapLayout::minimumSize() const {
  QSize s;
  for (const QLayoutItem* item : _items) {
    if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
  int w = 0, h = 0, n = 0;
  for (const QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    w += s.width() + (n++ > 0 ? _h : 0);
    h = std::max(h, s.height());
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  _lay(rect.marginsRemoved(contentsMargins()), true);
}

int WrapLayout::_lay(const QRect& rect, bool apply) const {
  const int width = std::max(rect.width(), 0);
  struct Placed {
    QLayoutItem* item;
    QSize size;
  };
  QList<Placed> row;
  int rowWidth = 0, rowHeight = 0, y = rect.y();
  bool first = true;
  const auto flush = [&] {
    if (row.isEmpty()) return;
    if (!first) y += _v;
    first = false;
    if (apply) {
      const int free = width - rowWidth;
      int x = rect.x() + (_align & Qt::AlignRight     ? free
                          : _align & Qt::AlignHCenter ? free / 2
                                                      : 0);
      for (const Placed& p : row) {
        p.item->setGeometry(QRect(QPoint(x, y), p.size));
        x += p.size.width() + _h;
      }
    }
    y += rowHeight;
    row.clear();
    rowWidth = rowHeight = 0;
  };
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    const QSize size(std::clamp(hint.width(), 0, width),
                     item->hasHeightForWidth() ? item->heightForWidth(std::min(hint.width(), width))
                                               : hint.height());
    if (!row.isEmpty() && rowWidth + _h + size.width() > width) flush();
    rowWidth += (row.isEmpty() ? 0 : _h) + size.width();
    rowHeight = std::max(rowHeight, size.height());
    row.append({item, size});
  }
  flush();
  return y - rect.y();
}
