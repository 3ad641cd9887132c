#include "media_studio/compare_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

CompareSlider::CompareSlider(QImage before, QImage after, double aspect, double start, QString beforeLabel,
                             QString afterLabel, QWidget* parent)
    : QWidget(parent),
      _before(std::move(before)),
      _after(std::move(after)),
      _aspect(aspect > 0 && std::isfinite(aspect) ? aspect : 4.0 / 3.0),
      _p(std::isfinite(start) ? std::clamp(start, 0.0, 1.0) : 0.5),
      _beforeLabel(std::move(beforeLabel)),
      _afterLabel(std::move(afterLabel)) {
  setObjectName(QStringLiteral("media-compare"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::SplitHCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CompareSlider::set(double x) {
  if (!std::isfinite(x)) return;
  const double p = std::clamp(x, 0.0, 1.0);
  if (p == _p) return;
  _p = p;
  ++_rebuilds;
  kitAnnounceValue(this, std::round(_p * 100));
  update();
}

double CompareSlider::at(qreal x) const { return width() <= 0 ? 0.5 : double(x) / width(); }

QString CompareSlider::valueText(double p) {
  return QString::number(std::lround(std::clamp(p, 0.0, 1.0) * 100)) + QStringLiteral(" %");
}

KitSemantics CompareSlider::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Slider;
  s.name = _beforeLabel + QStringLiteral(" и ") + _afterLabel + QStringLiteral(": сравнение");
  s.value = valueText(_p);
  s.description = QStringLiteral("Больше: ") + valueText(_p + kStep) + QStringLiteral(", меньше: ") +
                  valueText(_p - kStep);
  s.focusable = true;
  QPointer<CompareSlider> self(const_cast<CompareSlider*>(this));
  s.range = KitSemantics::Range{std::round(_p * 100), 0, 100, kStep * 100, [self](double v) {
                                  if (self) self->set(v / 100);
                                }};
  s.actions = {{QAccessibleActionInterface::increaseAction(), [self] {
                  if (self) self->set(self->_p + kStep);
                }},
               {QAccessibleActionInterface::decreaseAction(), [self] {
                  if (self) self->set(self->_p - kStep);
                }}};
  return s;
}

int CompareSlider::heightForWidth(int width) const { return std::max(1, int(std::lround(width / _aspect))); }

QSize CompareSlider::sizeHint() const { return QSize(420, heightForWidth(420)); }

void CompareSlider::paintEvent(QPaintEvent*) {
  const auto& st = CompareSliderStyle::of();
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame = rect();
  QPainterPath clip;
  clip.addRoundedRect(frame, st.radius, st.radius);
  p.setClipPath(clip);
  p.fillRect(frame, t.fill);
  // Each picture drawn whole inside the frame.
  auto draw = [&](const QImage& image) {
    if (image.isNull()) return;
    QSizeF s = image.size();
    s.scale(frame.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(frame.center() - QPointF(s.width() / 2, s.height() / 2), s), image);
  };
  draw(_after);
  p.save();
  p.setClipRect(QRectF(0, 0, frame.width() * _p, frame.height()), Qt::IntersectClip);
  draw(_before);
  p.restore();
  // The labels.
  const QFont font = AppText::weight(AppText::caption(), 600).font();
  p.setFont(font);
  const QFontMetricsF fm(font);
  auto tag = [&](const QString& text, bool left) {
    const qreal w = fm.horizontalAdvance(text) + 2 * st.tagPadX, h = fm.height() + 2 * st.tagPadY;
    const QRectF r(left ? st.tagInset : frame.width() - st.tagInset - w, st.tagInset, w, h);
    QColor back = t.inverse;
    back.setAlphaF(float(st.inverseOpacity));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(r, h / 2, h / 2);
    p.setPen(t.onInverse);
    p.drawText(r, Qt::AlignCenter, text);
  };
  tag(_beforeLabel, true);
  tag(_afterLabel, false);
  // The divider and its handle.
  const qreal x = frame.width() * _p;
  QColor shade(0, 0, 0, 60);
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawRect(QRectF(x - st.line / 2 + 1, 0, st.line, frame.height()));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(x - st.line / 2, 0, st.line, frame.height()));
  const QPointF c(x, frame.height() / 2);
  p.setBrush(shade);
  p.drawEllipse(c + QPointF(0, 1.5), st.handle / 2, st.handle / 2);
  p.setBrush(Qt::white);
  p.drawEllipse(c, st.handle / 2, st.handle / 2);
  LucideIcon::paint(p, QRectF(c - QPointF(st.icon / 2, st.icon / 2), QSizeF(st.icon, st.icon)),
                    LucideIcon::pathOf(QStringLiteral("move-horizontal")), QColor(30, 30, 30), st.iconStroke);
  if (hasFocus()) {
    p.setClipping(false);
    p.setPen(QPen(t.focusRing, st.ring));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(st.ring / 2, st.ring / 2, -st.ring / 2, -st.ring / 2), st.radius, st.radius);
  }
}

void CompareSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  setFocus(Qt::MouseFocusReason);
  set(at(e->position().x()));
}

void CompareSlider::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(e);
  set(at(e->position().x()));
}

void CompareSlider::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
      set(_p - kStep);
      break;
    case Qt::Key_Right:
      set(_p + kStep);
      break;
    case Qt::Key_Home:
      set(0);
      break;
    case Qt::Key_End:
      set(1);
      break;
    default:
      e->ignore();
      return;
  }
  e->accept();
}

void CompareSlider::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  update();
}

void CompareSlider::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}
