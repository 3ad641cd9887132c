#include "reply/rich_icon_button.h"

#include <QPainter>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

namespace rich {

RichIconButton::RichIconButton(QString icon, QString tooltip, std::function<void()> onTap, int size,
                               QColor color, QWidget* parent)
    : Pressable(parent), _icon(std::move(icon)), _side(size), _color(color) {
  setButton(true);
  setRadius(999);
  setToolTip(tooltip);
  setSemanticLabel(tooltip);
  setOnTap(std::move(onTap));
  setMinSize(QSize(kTap, kTap));
  setFixedSize(sizeHint());
}

QColor RichIconButton::iconColor() const {
  return _color.isValid() ? _color : AppTokens::of(this).text2;
}

QSize RichIconButton::contentSize() const { return QSize(_side, _side); }

void RichIconButton::paintContent(QPainter& p) {
  const QRectF row = contentRect();
  const QRectF icon(row.center().x() - kIcon / 2, row.center().y() - kIcon / 2, kIcon, kIcon);
  p.setRenderHint(QPainter::Antialiasing);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), iconColor(), 1.75);
}

}  // namespace rich
