#include "ui/kit/group.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"

AppGroupStyle AppGroupStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  AppGroupStyle s;
  s.card = t.card;
  s.divider = t.divider;
  BoxShadow ring;
  ring.spreadRadius = 0.5;
  ring.color = t.divider;
  s.shadow = {ring};
  if (t.brightness == Brightness::light) s.shadow += t.shadowSm;
  return s;
}

AppGroup::AppGroup(QList<QWidget*> children, QMargins margin, bool outlined, int indent,
                   QWidget* parent)
    : QWidget(parent), _rows(std::move(children)), _margin(margin), _outlined(outlined),
      _indent(indent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(margin);
  column->setSpacing(0);
  for (QWidget* row : _rows) column->addWidget(row);
  if (_rows.isEmpty()) column->addSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QList<QPointF> AppGroup::hairlines() const {
  QList<QPointF> out;
  for (int i = 1; i < _rows.size(); ++i) {
    out << QPointF(_rows[i]->x() + _indent, _rows[i]->y());
  }
  return out;
}

void AppGroup::paintEvent(QPaintEvent*) {
  const AppGroupStyle st = AppGroupStyle::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(_margin));
  if (!_outlined) paintShadows(p, card, st.radius, st.shadow);
  p.fillPath(roundedRect(card, st.radius), st.card);
  if (_outlined) {
    const qreal half = st.outline / 2;
    p.setPen(QPen(st.divider, st.outline));
    p.drawPath(roundedRect(card.adjusted(half, half, -half, -half), st.radius - half));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  for (const QPointF& at : hairlines()) {
    p.fillRect(QRectF(at.x(), at.y() - st.hairline / 2, card.right() - at.x(), st.hairline),
               st.divider);
  }
}

AppRowStyle AppRowStyle::of(const QWidget* w, bool danger, bool mono) {
  const AppTokens& t = AppTokens::of(w);
  AppRowStyle s;
  s.title = danger ? t.red : t.text;
  s.subtitle = t.text3;
  s.value = t.text3;
  s.tile = danger ? t.redTint : t.fill;
  s.icon = danger ? t.red : t.text2;
  s.chevron = t.text4;
  s.titleText = mono ? styled(AppText::code(), 13, 21 / 14.5, 500)
                     : styled(AppText::body(), 14, 19.0 / 14, 500);
  TextStyle caption = AppText::caption();
  caption.size = 12.5;
  caption.height = 1.36;
  s.subtitleText = caption;
  TextStyle value = AppText::body();
  value.size = 13.5;
  value.height = 1.3;
  s.valueText = value;
  for (TextStyle* text : {&s.titleText, &s.subtitleText, &s.valueText}) *text = AppTextScale::at(w, *text);
  return s;
}

AppRow::AppRow(Options options, QWidget* parent) : Pressable(parent), _o(std::move(options)) {
  for (QWidget* w : {_o.leading, _o.trailing, _o.below}) {
    if (w) w->setParent(this);
  }
  if (_o.switchValue) {
    _switch = new AppSwitch(*_o.switchValue, _o.onSwitch, this);
    _switch->setSemanticLabel(_o.title);  // read by the row's title, as the row is
  }
  setButton(true);
  setRadius(0);
  setSemanticLabel(_o.title);
  setToggled(_o.switchValue);
  if (_o.onTap) {
    setOnTap(_o.onTap);
  } else if (_o.switchValue && _o.onSwitch) {
    auto onSwitch = _o.onSwitch;
    const bool next = !*_o.switchValue;
    setOnTap([onSwitch, next] { onSwitch(next); });
    // The row flips its switch: a reader meets one check box, not a button and a switch
    // of one name.
    setButton(false);
    _switch->setReadByParent(true);
  }
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

AppRow::Parts AppRow::_layout(int width) const {
  const AppRowStyle st = AppRowStyle::of(this, _o.danger, _o.mono);
  Parts parts;
  qreal left = st.sidePadding;
  qreal right = width - st.sidePadding;
  if (_o.leading) {
    const QSize s = _o.leading->sizeHint();
    parts.lead = QRectF(left, 0, s.width(), s.height());
    left += s.width() + st.leadGap;
  } else if (!_o.icon.isEmpty()) {
    parts.lead = QRectF(left, 0, st.tileSide, st.tileSide);
    left += st.tileSide + st.leadGap;
  }
  if (_o.chevron) {
    parts.chevron = QRectF(right - st.chevronSize, 0, st.chevronSize, st.chevronSize);
    right -= st.chevronSize + st.chevronGap;
  }
  if (_switch) {
    parts.sw = QRectF(right - _switch->width(), 0, _switch->width(), _switch->height());
    right -= _switch->width() + st.switchGap;
  }
  if (_o.trailing) {
    const QSize s = _o.trailing->sizeHint();
    parts.trailing = QRectF(right - s.width(), 0, s.width(), s.height());
    right -= s.width() + st.trailingGap;
  }
  if (_o.value) {
    const qreal cap = _o.valueShare > 0 ? _o.valueShare * window()->width() : st.valueMax - st.valueGap;
    const qreal w = std::min<qreal>(cap, textWidth(*_o.value, st.valueText));
    parts.value = QRectF(right - w, 0, w, lineHeightOf(st.valueText));
    right -= w + st.valueGap;
  }
  const qreal textWidth = std::max<qreal>(1, right - left);
  const LaidText title = layText(_o.title, st.titleText, textWidth, _o.maxLines);
  qreal h = title.size.height();
  parts.title = QRectF(left, 0, textWidth, h);
  if (_o.subtitle) {
    const LaidText sub = layText(*_o.subtitle, st.subtitleText, textWidth, _o.maxLines);
    parts.subtitle = QRectF(left, h + st.subtitleGap, textWidth, sub.size.height());
    h = parts.subtitle.bottom();
  }
  if (_o.below) {
    const int bh = _o.below->hasHeightForWidth() ? _o.below->heightForWidth(int(textWidth))
                                                 : _o.below->sizeHint().height();
    parts.below = QRectF(left, h + st.belowGap, textWidth, bh);
    h = parts.below.bottom();
  }
  parts.text = QRectF(left, 0, textWidth, h);
  qreal inner = h;
  for (const QRectF& r : {parts.lead, parts.value, parts.trailing, parts.sw, parts.chevron}) {
    inner = std::max(inner, r.height());
  }
  const int min = _o.subtitle || _o.below ? st.tallHeight : st.minHeight;
  parts.height = std::max<qreal>(min, inner + 2 * st.verticalPadding);
  // Every part is centred on the row's line.
  const qreal mid = parts.height / 2;
  auto centre = [mid](QRectF& r) { r.moveTop(mid - r.height() / 2); };
  const qreal textTop = mid - h / 2;
  parts.title.translate(0, textTop);
  parts.subtitle.translate(0, textTop);
  parts.below.translate(0, textTop);
  for (QRectF* r : {&parts.lead, &parts.value, &parts.trailing, &parts.sw, &parts.chevron}) {
    centre(*r);
  }
  return parts;
}

int AppRow::heightForWidth(int width) const { return int(std::ceil(_layout(width).height)); }

QSize AppRow::sizeHint() const {
  const int w = std::max(width(), 320);
  return QSize(w, heightForWidth(w));
}

QSize AppRow::minimumSizeHint() const { return QSize(320, sizeHint().height()); }

void AppRow::resizeEvent(QResizeEvent* event) {
  // The size hint follows the width: a group that caps its height at its rows' hints hears of it.
  if (event->oldSize().width() != width()) updateGeometry();
  const Parts parts = _layout(width());
  if (_o.leading) _o.leading->setGeometry(parts.lead.toRect());
  if (_o.trailing) _o.trailing->setGeometry(parts.trailing.toRect());
  if (_o.below) _o.below->setGeometry(parts.below.toRect());
  if (_switch) _switch->move(parts.sw.topLeft().toPoint());
}

void AppRow::paintContent(QPainter& p) {
  const AppRowStyle st = AppRowStyle::of(this, _o.danger, _o.mono);
  const Parts parts = _layout(width());
  if (!_o.leading && !_o.icon.isEmpty()) {
    p.fillPath(roundedRect(parts.lead, st.tileRadius), st.tile);
    const QPointF c = parts.lead.center();
    LucideIcon::paint(p, QRectF(c.x() - st.iconSize / 2, c.y() - st.iconSize / 2, st.iconSize,
                                st.iconSize),
                      LucideIcon::pathOf(_o.icon), st.icon, st.iconStroke);
  }
  drawText(p, layText(_o.title, st.titleText, parts.title.width(), _o.maxLines), parts.title,
           Qt::AlignLeft, st.title);
  if (_o.subtitle) {
    drawText(p, layText(*_o.subtitle, st.subtitleText, parts.subtitle.width(), _o.maxLines),
             parts.subtitle, Qt::AlignLeft, st.subtitle);
  }
  if (_o.value) drawLine(p, *_o.value, st.valueText, parts.value, Qt::AlignRight, st.value);
  if (_o.chevron) {
    LucideIcon::paint(p, parts.chevron, LucideIcon::pathOf("chevron-right"), st.chevron,
                      st.iconStroke);
  }
}

namespace {

QWidget* padded(KitLabel* label, QMargins margins, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(margins);
  layout->addWidget(label);
  return box;
}

}  // namespace

QWidget* appSectionTitle(const QString& title, QWidget* parent) {
  auto* label = new KitLabel(title, AppText::group(), AppTokens::of(parent).text3, 1);
  return padded(label, QMargins(20, 20, 20, 8), parent);
}

QWidget* appGroupFooter(const QString& text, QWidget* parent) {
  auto* label = new KitLabel(text, AppText::caption(), AppTokens::of(parent).text3);
  return padded(label, QMargins(20, 8, 20, 0), parent);
}
