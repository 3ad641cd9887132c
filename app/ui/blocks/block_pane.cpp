#include "ui/blocks/block_pane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/tokens/app_tokens.h"

namespace feed {

BlockPane::BlockPane(BlockPtr block, QWidget* parent) : QWidget(parent), _block(std::move(block)) {
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  if (!_block) return;
  QPointer<BlockPane> self(this);
  _block->changed = [self](bool relayout) {
    if (!self) return;
    if (relayout) self->updateGeometry();
    self->update();
  };
}

BlockPane::~BlockPane() {
  if (_block) {
    _block->changed = nullptr;
    _block->place(this, std::nullopt);
  }
}

int BlockPane::heightForWidth(int width) const {
  if (!_block) return 0;
  return int(std::ceil(_block->size(std::max(1, width)).height()));
}

QSize BlockPane::sizeHint() const { return QSize(400, heightForWidth(width() > 0 ? width() : 400)); }

void BlockPane::_place() {
  if (!_block) return;
  const QSizeF size = _block->size(std::max(1, width()));
  _block->place(this, QRectF(QPointF(0, 0), size));
}

void BlockPane::resizeEvent(QResizeEvent*) {
  _place();
  if (_block && int(std::ceil(_block->lastSize().height())) != height()) updateGeometry();
}

void BlockPane::paintEvent(QPaintEvent*) {
  if (!_block) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  PaintEnv env;
  env.tokens = &AppTokens::of(this);
  env.dpr = devicePixelRatioF();
  const QPoint at = mapFromGlobal(QCursor::pos());
  if (rect().contains(at)) env.mouse = QPointF(at);
  env.hoverKey = _hover;
  _block->size(std::max(1, width()));
  _block->paint(p, QPointF(0, 0), env);
}

void BlockPane::mouseMoveEvent(QMouseEvent* event) {
  if (!_block) return;
  const auto hit = _block->hitTest(event->position());
  const QString key = hit ? hit->key : QString();
  setCursor(hit && hit->press ? hit->cursor : Qt::ArrowCursor);
  if (key != _hover) {
    _hover = key;
    if (hit && !hit->tooltip.isEmpty()) QToolTip::showText(event->globalPosition().toPoint(), hit->tooltip, this);
    update();
  }
}

void BlockPane::mouseReleaseEvent(QMouseEvent* event) {
  if (!_block || event->button() != Qt::LeftButton) return;
  const auto hit = _block->hitTest(event->position());
  if (!hit || !hit->press) return;
  const QRect anchor(mapToGlobal(hit->rect.topLeft().toPoint()), hit->rect.size().toSize());
  hit->press(event->globalPosition().toPoint(), anchor);
}

bool BlockPane::pressKey(const QString& key) {
  if (!_block) return false;
  const QSizeF size = _block->size(std::max(1, width()));
  for (qreal y = 0; y < size.height(); y += 4)
    for (qreal x = 0; x < size.width(); x += 8)
      if (auto hit = _block->hitTest(QPointF(x, y)); hit && hit->key == key && hit->press) {
        hit->press(mapToGlobal(QPoint(int(x), int(y))), QRect());
        return true;
      }
  return false;
}

}  // namespace feed
