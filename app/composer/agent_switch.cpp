#include "composer/agent_switch.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

#include "composer/composer_fit.h"
#include "composer/depth_parts.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

const QString& word() {
  static const QString w = QStringLiteral("Агент");
  return w;
}

}  // namespace

AgentSwitchStyle AgentSwitchStyle::of(const QWidget* w, bool on) {
  const AppTokens& t = AppTokens::of(w);
  AgentSwitchStyle s;
  if (on) {
    s.fill = t.accentTint;
    s.outline = QColor(Qt::transparent);
    s.content = t.accent;
  } else {
    s.fill = QColor(Qt::transparent);
    s.outline = t.border;
    s.content = t.text3;
  }
  return s;
}

AgentSwitch::AgentSwitch(bool value, std::function<void(bool)> onChange, QString tooltip,
                         bool showWord, QWidget* parent)
    : Pressable(parent),
      _value(value),
      _onChange(std::move(onChange)),
      _showWord(showWord),
      _fill(this),
      _outline(this),
      _content(this) {
  setObjectName(QStringLiteral("agent-switch"));
  setRadius(999);
  setButton(false);
  setSemanticLabel(word());
  setMinSize(QSize(0, AgentSwitchStyle().tapHeight));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  _tip = new depth::DelayedTip(this);
  _tip->setText(tooltip);
  connect(&_width, &QVariantAnimation::valueChanged, this, [this] {
    updateGeometry();
    update();
  });
  _rebuild(false);
}

qreal AgentSwitch::widthOf(const QWidget* context, bool showWord) {
  if (!showWord) return 34;
  return textWidth(context, word(), AppText::label()) + 43;
}

void AgentSwitch::setValue(bool value) {
  if (value == _value) return;
  _value = value;
  _rebuild(true);
}

void AgentSwitch::setOnChange(std::function<void(bool)> onChange) {
  _onChange = std::move(onChange);
  _rebuild(true);
}

void AgentSwitch::setTooltip(const QString& tooltip) { _tip->setText(tooltip); }

void AgentSwitch::setShowWord(bool showWord) {
  if (showWord == _showWord) return;
  const qreal from = pillWidth();
  _showWord = showWord;
  const auto d = AppMotion::d(this, AgentSwitchStyle().duration);
  _width.stop();
  if (d.count() > 0) {
    _width.setStartValue(from);
    _width.setEndValue(widthOf(this, _showWord));
    _width.setDuration(int(d.count()));
    _width.setEasingCurve(QEasingCurve::OutCubic);
    _width.start();
  }
  updateGeometry();
  update();
}

qreal AgentSwitch::pillWidth() const {
  if (_width.state() == QAbstractAnimation::Running) return _width.currentValue().toReal();
  return widthOf(this, _showWord);
}

void AgentSwitch::_rebuild(bool animate) {
  const AgentSwitchStyle st = AgentSwitchStyle::of(this, _value);
  const auto d = animate ? AppMotion::d(this, st.duration) : std::chrono::milliseconds(0);
  _fill.to(QVariant(st.fill), d, QEasingCurve::OutCubic);
  _outline.to(QVariant(st.outline), d, QEasingCurve::OutCubic);
  _content.to(QVariant(st.content), d, QEasingCurve::OutCubic);
  setToggled(_value);
  if (_onChange) {
    setOnTap([this] {
      auto call = _onChange;  // the answer may replace the action
      call(!_value);
    });
  } else {
    setOnTap({});
  }
  update();
}

void AgentSwitch::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
    _rebuild(false);
  Pressable::changeEvent(event);
}

QSize AgentSwitch::contentSize() const {
  const AgentSwitchStyle st;
  return QSize(int(std::ceil(pillWidth())), int(st.height));
}

QSize AgentSwitch::sizeHint() const {
  const AgentSwitchStyle st;
  return QSize(int(std::ceil(pillWidth())), st.tapHeight);
}

void AgentSwitch::paintContent(QPainter& p) {
  const AgentSwitchStyle st;
  const QRectF tap = rect();
  const QRectF pill(tap.left(), tap.center().y() - st.height / 2,
                    std::min(pillWidth(), tap.width()), st.height);
  const qreal r = pill.height() / 2;
  p.fillPath(roundedRect(pill, r), _fill.color());
  depth::paintHighlight(p, pill, this);
  if (_outline.color().alpha() > 0) {
    const qreal half = st.border / 2;
    p.setPen(QPen(_outline.color(), st.border));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(pill.adjusted(half, half, -half, -half), r - half));
  }
  p.save();
  p.setClipPath(roundedRect(pill, r));
  const qreal pad = st.border + (_showWord ? st.paddingWithWord : st.paddingBare);
  qreal x = pill.left() + pad;
  const qreal mid = pill.center().y();
  LucideIcon::paint(p, QRectF(x, mid - st.iconSize / 2, st.iconSize, st.iconSize),
                    LucideIcon::pathOf(QStringLiteral("bot")), _content.color(), st.iconStroke);
  x += st.iconSize + st.gap;
  const qreal room = pill.right() - x;
  if (room > 0 && (_showWord || _width.state() == QAbstractAnimation::Running)) {
    const TextStyle style = AppTextScale::at(this, AppText::label());
    const qreal need = std::ceil(textWidth(this, word(), AppText::label()));
    // The word is drawn whole and clipped while the pill grows or shrinks.
    drawLine(p, word(), style, QRectF(x, pill.top(), std::max(room, need), pill.height()),
             Qt::AlignLeft, _content.color());
  }
  p.restore();
}
