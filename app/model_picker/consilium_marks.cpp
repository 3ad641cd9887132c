#include "model_picker/consilium_marks.h"

#include <QPainter>
#include <cmath>

#include "model_picker/consilium_model.h"
#include "reply/rich_elements.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"

#include "state/models_face.h"
#include "ui/blocks/painted_marks.h"
#include "ui/tokens/app_tokens.h"

QString consiliumModel(const ModelsFace& state, const QString& id) { return consiliumModelIn(state.modelList(), id); }

std::pair<QColor, QColor> seatColors(const AppTokens& t, const QString& letter) {
  int index = 0;
  if (!letter.isEmpty()) {
    const char16_t u = letter.at(0).unicode();
    if (u <= 64)
      index = 0;
    else if (u <= 68)
      index = u - 65;
    else
      index = 3;
  }
  switch (index) {
    case 1: return {t.blue, t.blueTint};
    case 2: return {t.green, t.greenTint};
    case 3: return {t.amber, t.amberTint};
    default: return {t.accentText, t.accentTint};
  }
}

// ---- Marks ------------------------------------------------------------------

ConsiliumFrame::ConsiliumFrame(feed::BlockPtr content) : _content(std::move(content)) { adopt(*_content); }

QSizeF ConsiliumFrame::layout(qreal width) {
  const QSizeF s = _content->size(std::max<qreal>(0, width - 2 * kInset));
  return {width, s.height() + 2 * kInset + 2 * kOuter};
}

void ConsiliumFrame::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QRectF card(at.x() + 0.5, at.y() + kOuter + 0.5, lastSize().width() - 1, lastSize().height() - 2 * kOuter - 1);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(card, 18, 18);
  p.restore();
  feed::WrapperBlock::paint(p, at, env);
}

BadgeOptions outcomePlateOptions(const AppTokens& t, const QString& outcome) {
  BadgeOptions o;
  if (outcome == QLatin1String("unanimous")) {
    o.color = t.green;
    o.background = t.greenTint;
    o.icon = QStringLiteral("check");
  } else if (outcome == QLatin1String("majority")) {
    o.color = t.amber;
    o.background = t.amberTint;
  } else {
    o.color = t.text2;
    o.background = t.sidebar;
  }
  return o;
}

OutcomePlate::OutcomePlate(QString text, QString outcome) : _text(std::move(text)), _outcome(std::move(outcome)) {}

QSizeF OutcomePlate::layout(qreal width) {
  const BadgeOptions o = outcomePlateOptions(AppTokens::of(nullptr), _outcome);
  const AppBadgeStyle st = AppBadgeStyle::of(nullptr, o);
  const qreal lead = o.icon.isEmpty() ? 0 : st.icon + st.gap;
  return {std::min(width, std::ceil(2 * st.inset + lead + textWidth(_text, st.text))), st.height};
}

void OutcomePlate::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const BadgeOptions o = outcomePlateOptions(t, _outcome);
  const AppBadgeStyle st = AppBadgeStyle::of(nullptr, o);
  const QRectF box(at, lastSize());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(box, 999), o.background);
  qreal x = box.left() + st.inset;
  if (!o.icon.isEmpty()) {
    LucideIcon::paint(p, QRectF(x, box.center().y() - st.icon / 2, st.icon, st.icon), LucideIcon::pathOf(o.icon),
                      o.color, st.iconStroke);
    x += st.icon + st.gap;
  }
  const qreal room = box.right() - st.inset - x;
  if (room > 0) drawLine(p, _text, st.text, QRectF(x, box.top(), room, box.height()), Qt::AlignLeft, o.color);
  p.restore();
}

SeatBadge::SeatBadge(QString letter, qreal size, bool failed) : _letter(std::move(letter)), _size(size), _failed(failed) {}

std::pair<QColor, QColor> SeatBadge::colorsOf(const AppTokens& t, const QString& letter, bool failed) {
  if (failed) return {t.text3, t.sidebar};
  return seatColors(t, letter);
}

void SeatBadge::draw(QPainter& p, const QRectF& box, const AppTokens& t, const QString& letter, bool failed) {
  const auto [ink, fill] = colorsOf(t, letter, failed);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(box);
  TextStyle style = AppText::weight(rich::richCaption(), 650);
  style.height = 1.0;
  drawLine(p, letter, style, box, Qt::AlignHCenter, ink);
  p.restore();
}

void SeatBadge::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  draw(p, QRectF(at, QSizeF(_size, _size)), env.tokens ? *env.tokens : AppTokens::of(nullptr), _letter, _failed);
}

SeatBadgeView::SeatBadgeView(QString letter, bool failed, QWidget* parent)
    : QWidget(parent), _letter(std::move(letter)), _failed(failed) {
  setFixedSize(24, 24);
}

void SeatBadgeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  SeatBadge::draw(p, QRectF(0, 0, 24, 24), AppTokens::of(this), _letter, _failed);
}

namespace consilium {

RowBlock& RowBlock::add(feed::BlockPtr child, bool grow) {
  addChild(std::move(child));
  _grow.push_back(grow);
  return *this;
}

QSizeF RowBlock::layout(qreal width) {
  const std::size_t n = _children.size();
  _rects.assign(n, QRectF());
  std::vector<QSizeF> sizes(n);
  qreal fixed = 0;
  std::size_t grower = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (_grow[i] && grower == n) {
      grower = i;
      continue;
    }
    QSizeF s = _children[i]->size(std::max<qreal>(0, width - fixed));
    if (auto* t = dynamic_cast<feed::TextBlock*>(_children[i].get()))
      s.setWidth(std::min(s.width(), std::ceil(t->naturalWidth())));
    sizes[i] = s;
    fixed += s.width();
  }
  const qreal gaps = n > 1 ? _gap * qreal(n - 1) : 0;
  if (grower < n) sizes[grower] = _children[grower]->size(std::max<qreal>(0, width - fixed - gaps));
  qreal h = 0;
  for (const QSizeF& s : sizes) h = std::max(h, s.height());
  qreal x = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const qreal w = i == grower ? std::max<qreal>(0, width - fixed - gaps) : sizes[i].width();
    _rects[i] = QRectF(x, (h - sizes[i].height()) / 2, w, sizes[i].height());
    x += w + _gap;
  }
  return {grower < n ? width : std::min(width, std::max<qreal>(0, x - _gap)), h};
}

feed::BlockPtr text(const QString& s, const TextStyle& style, const QColor& color, int maxLines) {
  return std::make_shared<feed::TextBlock>(s, style, color, maxLines);
}

feed::BlockPtr line(const QString& s, const TextStyle& style, const QColor& color) {
  auto t = std::make_shared<feed::TextBlock>(s, style, color, 1);
  t->setSingleLine(true);
  return t;
}

feed::BlockPtr icon(const QString& name, qreal size, const QColor& color) { return feed::lucideMark(name, size, color); }

feed::BlockPtr keyed(feed::BlockPtr child, const QString& key) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), nullptr, 0);
}

feed::BlockPtr button(const QString& label, bool tonal, const QString& key, bool busy, std::function<void()> press) {
  const AppButtonKind kind = tonal ? AppButtonKind::tonal : AppButtonKind::secondary;
  const AppButtonStyle st = AppButtonStyle::of(nullptr, kind, AppButtonSize::sm);
  const qreal w = std::max<qreal>(st.minWidth, 2 * st.sidePadding + textWidth(label, st.label) +
                                                   (busy ? st.iconSize + st.gap : 0));
  auto painted = std::make_shared<feed::PaintedBlock>(
      [w, st](qreal width) { return QSizeF(std::min(width, std::ceil(w)), st.height); },
      [label, st, busy](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        if (st.background.isValid()) p.fillPath(roundedRect(r, st.radius), st.background);
        if (st.border.isValid()) {
          p.setPen(QPen(st.border, st.borderWidth));
          p.setBrush(Qt::NoBrush);
          p.drawPath(roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), st.radius));
        }
        const QColor ink = busy ? st.inactiveForeground : st.foreground;
        QRectF textBox = r.adjusted(st.sidePadding, 0, -st.sidePadding, 0);
        if (busy) {
          const QRectF spin(textBox.left(), r.center().y() - st.iconSize / 2, st.iconSize, st.iconSize);
          paintSpinner(p, spin.adjusted(2, 2, -2, -2), 0.25, ink, st.spinnerStroke);
          textBox.setLeft(spin.right() + st.gap);
        }
        drawLine(p, label, st.label, textBox, Qt::AlignHCenter, ink);
        p.restore();
      },
      feed::PaintedBlock::HitFn(), label);
  return std::make_shared<feed::PressBlock>(painted, key, QString(),
                                            busy || !press ? std::function<void(QPoint, QRect)>()
                                                           : [press](QPoint, QRect) { press(); },
                                            st.radius);
}

}  // namespace consilium
