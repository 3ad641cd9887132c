#include "ui/theme/app_style.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariant>

#include <algorithm>

#include "ui/theme/app_theme.h"

namespace {

constexpr char kButtonKind[] = "velmoraButtonKind";
constexpr char kFieldError[] = "velmoraFieldError";

// Sizes of the stock components that the theme leaves to the style.
struct StyleMetrics {
  int buttonPadding = 24;      // horizontal, filled, elevated and outlined buttons
  int textButtonPadding = 12;  // horizontal, text buttons
  int buttonTextMargin = 6;    // vertical, around the label
  int scrollBarMargin = 2;     // around the thumb
  int scrollBarMinThumb = 24;
  int indicator = 18;  // checkbox and radio box
  int sliderHandle = 20;
  int sliderTrack = 4;
  int sliderThickness = 32;
  int menuMargin = 6;
  int menuItemMinHeight = 30;
  qreal menuItemRadius = 8;
  int tooltipPadding = 6;
  int smallIcon = 18;
  int toolBarIcon = 22;
};

const StyleMetrics& metrics() {
  static const StyleMetrics m;
  return m;
}

QColor withOpacity(QColor c, qreal opacity) {
  c.setAlphaF(float(c.alphaF() * opacity));
  return c;
}

void fillRounded(QPainter* p, const QRectF& r, qreal radius, const QColor& c) {
  if (!c.isValid() || c.alpha() == 0) return;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p->fillPath(path, c);
}

void strokeRounded(QPainter* p, const QRectF& r, qreal radius, const QColor& c, qreal width) {
  if (!c.isValid() || width <= 0) return;
  const qreal h = width / 2;
  QPainterPath path;
  path.addRoundedRect(r.adjusted(h, h, -h, -h), std::max<qreal>(0, radius - h),
                      std::max<qreal>(0, radius - h));
  p->strokePath(path, QPen(c, width));
}

const ButtonThemeData& buttonTheme(const AppTheme& th, AppStyle::ButtonKind kind) {
  switch (kind) {
    case AppStyle::ButtonKind::filled:
      return th.filledButton;
    case AppStyle::ButtonKind::outlined:
      return th.outlinedButton;
    case AppStyle::ButtonKind::text:
      return th.textButton;
    case AppStyle::ButtonKind::elevated:
      break;
  }
  return th.elevatedButton;
}

int horizontalPadding(AppStyle::ButtonKind kind) {
  return kind == AppStyle::ButtonKind::text ? metrics().textButtonPadding : metrics().buttonPadding;
}

bool enabled(const QStyleOption* o) { return o->state & QStyle::State_Enabled; }

// Hover and press overlays of buttons: their foreground at a low opacity.
QColor stateOverlay(const QStyleOption* o, const QColor& foreground) {
  if (!enabled(o)) return {};
  if (o->state & (QStyle::State_Sunken | QStyle::State_On)) return withOpacity(foreground, 0.10);
  if (o->state & QStyle::State_MouseOver) return withOpacity(foreground, 0.08);
  if ((o->state & QStyle::State_HasFocus) && (o->state & QStyle::State_KeyboardFocusChange)) {
    return withOpacity(foreground, 0.10);
  }
  return {};
}

QRectF indicatorBox(const QRect& r) {
  const int side = std::min({r.width(), r.height(), metrics().indicator});
  QRectF box(0, 0, side, side);
  box.moveCenter(QRectF(r).center());
  return box;
}

}  // namespace

const AppTheme& themeForStyle(const QWidget* widget, const QStyleOption* option) {
  if (const AppTheme* th = AppTheme::of(widget)) return *th;
  return kavriTheme(brightnessOf(option ? option->palette : QGuiApplication::palette()));
}

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AppStyle::setButtonKind(QPushButton* button, ButtonKind kind) {
  button->setProperty(kButtonKind, int(kind));
  button->update();
}

AppStyle::ButtonKind AppStyle::buttonKind(const QWidget* button, const QStyleOption* option) {
  if (button) {
    const QVariant v = button->property(kButtonKind);
    if (v.isValid()) return ButtonKind(v.toInt());
  }
  if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option)) {
    if (b->features & QStyleOptionButton::DefaultButton) return ButtonKind::filled;
    if (b->features & QStyleOptionButton::Flat) return ButtonKind::text;
  }
  return ButtonKind::elevated;
}

void AppStyle::setFieldError(QWidget* field, bool error) {
  field->setProperty(kFieldError, error);
  field->update();
}

bool AppStyle::fieldError(const QWidget* field) {
  return field && field->property(kFieldError).toBool();
}

void AppStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  AppTheme::polishSurface(widget);
  // Rounded popups need a see-through window around their corners.
  if (qobject_cast<QMenu*>(widget) || widget->inherits("QTipLabel")) {
    widget->setAttribute(Qt::WA_TranslucentBackground);
  }
  if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
    view->viewport()->setAttribute(Qt::WA_Hover);
  }
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
  const StyleMetrics& m = metrics();
  switch (metric) {
    case PM_ScrollBarExtent:
      return int(themeForStyle(widget, option).scrollbar.thickness) + 2 * m.scrollBarMargin;
    case PM_ScrollBarSliderMin:
      return m.scrollBarMinThumb;
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
    case PM_ListViewIconSize:
    case PM_TabBarIconSize:
      return int(themeForStyle(widget, option).icons.size);
    case PM_ToolBarIconSize:
      return int(themeForStyle(widget, option).appBar.iconSize);
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      return m.indicator;
    case PM_SliderLength:
    case PM_SliderControlThickness:
      return m.sliderHandle;
    case PM_SliderThickness:
      return m.sliderThickness;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
      return 0;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
      return m.menuMargin;
    case PM_MenuPanelWidth:
      return 0;
    case PM_ToolTipLabelFrameWidth:
      return m.tooltipPadding;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* data) const {
  switch (hint) {
    case SH_ToolTip_WakeUpDelay:
      return int(themeForStyle(widget, option).tooltip.waitDuration.count());
    case SH_DialogButtonBox_ButtonsHaveIcons:
    case SH_EtchDisabledText:
    case SH_DitherDisabledText:
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, data);
  }
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
  switch (type) {
    case CT_PushButton: {
      const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option);
      if (!b) break;
      const ButtonKind kind = buttonKind(widget, option);
      const QSizeF min = buttonTheme(themeForStyle(widget, option), kind).minimumSize;
      const int w = size.width() + 2 * horizontalPadding(kind);
      const int h = size.height() + 2 * metrics().buttonTextMargin;
      return {std::max(w, int(min.width())), std::max(h, int(min.height()))};
    }
    case CT_LineEdit: {
      const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (!f || f->lineWidth <= 0) break;
      // QLineEdit's own margins are 2 across and 1 down; the theme's inset replaces them.
      const QMarginsF pad = themeForStyle(widget, option).input.contentPadding;
      return size + QSize(int(pad.left() + pad.right()) - 4, int(pad.top() + pad.bottom()) - 2);
    }
    case CT_MenuItem: {
      QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
      const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      if (mi && mi->menuItemType != QStyleOptionMenuItem::Separator) {
        s.setHeight(std::max(s.height(), metrics().menuItemMinHeight));
      }
      return s;
    }
    default:
      break;
  }
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect AppStyle::subElementRect(SubElement element, const QStyleOption* option,
                               const QWidget* widget) const {
  if (element == SE_LineEditContents) {
    const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (f && f->lineWidth > 0) {
      const QMarginsF pad = themeForStyle(widget, option).input.contentPadding;
      const QRect r = f->rect.adjusted(int(pad.left()) - 2, 0, -int(pad.right()) + 2, 0);
      return visualRect(option->direction, option->rect, r);
    }
  }
  return QProxyStyle::subElementRect(element, option, widget);
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl sub, const QWidget* widget) const {
  const auto* s = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control == CC_ScrollBar && s) {
    // Thumb and pages only: no arrow buttons.
    const QRect r = s->rect;
    const bool horizontal = s->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    const qint64 range = qint64(s->maximum) - s->minimum;
    int thumb = length;
    if (range > 0) {
      const qint64 page = std::max(s->pageStep, 0);
      thumb = int(qint64(length) * page / (range + page));
      thumb = std::clamp(thumb, std::min(length, metrics().scrollBarMinThumb), length);
    }
    const int pos = sliderPositionFromValue(s->minimum, s->maximum, s->sliderPosition,
                                            length - thumb, s->upsideDown);
    auto span = [&](int from, int len) {
      return horizontal ? QRect(r.x() + from, r.y(), len, r.height())
                        : QRect(r.x(), r.y() + from, r.width(), len);
    };
    QRect out;
    switch (sub) {
      case SC_ScrollBarGroove:
        out = r;
        break;
      case SC_ScrollBarSlider:
        out = span(pos, thumb);
        break;
      case SC_ScrollBarSubPage:
        out = span(0, pos);
        break;
      case SC_ScrollBarAddPage:
        out = span(pos + thumb, length - pos - thumb);
        break;
      default:
        return {};
    }
    return visualRect(s->direction, r, out);
  }
  if (control == CC_Slider && s) {
    const QRect r = s->rect;
    const int handle = metrics().sliderHandle;
    const bool horizontal = s->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    const int pos = sliderPositionFromValue(s->minimum, s->maximum, s->sliderPosition,
                                            length - handle, s->upsideDown);
    switch (sub) {
      case SC_SliderGroove:
        return r;
      case SC_SliderHandle: {
        const QRect h = horizontal
                            ? QRect(r.x() + pos, r.center().y() - handle / 2 + 1, handle, handle)
                            : QRect(r.center().x() - handle / 2 + 1, r.y() + pos, handle, handle);
        return visualRect(s->direction, r, h);
      }
      default:
        break;
    }
  }
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const {
  const AppTheme& th = themeForStyle(widget, option);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  switch (element) {
    case PE_FrameFocusRect:
      // Focus shows as an overlay or a field border, never as a dotted frame.
      break;
    case PE_PanelLineEdit: {
      const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (f && f->lineWidth > 0) drawPrimitive(PE_FrameLineEdit, option, painter, widget);
      break;
    }
    case PE_FrameLineEdit: {
      FieldBorder b = th.input.border(option->state & State_HasFocus, fieldError(widget));
      if (!enabled(option)) b = {th.dividerColor, 1, b.radius};
      strokeRounded(painter, option->rect, b.radius, b.color, b.width);
      break;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck: {
      const CheckboxThemeData& c = th.checkbox;
      const QRectF box = indicatorBox(option->rect);
      const bool on = option->state & (State_On | State_NoChange);
      if (on) {
        fillRounded(painter, box, c.radius, enabled(option) ? c.fillOn : c.side);
        QPen pen(c.check, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        const qreal s = box.width();
        const QPointF o = box.topLeft();
        if (option->state & State_NoChange) {
          painter->drawLine(o + QPointF(0.28 * s, 0.5 * s), o + QPointF(0.72 * s, 0.5 * s));
        } else {
          const QPointF tick[] = {o + QPointF(0.27 * s, 0.52 * s), o + QPointF(0.43 * s, 0.68 * s),
                                  o + QPointF(0.74 * s, 0.35 * s)};
          painter->drawPolyline(tick, 3);
        }
      } else {
        fillRounded(painter, box, c.radius, c.fillOff);
        strokeRounded(painter, box, c.radius, enabled(option) ? c.side : th.dividerColor,
                      c.sideWidth);
      }
      break;
    }
    case PE_IndicatorRadioButton: {
      const QRectF box = indicatorBox(option->rect);
      const bool on = option->state & State_On;
      QColor color = on ? th.radio.selected : th.radio.unselected;
      if (!enabled(option)) color = th.dividerColor;
      painter->setPen(QPen(color, 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawEllipse(box.adjusted(1, 1, -1, -1));
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        const qreal r = box.width() * 0.22;
        painter->drawEllipse(box.center(), r, r);
      }
      break;
    }
    case PE_PanelTipLabel:
      fillRounded(painter, option->rect, th.tooltip.radius, th.tooltip.background);
      break;
    case PE_PanelMenu: {
      const MenuThemeData& m = th.popupMenu;
      fillRounded(painter, option->rect, m.radius, m.background);
      strokeRounded(painter, option->rect, m.radius, m.edgeColor, m.edgeWidth);
      break;
    }
    case PE_FrameMenu:
      break;
    case PE_PanelItemViewItem: {
      const auto* vi = qstyleoption_cast<const QStyleOptionViewItem*>(option);
      if (vi && vi->backgroundBrush.style() != Qt::NoBrush) {
        painter->fillRect(option->rect, vi->backgroundBrush);
      }
      QColor c;
      if (option->state & State_Selected) {
        c = th.listTile.selectedTileColor;
      } else if ((option->state & State_MouseOver) && enabled(option)) {
        c = th.hoverColor;
      }
      const bool alone = !vi || vi->viewItemPosition == QStyleOptionViewItem::OnlyOne ||
                         vi->viewItemPosition == QStyleOptionViewItem::Invalid;
      fillRounded(painter, option->rect, alone ? th.listTile.radius : 0, c);
      break;
    }
    case PE_PanelButtonTool: {
      QColor c;
      if (option->state & (State_Sunken | State_On)) {
        c = th.iconButton.highlight;
      } else if ((option->state & State_MouseOver) && enabled(option)) {
        c = th.iconButton.hover;
      }
      const QRectF r = option->rect;
      fillRounded(painter, r, std::min(r.width(), r.height()) / 2, c);
      break;
    }
    default:
      painter->restore();
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
  }
  painter->restore();
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
  const AppTheme& th = themeForStyle(widget, option);
  switch (element) {
    case CE_PushButton:
      drawPushButton(option, painter, widget);
      return;
    case CE_MenuItem: {
      const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      if (!mi) break;
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
        const qreal y = QRectF(mi->rect).center().y();
        painter->setPen(QPen(th.dividerColor, 1));
        painter->drawLine(QPointF(mi->rect.left() + 8, y), QPointF(mi->rect.right() - 8, y));
        painter->restore();
        return;
      }
      QStyleOptionMenuItem item = *mi;
      if ((mi->state & State_Selected) && enabled(mi)) {
        fillRounded(painter, mi->rect, metrics().menuItemRadius, th.hoverColor);
        item.state &= ~State_Selected;
      }
      painter->restore();
      QProxyStyle::drawControl(element, &item, painter, widget);
      return;
    }
    case CE_MenuEmptyArea:
      return;
    case CE_ShapedFrame: {
      const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (f && (f->frameShape == QFrame::HLine || f->frameShape == QFrame::VLine)) {
        const QRectF r = f->rect;
        const qreal t = th.divider.thickness;
        const QRectF line = f->frameShape == QFrame::HLine
                                ? QRectF(r.left(), r.center().y() - t / 2, r.width(), t)
                                : QRectF(r.center().x() - t / 2, r.top(), t, r.height());
        painter->fillRect(line, th.divider.color);
        return;
      }
      break;
    }
    case CE_ScrollBarAddLine:
    case CE_ScrollBarSubLine:
    case CE_ScrollBarAddPage:
    case CE_ScrollBarSubPage:
    case CE_ScrollBarFirst:
    case CE_ScrollBarLast:
      return;
    case CE_ProgressBarGroove: {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      const QRectF r = option->rect;
      fillRounded(painter, r, std::min(r.width(), r.height()) / 2, th.progress.linearTrack);
      painter->restore();
      return;
    }
    case CE_ProgressBarContents: {
      const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
      if (!pb) break;
      if (pb->minimum == 0 && pb->maximum == 0) {
        QStyleOptionProgressBar busy = *pb;
        busy.palette.setColor(QPalette::Highlight, th.progress.color);
        QProxyStyle::drawControl(element, &busy, painter, widget);
        return;
      }
      const qint64 range = qint64(pb->maximum) - pb->minimum;
      const qreal fraction =
          range > 0 ? std::clamp(qreal(qint64(pb->progress) - pb->minimum) / range, 0.0, 1.0) : 0;
      QRectF r = pb->rect;
      const bool vertical = !(pb->state & State_Horizontal);
      if (vertical) {
        r.setTop(r.bottom() - r.height() * fraction);
      } else if ((pb->direction == Qt::RightToLeft) != pb->invertedAppearance) {
        r.setLeft(r.right() - r.width() * fraction);
      } else {
        r.setWidth(r.width() * fraction);
      }
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      const QRectF full = pb->rect;
      fillRounded(painter, r, std::min(full.width(), full.height()) / 2, th.progress.color);
      painter->restore();
      return;
    }
    case CE_ProgressBarLabel: {
      const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
      if (!pb) break;
      QStyleOptionProgressBar label = *pb;
      label.palette.setColor(QPalette::HighlightedText, onColor(th.progress.color));
      QProxyStyle::drawControl(element, &label, painter, widget);
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
  switch (control) {
    case CC_ScrollBar:
      drawScrollBar(option, painter, widget);
      return;
    case CC_Slider:
      drawSlider(option, painter, widget);
      return;
    default:
      QProxyStyle::drawComplexControl(control, option, painter, widget);
  }
}

void AppStyle::drawPushButton(const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (!b) return;
  const AppTheme& th = themeForStyle(widget, option);
  const ButtonThemeData& bt = buttonTheme(th, buttonKind(widget, option));
  const bool on = enabled(option);
  const QColor background =
      on || !bt.disabledBackground.isValid() ? bt.background : bt.disabledBackground;
  const QColor foreground = on ? bt.foreground : bt.disabledForeground;

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF r = option->rect;
  const qreal radius = bt.stadium ? r.height() / 2 : 8;
  fillRounded(painter, r, radius, background);
  fillRounded(painter, r, radius, stateOverlay(option, foreground));
  strokeRounded(painter, r, radius, bt.side, 1);
  painter->restore();

  QStyleOptionButton label = *b;
  label.palette.setColor(QPalette::ButtonText, foreground);
  label.rect = subElementRect(SE_PushButtonContents, &label, widget);
  QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
}

void AppStyle::drawScrollBar(const QStyleOptionComplex* option, QPainter* painter,
                             const QWidget* widget) const {
  const auto* s = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (!s || s->maximum <= s->minimum) return;
  const ScrollbarThemeData& sb = themeForStyle(widget, option).scrollbar;
  const int m = metrics().scrollBarMargin;
  const QRectF thumb =
      QRectF(subControlRect(CC_ScrollBar, s, SC_ScrollBarSlider, widget)).adjusted(m, m, -m, -m);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, thumb, sb.radius, sb.thumb);
  painter->restore();
}

void AppStyle::drawSlider(const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const {
  const auto* s = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (!s) return;
  const AppTheme& th = themeForStyle(widget, option);
  const SliderThemeData& sl = th.slider;
  const bool on = enabled(option);
  const QRectF handle = subControlRect(CC_Slider, s, SC_SliderHandle, widget);
  const QRectF r = s->rect;
  const qreal track = metrics().sliderTrack;
  const bool horizontal = s->orientation == Qt::Horizontal;
  const qreal inset = handle.width() / 2;
  const QRectF groove =
      horizontal
          ? QRectF(r.left() + inset, handle.center().y() - track / 2, r.width() - 2 * inset, track)
          : QRectF(handle.center().x() - track / 2, r.top() + inset, track, r.height() - 2 * inset);
  // The active part runs from the minimum end to the handle.
  QRectF active = groove;
  const bool minAtStart =
      horizontal ? (s->upsideDown == (s->direction == Qt::RightToLeft)) : !s->upsideDown;
  if (horizontal) {
    if (minAtStart)
      active.setRight(handle.center().x());
    else
      active.setLeft(handle.center().x());
  } else {
    if (minAtStart)
      active.setBottom(handle.center().y());
    else
      active.setTop(handle.center().y());
  }
  const QColor disabled = th.dividerColor;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, groove, track / 2, on ? sl.inactiveTrack : disabled);
  fillRounded(painter, active, track / 2, on ? sl.activeTrack : th.hintColor);
  const bool hot = on && ((s->state & State_Sunken) || ((s->state & State_MouseOver) &&
                                                        (s->activeSubControls & SC_SliderHandle)));
  painter->setPen(Qt::NoPen);
  if (hot) {
    painter->setBrush(sl.overlay);
    painter->drawEllipse(handle.center(), handle.width() * 0.8, handle.height() * 0.8);
  }
  painter->setBrush(on ? sl.thumb : th.hintColor);
  painter->drawEllipse(handle.adjusted(1, 1, -1, -1));
  painter->restore();
}
