#include "ui/kit/controls.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"

AppToggle::AppToggle(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : Pressable(parent), _value(value), _onChanged(std::move(onChanged)) {}

void AppToggle::setValue(bool value) {
  _value = value;
  _rebuild();
}

void AppToggle::setOnChanged(std::function<void(bool)> onChanged) {
  _onChanged = std::move(onChanged);
  _rebuild();
}

KitSemantics AppToggle::semantics() const {
  KitSemantics s = Pressable::semantics();
  if (_readByParent) s.hidden = true;
  return s;
}

void AppToggle::setReadByParent(bool read) {
  _readByParent = read;
  _wireTap();
}

void AppToggle::_wireTap() {
  setToggled(_value);
  if (_onChanged) {
    auto onChanged = _onChanged;
    const bool next = !_value;
    setOnTap([onChanged, next] { onChanged(next); });
  } else {
    setOnTap({});
  }
  // The row takes the keys: one stop, not two of one name.
  if (_readByParent) {
    setFocusPolicy(Qt::NoFocus);
    if (hasFocus() && parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
  }
}

AppSwitchStyle AppSwitchStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  AppSwitchStyle s;
  s.on = t.accent;
  s.off = t.trackOff;
  s.knob = QColor(Qt::white);
  s.knobShadow = t.shadowSm;
  return s;
}

AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : AppToggle(value, std::move(onChanged), parent), _pos(this), _track(this) {
  setButton(false);
  setRadius(999);
  setFixedSize(AppSwitchStyle::of(this).track);
  _rebuild();
}

void AppSwitch::_rebuild() {
  const AppSwitchStyle st = AppSwitchStyle::of(this);
  const auto d = AppMotion::d(this, st.duration);
  _pos.to(QVariant(_value ? 1.0 : 0.0), d, curves::easeOutQuint());
  _track.to(QVariant(_value ? st.on : st.off), d, curves::easeOutQuint());
  _wireTap();
  update();
}

QSize AppSwitch::contentSize() const { return AppSwitchStyle::of(this).track; }

void AppSwitch::paintContent(QPainter& p) {
  const AppSwitchStyle st = AppSwitchStyle::of(this);
  if (!active()) p.setOpacity(st.disabledOpacity);
  const QRectF track = contentRect();
  p.fillPath(roundedRect(track, track.height()), _track.color());
  const qreal travel = track.width() - 2 * st.padding - st.knobSize;
  const QRectF knob(track.left() + st.padding + travel * _pos.real(),
                    track.top() + (track.height() - st.knobSize) / 2, st.knobSize, st.knobSize);
  paintShadows(p, knob, st.knobSize / 2, st.knobShadow);
  p.setPen(Qt::NoPen);
  p.setBrush(st.knob);
  p.drawEllipse(knob);
}

AppCheckboxStyle AppCheckboxStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  AppCheckboxStyle s;
  s.on = t.accent;
  s.onDisabled = t.text4;
  s.border = t.border;
  s.check = QColor(Qt::white);
  return s;
}

AppCheckbox::AppCheckbox(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : AppToggle(value, std::move(onChanged), parent), _fill(this), _border(this), _tick(this) {
  setButton(false);
  const AppCheckboxStyle st = AppCheckboxStyle::of(this);
  setRadius(st.radius);
  setMinSize(st.tap);
  setFixedSize(sizeHint());
  _rebuild();
}

void AppCheckbox::_rebuild() {
  const AppCheckboxStyle st = AppCheckboxStyle::of(this);
  const auto d = AppMotion::d(this, st.duration);
  const QColor on = _onChanged ? st.on : st.onDisabled;
  QColor clearBorder = st.border;
  clearBorder.setAlpha(0);
  const bool marked = _value || _mixed;
  _fill.to(QVariant(marked ? on : QColor(Qt::transparent)), d, curves::easeOutQuint());
  _border.to(QVariant(marked ? clearBorder : st.border), d, curves::easeOutQuint());
  _tick.to(QVariant(marked ? 1.0 : 0.0), d, curves::easeOutQuint());
  _wireTap();
  update();
}

QSize AppCheckbox::contentSize() const {
  const qreal side = AppCheckboxStyle::of(this).side;
  return QSize(int(side), int(side));
}

void paintCheckMark(QPainter& p, const AppCheckboxStyle& style, const QRectF& mark, bool on, bool enabled) {
  if (on) {
    p.fillPath(roundedRect(mark, style.radius), enabled ? style.on : style.onDisabled);
    const QRectF icon(mark.center().x() - style.iconSize / 2, mark.center().y() - style.iconSize / 2, style.iconSize,
                      style.iconSize);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("check")), style.check, style.iconStroke);
  } else {
    const qreal half = style.borderWidth / 2;
    p.setPen(QPen(style.border, style.borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(mark.adjusted(half, half, -half, -half), style.radius - half));
    p.setPen(Qt::NoPen);
  }
}

void AppCheckbox::paintContent(QPainter& p) {
  const AppCheckboxStyle st = AppCheckboxStyle::of(this);
  const QRectF box = contentRect();
  p.fillPath(roundedRect(box, st.radius), _fill.color());
  const QColor border = _border.color();
  if (border.alpha() > 0) {
    const qreal half = st.borderWidth / 2;
    p.setPen(QPen(border, st.borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), st.radius - half));
  }
  if (_tick.real() > 0) {
    p.setOpacity(_tick.real());
    const QRectF icon(box.center().x() - st.iconSize / 2, box.center().y() - st.iconSize / 2,
                      st.iconSize, st.iconSize);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(_mixed ? "minus" : "check"), st.check, st.iconStroke);
  }
}

void AppCheckbox::setMixed(bool mixed) {
  if (_mixed == mixed) return;
  _mixed = mixed;
  _rebuild();
}

AppSegmentedStyle AppSegmentedStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  AppSegmentedStyle s;
  s.trough = t.fill;
  s.pill = t.segment;
  s.selected = t.text;
  s.other = t.text3;
  s.pillShadow = t.shadowSm;
  s.label = AppTextScale::at(w, styled(AppText::label(), 13, AppText::label().height, 550));
  return s;
}

namespace {

// One segment: its icon and label over the pill, which the control paints.
class SegmentButton : public Pressable {
 public:
  SegmentButton(const AppSegment& segment, QWidget* parent)
      : Pressable(parent), _segment(segment) {
    // Read as one choice of a few, checked while chosen: a reader says no selected button.
    setRadio(true);
    setRadius(AppSegmentedStyle::of(this).pillRadius);
    setSemanticLabel(segment.label);
  }
  void setChosen(bool chosen) {
    _chosen = chosen;
    setSelected(chosen);
    setToggled(chosen);
    update();
  }

 protected:
  QSize contentSize() const override {
    const AppSegmentedStyle st = AppSegmentedStyle::of(this);
    const qreal w = 2 * st.segmentPadding + (_segment.icon.isEmpty() ? 0 : st.iconSize + st.gap) +
                    textWidth(_segment.label, st.label);
    return QSize(int(std::ceil(w)), st.segmentHeight);
  }
  void paintContent(QPainter& p) override {
    const AppSegmentedStyle st = AppSegmentedStyle::of(this);
    const QColor c = _chosen ? st.selected : st.other;
    const QRectF inner = QRectF(rect()).adjusted(st.segmentPadding, 0, -st.segmentPadding, 0);
    const qreal lead = _segment.icon.isEmpty() ? 0 : st.iconSize + st.gap;
    const qreal label = std::min(textWidth(_segment.label, st.label), inner.width() - lead);
    const qreal x = inner.left() + std::max<qreal>(0, (inner.width() - lead - label) / 2);
    if (lead > 0) {
      const QRectF icon(x, inner.center().y() - st.iconSize / 2, st.iconSize, st.iconSize);
      LucideIcon::paint(p, icon, LucideIcon::pathOf(_segment.icon), c, st.iconStroke);
    }
    drawLine(p, _segment.label, st.label, QRectF(x + lead, 0, label, height()), Qt::AlignLeft, c);
  }

 private:
  AppSegment _segment;
  bool _chosen = false;
};

// The segments' places across the inner width: equal while the widest fits an
// equal share, else each by its own width, so no label is cut while they all fit.
QList<QRectF> segmentSlots(const QList<Pressable*>& buttons, const QRectF& inner) {
  const qsizetype n = std::max<qsizetype>(1, buttons.size());
  QList<qreal> widths;
  qreal widest = 0, sum = 0;
  for (const Pressable* b : buttons) {
    const qreal w = b->sizeHint().width();
    widths << w;
    widest = std::max(widest, w);
    sum += w;
  }
  const qreal equal = inner.width() / qreal(n);
  QList<QRectF> out;
  qreal x = inner.left();
  for (qsizetype k = 0; k < buttons.size(); ++k) {
    qreal w = equal;
    if (widest > equal && sum > 0)
      w = sum <= inner.width() ? widths[k] + (inner.width() - sum) / qreal(n) : widths[k] * inner.width() / sum;
    out << QRectF(x, inner.top(), w, inner.height());
    x += w;
  }
  return out;
}

}  // namespace

AppSegmented::AppSegmented(QList<AppSegment> segments, QVariant value,
                           std::function<void(const QVariant&)> onChanged, QWidget* parent)
    : QWidget(parent), _segments(std::move(segments)), _value(std::move(value)),
      _onChanged(std::move(onChanged)), _align(this) {
  for (const AppSegment& s : _segments) _buttons << new SegmentButton(s, this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _rebuild();
}

void AppSegmented::setValue(const QVariant& value) {
  _value = value;
  _rebuild();
}

void AppSegmented::setOnChanged(std::function<void(const QVariant&)> onChanged) {
  _onChanged = std::move(onChanged);
  _rebuild();
}

int AppSegmented::_index() const {
  for (int i = 0; i < _segments.size(); ++i) {
    if (_segments[i].value == _value) return i;
  }
  return 0;
}

void AppSegmented::_rebuild() {
  const AppSegmentedStyle st = AppSegmentedStyle::of(this);
  const int n = int(_segments.size());
  const int i = _index();
  const qreal align = n <= 1 ? 0.0 : 2.0 * i / (n - 1) - 1;
  _align.to(QVariant(align), AppMotion::d(this, st.duration), curves::easeOutQuint());
  for (int k = 0; k < n; ++k) {
    auto* b = static_cast<SegmentButton*>(_buttons[k]);
    b->setChosen(_segments[k].value == _value);
    if (_onChanged) {
      auto onChanged = _onChanged;
      const QVariant v = _segments[k].value;
      b->setOnTap([onChanged, v] { onChanged(v); });
    } else {
      b->setOnTap({});
    }
  }
  update();
}

QSize AppSegmented::sizeHint() const {
  const AppSegmentedStyle st = AppSegmentedStyle::of(this);
  int widest = 0;
  for (const Pressable* b : _buttons) widest = std::max(widest, b->sizeHint().width());
  return QSize(int(widest * _buttons.size() + 2 * st.padding),
               int(st.segmentHeight + 2 * st.padding));
}

void AppSegmented::resizeEvent(QResizeEvent*) {
  const AppSegmentedStyle st = AppSegmentedStyle::of(this);
  const QRectF inner = QRectF(rect()).adjusted(st.padding, st.padding, -st.padding, -st.padding);
  const QList<QRectF> slots = segmentSlots(_buttons, inner);
  for (int k = 0; k < _buttons.size(); ++k) _buttons[k]->setGeometry(slots[k].toAlignedRect());
}

void AppSegmented::paintEvent(QPaintEvent*) {
  const AppSegmentedStyle st = AppSegmentedStyle::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(rect(), st.troughRadius), st.trough);
  const QRectF inner = QRectF(rect()).adjusted(st.padding, st.padding, -st.padding, -st.padding);
  const QList<QRectF> slots = segmentSlots(_buttons, inner);
  QRectF pill(inner.left(), inner.top(), inner.width(), inner.height());
  if (!slots.isEmpty()) {
    // Between the two slots the animated position falls within.
    const qreal at = std::clamp((_align.real() + 1) / 2, 0.0, 1.0) * qreal(slots.size() - 1);
    const int lo = int(std::floor(at)), hi = std::min(lo + 1, int(slots.size()) - 1);
    const qreal f = at - lo;
    const QRectF a = slots[lo], b = slots[hi];
    pill = QRectF(a.left() + (b.left() - a.left()) * f, inner.top(), a.width() + (b.width() - a.width()) * f,
                  inner.height());
  }
  paintShadows(p, pill, st.pillRadius, st.pillShadow);
  p.fillPath(roundedRect(pill, st.pillRadius), st.pill);
}

AppChipStyle AppChipStyle::of(const QWidget* w, bool selected, bool wrap) {
  const AppTokens& t = AppTokens::of(w);
  AppChipStyle s;
  if (selected) {
    s.background = t.accentTint;
    s.border = t.accent;
    s.border.setAlphaF(0.25 * t.accent.alphaF());
    s.label = t.accentText;
    s.icon = t.accent;
  } else {
    s.background = t.card;
    s.border = t.divider;
    s.label = t.text2;
    s.icon = t.text3;
  }
  s.text = AppTextScale::at(w, styled(AppText::label(), 13, wrap ? 1.25 : 1.0, 500));
  return s;
}

AppChip::AppChip(const QString& label, bool selected, std::function<void()> onTap,
                 QWidget* parent)
    : Pressable(parent), _label(label), _selected(selected), _bg(this), _border(this),
      _fg(this) {
  setButton(true);
  setRadius(999);
  setSemanticLabel(label);
  setOnTap(std::move(onTap));
  _rebuild();
}

void AppChip::setSelected(bool selected) {
  _selected = selected;
  _rebuild();
}

void AppChip::setIcon(const QString& icon) {
  _icon = icon;
  _rebuild();
}

void AppChip::setWrap(bool wrap) {
  _wrap = wrap;
  _rebuild();
}

void AppChip::_rebuild() {
  const AppChipStyle st = AppChipStyle::of(this, _selected, _wrap);
  const auto d = AppMotion::d(this, st.duration);
  _bg.to(QVariant(st.background), d, curves::easeOutQuint());
  _border.to(QVariant(st.border), d, curves::easeOutQuint());
  _fg.to(QVariant(st.label), d, curves::easeOutQuint());
  Pressable::setSelected(_selected);
  QSizePolicy policy(_wrap ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(_wrap);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

QSize AppChip::contentSize() const {
  const AppChipStyle st = AppChipStyle::of(this, _selected, _wrap);
  const qreal lead = _icon.isEmpty() ? 0 : st.iconSize + st.gap;
  const int w = int(std::ceil(2 * st.sidePadding + lead + textWidth(_label, st.text)));
  if (_wrap) return QSize(w, heightForWidth(width() > 0 ? width() : w));
  return QSize(w, st.height);
}

int AppChip::heightForWidth(int width) const {
  const AppChipStyle st = AppChipStyle::of(this, _selected, _wrap);
  if (!_wrap) return st.height;
  const qreal lead = _icon.isEmpty() ? 0 : st.iconSize + st.gap;
  const LaidText text = layText(_label, st.text, width - 2 * st.sidePadding - lead, 0);
  return std::max(st.height, int(std::ceil(text.size.height() + 2 * st.wrapPadding)));
}

void AppChip::paintContent(QPainter& p) {
  const AppChipStyle st = AppChipStyle::of(this, _selected, _wrap);
  const QRectF box = _wrap ? QRectF(rect()) : QRectF(contentRect());
  p.fillPath(roundedRect(box, box.height() / 2), _bg.color());
  const qreal half = st.borderWidth / 2;
  p.setPen(QPen(_border.color(), st.borderWidth));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), box.height() / 2));
  const qreal lead = _icon.isEmpty() ? 0 : st.iconSize + st.gap;
  const QRectF inner = box.adjusted(st.sidePadding, _wrap ? st.wrapPadding : 0, -st.sidePadding,
                                    _wrap ? -st.wrapPadding : 0);
  const LaidText text = layText(_label, st.text, inner.width() - lead, _wrap ? 0 : 1);
  const qreal top = _wrap ? inner.top() + (inner.height() - text.size.height()) / 2
                          : inner.top() + (inner.height() - text.lineHeight) / 2;
  if (lead > 0) {
    // With wrap, the icon lines up with the first line.
    const qreal iconTop = _wrap ? top + 1 : top + (text.lineHeight - st.iconSize) / 2;
    LucideIcon::paint(p, QRectF(inner.left(), iconTop, st.iconSize, st.iconSize),
                      LucideIcon::pathOf(_icon), st.icon, st.iconStroke);
  }
  drawText(p, text, QRectF(inner.left() + lead, top, inner.width() - lead, text.size.height()),
           Qt::AlignLeft, _fg.color());
}
