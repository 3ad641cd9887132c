#include "ui/kit/panel_border.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/tokens/app_tokens.h"

PanelBorder::PanelBorder(const QString& name, std::function<void(qreal dx)> onDrag, QWidget* parent)
    : QWidget(parent), _onDrag(std::move(onDrag)) {
  setObjectName(name);
  setCursor(Qt::SplitHCursor);
}

void PanelBorder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(width() / 2, 0, 1, height()), AppTokens::of(this).divider);
}

void PanelBorder::mousePressEvent(QMouseEvent* e) { _last = e->globalPosition().x(); }

void PanelBorder::mouseMoveEvent(QMouseEvent* e) {
  const qreal x = e->globalPosition().x();
  if (_onDrag) _onDrag(x - _last);
  _last = x;
}
