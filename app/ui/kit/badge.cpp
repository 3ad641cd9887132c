#include "ui/kit/badge.h"

#include <QPainter>

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

// ---- AppBadge ---------------------------------------------------------------

AppBadgeStyle AppBadgeStyle::of(const QWidget* w, const BadgeOptions& options) {
  const AppTokens& t = AppTokens::of(w);
  AppBadgeStyle s;
  if (options.compact) {
    s.height = 18;
    s.inset = 7;
  }
  if (options.outline) {
    s.outline = t.border;
  } else {
    s.fill = options.background.isValid() ? options.background : t.accentTint;
  }
  s.foreground = options.color.isValid() ? options.color : options.outline ? t.text3 : t.accentText;
  s.text = AppTextScale::at(w, styled(AppText::caption(), options.compact ? 10.5 : 12, 1.0, 550));
  return s;
}

namespace {

// The width taken by the dot and icon with their gaps.
qreal leadOf(const AppBadgeStyle& st, const BadgeOptions& options) {
  qreal lead = 0;
  if (options.dot) lead += st.dot + st.gap;
  if (!options.icon.isEmpty()) lead += st.icon + st.gap;
  return lead;
}

}  // namespace

AppBadge::AppBadge(const QString& text, BadgeOptions options, QWidget* parent)
    : QWidget(parent), _text(text), _options(std::move(options)) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void AppBadge::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  updateGeometry();
  update();
}

void AppBadge::setOptions(const BadgeOptions& options) {
  _options = options;
  updateGeometry();
  update();
}

QSize AppBadge::sizeHint() const {
  const AppBadgeStyle st = style();
  const qreal w = 2 * st.inset + leadOf(st, _options) + textWidth(_text, st.text);
  return QSize(int(std::ceil(w)), int(std::ceil(st.height)));
}

QSize AppBadge::minimumSizeHint() const {
  const AppBadgeStyle st = style();
  return QSize(int(std::ceil(2 * st.inset + leadOf(st, _options))), int(std::ceil(st.height)));
}

KitSemantics AppBadge::semantics() const {
  KitSemantics s;
  s.role = QAccessible::StaticText;
  s.name = _text;
  return s;
}

void AppBadge::paintEvent(QPaintEvent*) {
  const AppBadgeStyle st = style();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, (height() - st.height) / 2, width(), st.height);
  if (st.fill.isValid()) p.fillPath(roundedRect(box, 999), st.fill);
  if (st.outline.isValid()) {
    const qreal half = st.outlineWidth / 2;
    p.setPen(QPen(st.outline, st.outlineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), 999));
  }
  const qreal mid = box.center().y();
  qreal x = st.inset;
  if (_options.dot) {
    p.setPen(Qt::NoPen);
    p.setBrush(st.foreground);
    p.drawEllipse(QRectF(x, mid - st.dot / 2, st.dot, st.dot));
    x += st.dot + st.gap;
  }
  if (!_options.icon.isEmpty()) {
    const QRectF icon(x, mid - st.icon / 2, st.icon, st.icon);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(_options.icon), st.foreground, st.iconStroke);
    x += st.icon + st.gap;
  }
  const qreal room = width() - st.inset - x;
  if (room > 0)
    drawLine(p, _text, st.text, QRectF(x, box.top(), room, box.height()), Qt::AlignLeft,
             st.foreground);
}

NewBadge::NewBadge(QWidget* parent) : AppBadge(QStringLiteral("Новая"), {}, parent) {}

// ---- The mark's blade -------------------------------------------------------

namespace {

constexpr qreal kDegree = std::numbers::pi / 180;

QPointF polar(const QPointF& from, qreal length, qreal degrees) {
  return from + QPointF(std::cos(degrees * kDegree), std::sin(degrees * kDegree)) * length;
}

// The angle of `pt` about `centre`, from the positive x axis, clockwise on screen.
qreal angleAbout(const QPointF& pt, const QPointF& centre) {
  const QPointF v = pt - centre;
  return std::atan2(v.y(), v.x()) / kDegree;
}

qreal mod360(qreal degrees) {
  const qreal m = std::fmod(degrees, 360);
  return m < 0 ? m + 360 : m;
}

// The two points where the circle around `m` with radius `r` meets the circle around `p` with
// radius `pr`.
std::array<QPointF, 2> meet(const QPointF& m, qreal r, const QPointF& p, qreal pr) {
  const QPointF v = p - m;
  const qreal d = std::hypot(v.x(), v.y());
  const qreal b = (r * r - pr * pr + d * d) / (2 * d);
  const qreal h = std::sqrt(std::max<qreal>(0, r * r - b * b));
  const QPointF turned(v.y(), -v.x());  // v turned by -90 degrees
  const QPointF foot = m + v * (b / d);
  return {foot + turned * (h / d), foot - turned * (h / d)};
}

qreal distance(const QPointF& a, const QPointF& b) {
  return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Follows the circle around `centre` from the angle `from` by `sweep` degrees (clockwise on screen
// when positive) in cubic pieces of at most 90 degrees, each ending exactly on the circle.
void arcAlong(QPainterPath& path, const QPointF& centre, qreal r, qreal from, qreal sweep) {
  const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / 90 - 1e-9)));
  const qreal step = sweep / pieces * kDegree;
  const qreal k = 4.0 / 3.0 * std::tan(step / 4);
  qreal a = from * kDegree;
  for (int i = 0; i < pieces; ++i) {
    const qreal b = a + step;
    const QPointF p0 = centre + r * QPointF(std::cos(a), std::sin(a));
    const QPointF p3 = centre + r * QPointF(std::cos(b), std::sin(b));
    const QPointF c1 = p0 + k * r * QPointF(-std::sin(a), std::cos(a));
    const QPointF c2 = p3 - k * r * QPointF(-std::sin(b), std::cos(b));
    path.cubicTo(c1, c2, p3);
    a = b;
  }
}

MarkBlade bladePath() {
  MarkBlade m;
  m.centre = QPointF(50, 50);
  m.p = polar(m.centre, 23, -90);
  m.q = polar(m.centre, 23, 30);
  m.outerRadius = 42.5;
  m.pRadius = 26.5;
  m.qRadius = 19.5;

  // Of the outer circle's two meeting points, the one further clockwise from straight up.
  const auto outer = meet(m.centre, m.outerRadius, m.p, m.pRadius);
  auto fromUp = [&](const QPointF& pt) {
    return mod360(angleAbout(pt, m.centre) + 90 + 180) - 180;
  };
  m.a = fromUp(outer[0]) >= fromUp(outer[1]) ? outer[0] : outer[1];
  const auto inner = meet(m.q, m.qRadius, m.p, m.pRadius);
  m.b = distance(inner[0], m.centre) <= distance(inner[1], m.centre) ? inner[0] : inner[1];

  const qreal aboutC = angleAbout(m.a, m.centre);
  m.outerSweep = mod360(30 - aboutC);
  m.qSweep = mod360(angleAbout(m.b, m.q) - 30);
  const qreal bAboutP = angleAbout(m.b, m.p);
  m.pSweep = -mod360(bAboutP - angleAbout(m.a, m.p));

  m.path.moveTo(m.a);
  arcAlong(m.path, m.centre, m.outerRadius, aboutC, m.outerSweep);
  arcAlong(m.path, m.q, m.qRadius, 30, m.qSweep);
  arcAlong(m.path, m.p, m.pRadius, bAboutP, m.pSweep);
  m.path.closeSubpath();
  return m;
}

}  // namespace

const MarkBlade& MarkBlade::get() {
  static const MarkBlade blade = bladePath();
  return blade;
}

void MarkPainter::paint(QPainter& p, qreal size) const {
  static constexpr std::array<std::pair<qreal, qreal>, 3> kTurns{
      {{0, 1.0}, {120, 0.78}, {240, 0.56}}};
  const MarkBlade& blade = MarkBlade::get();
  p.save();
  p.setPen(Qt::NoPen);
  p.scale(size / 100, size / 100);
  for (const auto& [turn, alpha] : kTurns) {
    p.save();
    p.translate(blade.centre);
    p.rotate(turn);
    p.translate(-blade.centre);
    QColor c = _color;
    c.setAlphaF(c.alphaF() * alpha);
    p.fillPath(blade.path, c);
    p.restore();
  }
  p.restore();
}

// ---- AppMark ----------------------------------------------------------------

AppMark::AppMark(qreal size, const QColor& color, bool spinning, QWidget* parent)
    : QWidget(parent), _size(size), _color(color), _spinning(spinning) {
  const int side = int(std::ceil(std::max<qreal>(0, size)));
  setFixedSize(side, side);
}

QColor AppMark::color() const { return _color.isValid() ? _color : AppTokens::of(this).brand; }

void AppMark::setColor(const QColor& color) {
  const MarkPainter old(this->color());
  _color = color;
  if (MarkPainter(this->color()).shouldRepaint(old)) update();
}

QVariantAnimation& AppMark::animation() {
  if (!_anim) {
    _anim = new QVariantAnimation(this);
    _anim->setStartValue(0.0);
    _anim->setEndValue(1.0);
    _anim->setDuration(kPeriodMs);
    _anim->setLoopCount(-1);
    connect(_anim, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  }
  return *_anim;
}

qreal AppMark::_value() const { return _anim ? _anim->currentValue().toReal() : 0; }

// Runs while spinning and shown; a stopped animation goes on from the value it kept.
void AppMark::_run() {
  if (!_spinning || !isVisible()) return;
  QVariantAnimation& a = animation();
  if (a.state() == QAbstractAnimation::Running) return;
  if (a.state() == QAbstractAnimation::Paused) {
    a.resume();
    return;
  }
  const int at = int(std::lround(_value() * kPeriodMs)) % kPeriodMs;
  a.start();
  a.setCurrentTime(at);
}

void AppMark::setSpinning(bool spinning) {
  if (spinning == _spinning) return;
  _spinning = spinning;
  if (_spinning)
    _run();
  else if (_anim && _anim->state() != QAbstractAnimation::Stopped)
    _anim->stop();
  update();
}

qreal AppMark::turn() const { return AppMotion::reduce(this) ? 0 : _value() * 360; }

qreal AppMark::opacity() const {
  if (!_spinning || !AppMotion::reduce(this)) return 1;
  return 0.5 + 0.5 * std::abs(std::sin(_value() * 2 * std::numbers::pi));
}

QSize AppMark::sizeHint() const {
  const int side = int(std::ceil(std::max<qreal>(0, _size)));
  return QSize(side, side);
}

KitSemantics AppMark::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Graphic;
  s.hidden = true;
  return s;
}

void AppMark::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _run();
}

void AppMark::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (_anim && _anim->state() == QAbstractAnimation::Running) _anim->pause();
}

void AppMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  const qreal c = _size / 2;
  p.translate(c, c);
  p.rotate(turn());
  p.translate(-c, -c);
  MarkPainter(color()).paint(p, _size);
}
