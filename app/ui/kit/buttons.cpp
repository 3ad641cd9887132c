#include "ui/kit/buttons.h"

#include <QPainter>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"

void paintSpinner(QPainter& p, const QRectF& box, qreal phase, const QColor& color,
                  qreal stroke) {
  // The arc turns once per period and breathes between a short and a long sweep.
  const qreal half = stroke / 2;
  const QRectF r = box.adjusted(half, half, -half, -half);
  const qreal sweep = 60 + 200 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
  p.save();
  p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(r, int((90 - phase * 360) * 16), int(-sweep * 16));
  p.restore();
}

AppButtonStyle AppButtonStyle::of(const QWidget* w, AppButtonKind kind, AppButtonSize size) {
  const AppTokens& t = AppTokens::of(w);
  AppButtonStyle s;
  switch (kind) {
    case AppButtonKind::primary:
      s.background = t.ink;
      s.foreground = t.onInk;
      break;
    case AppButtonKind::secondary:
      s.background = t.card;
      s.foreground = t.text;
      s.border = t.border;
      break;
    case AppButtonKind::tonal:
      s.background = t.fill;
      s.foreground = t.text;
      break;
    case AppButtonKind::text:
      s.foreground = t.text;
      break;
    case AppButtonKind::link:
      s.foreground = t.accentText;
      break;
    case AppButtonKind::danger:
      s.background = t.card;
      s.foreground = t.red;
      s.border = t.border;
      break;
    case AppButtonKind::dangerFill:
      s.background = t.red;
      s.foreground = t.brightness == Brightness::dark ? t.bg : QColor(Qt::white);
      break;
  }
  s.inactiveForeground = t.text4;
  const bool clear = kind == AppButtonKind::text || kind == AppButtonKind::link;
  s.disabledBackground = clear ? QColor() : t.fill;
  double labelSize = 14;
  switch (size) {
    case AppButtonSize::lg:
      break;
    case AppButtonSize::md:
      s.height = 32;
      labelSize = 13.5;
      s.sidePadding = 14;
      break;
    case AppButtonSize::sm:
      s.height = 28;
      labelSize = 13;
      s.sidePadding = 10;
      s.iconSize = 16;
      s.radius = 8;
      break;
  }
  TextStyle label = AppText::label();
  label.size = labelSize;
  label.height = 1.2;
  label.letterSpacing = -0.005 * labelSize;
  s.label = AppTextScale::at(w, AppText::weight(label, 600));
  return s;
}

namespace {

QVariant colorOrClear(const QColor& c) {
  return QVariant(c.isValid() ? c : QColor(Qt::transparent));
}

}  // namespace

AppButton::AppButton(const QString& label, std::function<void()> onPressed, AppButtonKind kind,
                     AppButtonSize size, QWidget* parent)
    : Pressable(parent),
      _label(label),
      _onPressed(std::move(onPressed)),
      _kind(kind),
      _size(size),
      _bg(this),
      _fg(this),
      _border(this) {
  setButton(true);
  _spin.setStartValue(0.0);
  _spin.setEndValue(1.0);
  _spin.setLoopCount(-1);
  connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
  _rebuild();
}

void AppButton::setLabel(const QString& label) {
  _label = label;
  _rebuild();
}
void AppButton::setReadWith(const QString& object) {
  _readWith = object;
  _rebuild();
}
void AppButton::setOnPressed(std::function<void()> onPressed) {
  _onPressed = std::move(onPressed);
  _rebuild();
}
void AppButton::setKind(AppButtonKind kind) {
  _kind = kind;
  _rebuild();
}
void AppButton::setSize(AppButtonSize size) {
  _size = size;
  _rebuild();
}
void AppButton::setIcon(const QString& icon) {
  _icon = icon;
  _rebuild();
}
void AppButton::setBusy(bool busy) {
  _busy = busy;
  _rebuild();
}
void AppButton::setExpand(bool expand) {
  _expand = expand;
  _rebuild();
}

void AppButton::_rebuild() {
  const AppButtonStyle st = AppButtonStyle::of(this, _kind, _size);
  const bool active = isActive();
  QColor bg = st.background;
  if (!_onPressed && !_busy) bg = st.disabledBackground;
  const auto d = AppMotion::d(this, st.duration);
  const QEasingCurve curve = curves::easeOutQuint();
  _bg.to(colorOrClear(bg), d, curve);
  _fg.to(QVariant(active ? st.foreground : st.inactiveForeground), d, curve);
  _border.to(colorOrClear(active ? st.border : QColor()), d, curve);
  setSemanticLabel(_readWith.isEmpty() ? _label : _label + QStringLiteral(": ") + _readWith);
  setRadius(st.radius);
  setSizePolicy(_expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (active) {
    auto onPressed = _onPressed;
    setOnTap([onPressed] { onPressed(); });
  } else {
    setOnTap({});
  }
  _spin.setDuration(int(st.spinPeriod.count()));
  if (_busy && _spin.state() != QAbstractAnimation::Running) _spin.start();
  if (!_busy) _spin.stop();
  updateGeometry();
  update();
}

QSize AppButton::contentSize() const {
  const AppButtonStyle st = AppButtonStyle::of(this, _kind, _size);
  const bool lead = _busy || !_icon.isEmpty();
  const qreal w = 2 * st.sidePadding + (lead ? st.iconSize + st.gap : 0) +
                  std::ceil(textWidth(_label, st.label));
  const qreal h = 2 * st.verticalPadding + lineHeightOf(st.label);
  return QSize(std::max(int(std::ceil(w)), st.minWidth), std::max(int(std::ceil(h)), st.height));
}

void AppButton::paintContent(QPainter& p) {
  const AppButtonStyle st = AppButtonStyle::of(this, _kind, _size);
  const QRectF box = contentRect();
  const QPainterPath shape = roundedRect(box, st.radius);
  p.fillPath(shape, _bg.color());
  const QColor border = _border.color();
  if (border.alpha() > 0) {
    const qreal half = st.borderWidth / 2;
    p.setPen(QPen(border, st.borderWidth));
    p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), st.radius - half));
  }
  const QRectF inner = box.adjusted(st.sidePadding, st.verticalPadding, -st.sidePadding,
                                    -st.verticalPadding);
  const bool lead = _busy || !_icon.isEmpty();
  const qreal leadWidth = lead ? st.iconSize + st.gap : 0;
  // The measured advance can fall a pixel short of what the line breaker needs.
  const LaidText text = layText(_label, st.label, inner.width() - leadWidth + 2, 2);
  const qreal rowWidth = leadWidth + text.size.width();
  const qreal x = inner.left() + (inner.width() - rowWidth) / 2;
  const QColor fg = _fg.color();
  if (lead) {
    const QRectF icon(x, box.center().y() - st.iconSize / 2, st.iconSize, st.iconSize);
    if (_busy) {
      const AppButtonStyle kindStyle = st;
      paintSpinner(p, icon, _spin.currentValue().toReal(), kindStyle.foreground,
                   st.spinnerStroke);
    } else {
      LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), fg, st.iconStroke);
    }
  }
  const QRectF label(x + leadWidth, box.center().y() - text.size.height() / 2,
                     text.size.width(), text.size.height());
  drawText(p, text, label, Qt::AlignHCenter, fg);
}

AppIconButtonStyle AppIconButtonStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  AppIconButtonStyle s;
  s.fill = t.fill;
  s.color = t.text2;
  s.disabled = t.text4;
  return s;
}

AppIconButton::AppIconButton(const QString& icon, std::function<void()> onPressed,
                             const QString& tooltip, QWidget* parent)
    : Pressable(parent), _icon(icon) {
  setButton(true);
  setRadius(999);
  setTooltip(tooltip);
  setOnPressed(std::move(onPressed));
  _resize();
}

void AppIconButton::setIcon(const QString& icon) {
  _icon = icon;
  update();
}
void AppIconButton::setOnPressed(std::function<void()> onPressed) {
  setOnTap(std::move(onPressed));
  update();
}
void AppIconButton::setTooltip(const QString& tooltip) {
  setToolTip(tooltip);
  setSemanticLabel(tooltip);
}
void AppIconButton::setSquareSize(int size) {
  _side = size;
  _resize();
}
void AppIconButton::setColor(const QColor& color) {
  _color = color;
  update();
}
void AppIconButton::setFilled(bool filled) {
  _filled = filled;
  update();
}
void AppIconButton::setTapSize(int width, int height) {
  _tapWidth = width;
  _tapHeight = height;
  _resize();
}

void AppIconButton::_resize() {
  setMinSize(QSize(_tapWidth, std::max(_tapHeight, _side)));
  setFixedSize(sizeHint());
}

QColor AppIconButton::iconColor() const {
  const AppIconButtonStyle st = AppIconButtonStyle::of(this);
  if (!active()) return st.disabled;
  return _color.isValid() ? _color : st.color;
}

QSize AppIconButton::contentSize() const { return QSize(_side, std::max(_tapHeight, _side)); }

void AppIconButton::paintContent(QPainter& p) {
  const AppIconButtonStyle st = AppIconButtonStyle::of(this);
  const QRectF row = contentRect();
  const QRectF square(row.center().x() - _side / 2.0, row.center().y() - _side / 2.0, _side,
                      _side);
  if (_filled) p.fillPath(roundedRect(square, st.radius), st.fill);
  const QRectF icon(square.center().x() - st.iconSize / 2, square.center().y() - st.iconSize / 2,
                    st.iconSize, st.iconSize);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), iconColor(), st.stroke);
}

SendButtonStyle SendButtonStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  SendButtonStyle s;
  s.running = t.ink;
  s.enabled = t.accent;
  s.disabled = t.fill;
  s.stop = t.onInk;
  s.icon = QColor(Qt::white);
  s.iconDisabled = t.text4;
  return s;
}

SendButton::SendButton(std::function<void()> onPressed, QWidget* parent)
    : Pressable(parent), _onPressed(std::move(onPressed)), _fill(this) {
  setButton(true);
  setRadius(999);
  const SendButtonStyle st = SendButtonStyle::of(this);
  setMinSize(st.tap);
  setFixedSize(sizeHint());
  _rebuild();
}

void SendButton::setOnPressed(std::function<void()> onPressed) {
  _onPressed = std::move(onPressed);
  _rebuild();
}
void SendButton::setRunning(bool running) {
  _running = running;
  _rebuild();
}
void SendButton::setIcon(const QString& icon) {
  _icon = icon;
  update();
}
void SendButton::setTooltip(const QString& tooltip) {
  _tooltip = tooltip;
  _rebuild();
}

void SendButton::_rebuild() {
  const SendButtonStyle st = SendButtonStyle::of(this);
  const QColor fill = _running ? st.running : _onPressed ? st.enabled : st.disabled;
  _fill.to(QVariant(fill), AppMotion::d(this, st.duration), curves::easeOutQuint());
  setSemanticLabel(!_tooltip.isEmpty() ? _tooltip
                   : _running          ? QStringLiteral("Остановить")
                                       : QStringLiteral("Отправить"));
  setOnTap(_onPressed);
  update();
}

QSize SendButton::contentSize() const { return SendButtonStyle::of(this).square; }

void SendButton::paintContent(QPainter& p) {
  const SendButtonStyle st = SendButtonStyle::of(this);
  const QRectF square = contentRect();
  p.fillPath(roundedRect(square, st.radius), _fill.color());
  const QPointF c = square.center();
  if (_running) {
    const QRectF stop(c.x() - st.stopSide / 2, c.y() - st.stopSide / 2, st.stopSide,
                      st.stopSide);
    p.fillPath(roundedRect(stop, st.stopRadius), st.stop);
    return;
  }
  const QRectF icon(c.x() - st.iconSize / 2, c.y() - st.iconSize / 2, st.iconSize, st.iconSize);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), _onPressed ? st.icon : st.iconDisabled,
                    st.stroke);
}
