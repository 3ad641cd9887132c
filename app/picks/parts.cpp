#include "picks/parts.h"

#include <algorithm>

namespace picks {

namespace {

// The content in the width the trailing part (optional) leaves, both centred across.
class TrailingRow : public feed::ChildrenBlock {
 public:
  TrailingRow(feed::BlockPtr content, feed::BlockPtr trailing, qreal gap) : _gap(gap), _hasTrailing(trailing != nullptr) {
    addChild(std::move(content));
    if (trailing) addChild(std::move(trailing));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    const QSizeF end = _hasTrailing ? _children[1]->size(width) : QSizeF();
    const qreal room = std::max<qreal>(0, width - (_hasTrailing ? end.width() + _gap : 0));
    const QSizeF main = _children[0]->size(room);
    const qreal h = std::max(main.height(), end.height());
    _rects[0] = QRectF(0, (h - main.height()) / 2, main.width(), main.height());
    if (_hasTrailing) _rects[1] = QRectF(width - end.width(), (h - end.height()) / 2, end.width(), end.height());
    return QSizeF(width, h);
  }

 private:
  qreal _gap;
  bool _hasTrailing;
};

}  // namespace

feed::BlockPtr trailingRow(feed::BlockPtr content, feed::BlockPtr trailing, qreal gap) {
  return std::make_shared<TrailingRow>(std::move(content), std::move(trailing), gap);
}


}  // namespace picks
