#include "sharing/share_parts.h"

#include <QPainter>
#include <QVBoxLayout>

namespace sharing {

void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(_border.isValid() ? QPen(_border, 1) : QPen(Qt::NoPen));
  p.setBrush(_fill.isValid() ? QBrush(_fill) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

QVBoxLayout* freshColumn(QWidget* owner, QWidget*& content, int spacing) {
  if (content) {
    content->hide();
    content->deleteLater();
  }
  content = new QWidget(owner);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

}  // namespace sharing
