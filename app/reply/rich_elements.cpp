#include "reply/rich_elements.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <map>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace rich {

namespace {

TextStyle sans(double size, double height, double weight, double tracking) {
  TextStyle s;
  s.family = AppText::sansFamily();
  s.size = size;
  s.height = height / size;
  s.letterSpacing = tracking * size;
  s = AppText::weight(s, weight);
  s.axes.append({QStringLiteral("opsz"), std::clamp(size, 14.0, 32.0)});
  s.features = {QStringLiteral("cv11"), QStringLiteral("ss03")};
  return s;
}

struct PlaceKind {
  const char16_t* kind;
  const char16_t* label;
  const char16_t* icon;
};
constexpr PlaceKind kPlaceKinds[] = {
    {u"hotel", u"Отель", u"bed"},
    {u"food", u"Еда", u"utensils"},
    {u"sight", u"Достопримечательность", u"landmark"},
    {u"shop", u"Магазин", u"shopping-bag"},
    {u"transport", u"Транспорт", u"bus"},
};

const PlaceKind* placeKind(const QString& kind) {
  for (const PlaceKind& k : kPlaceKinds)
    if (kind == QStringView(k.kind)) return &k;
  return nullptr;
}

// Wide enough for any strip's content at its natural width.
constexpr qreal kNatural = 100000;

struct GateStyle {
  qreal margin = 4, padX = 12, padY = 10, radius = 8, icon = 14, stroke = 1.75, gap = 8;
  static const GateStyle& of() {
    static const GateStyle s;
    return s;
  }
};

// Where strips of a scroll key were left, oldest first out.
std::map<QString, qreal>& keptOffsets() {
  static std::map<QString, qreal> kept;
  return kept;
}

void keepOffset(const QString& key, qreal offset) {
  auto& kept = keptOffsets();
  if (kept.size() >= 200 && !kept.contains(key)) kept.erase(kept.begin());
  kept[key] = offset;
}

}  // namespace

const QStringList& richIconNames() {
  static const QStringList names =
      QStringLiteral(
          "map map-pin bed utensils landmark shopping-bag bus navigation house briefcase route "
          "locate images footprints bike car ticket droplet wind cloud-sun cloud-fog "
          "cloud-drizzle cloud-rain cloud-lightning cloud-snow")
          .split(u' ');
  return names;
}

bool isRichIcon(const QString& name) { return richIconNames().contains(name); }

QString kindLabel(const QString& kind) {
  const PlaceKind* k = placeKind(kind);
  return k ? QString::fromUtf16(k->label) : QStringLiteral("Место");
}

QString kindIcon(const QString& kind) {
  const PlaceKind* k = placeKind(kind);
  return k ? QString::fromUtf16(k->icon) : QStringLiteral("map-pin");
}

RichIcon::RichIcon(QString name, qreal size, QColor color, qreal strokeWidth)
    : _name(std::move(name)), _size(size), _color(color), _strokeWidth(strokeWidth) {}

QColor RichIcon::effectiveColor(const feed::PaintEnv& env) const {
  if (_color.isValid()) return _color;
  return env.tokens ? env.tokens->text : QColor(Qt::black);
}

void RichIcon::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  LucideIcon::paint(p, QRectF(at, QSizeF(_size, _size)), LucideIcon::pathOf(_name),
                    effectiveColor(env), _strokeWidth);
  p.restore();
}

const TextStyle& richBody() {
  static const TextStyle s = sans(13.5, 19, 400, 0);
  return s;
}

const TextStyle& richTitle() {
  static const TextStyle s = sans(14.5, 20, 600, -0.005);
  return s;
}

const TextStyle& richLabel() {
  static const TextStyle s = sans(13, 17, 500, 0);
  return s;
}

const TextStyle& richCaption() {
  static const TextStyle s = sans(12, 16, 400, 0);
  return s;
}

TextStyle shown(const TextStyle& style) { return AppTextScale::apply(style, AppTextScale::instance().effective()); }
TextStyle shownBody() { return shown(richBody()); }
TextStyle shownTitle() { return shown(richTitle()); }
TextStyle shownLabel() { return shown(richLabel()); }
TextStyle shownCaption() { return shown(richCaption()); }

// ---- RichScroll ------------------------------------------------------------------------------

RichScroll::RichScroll(feed::BlockPtr child) : _child(std::move(child)) {
  if (!_child) _child = std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
  adopt(*_child);
}

QSizeF RichScroll::layout(qreal width) {
  _content = _child->size(kNatural);
  const qreal shown = std::min(width, _content.width());
  _extent = std::max<qreal>(0, _content.width() - shown);
  _offset = std::clamp<qreal>(_offset, 0, _extent);
  scrolled();
  return {shown, _content.height()};
}

bool RichScroll::scrollBy(qreal dx) {
  const qreal next = std::clamp<qreal>(_offset + dx, 0, _extent);
  if (next == _offset) return false;
  _offset = next;
  scrolled();
  markDirty(false);
  return true;
}

void RichScroll::scrollTo(qreal x) { scrollBy(x - _offset); }

void RichScroll::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  p.save();
  p.setClipRect(QRectF(at, lastSize()), Qt::IntersectClip);
  const QPointF shift(-_offset, 0);
  const feed::PaintEnv inner = env.shifted(shift);
  _child->notePainted(inner);
  _child->paint(p, at + shift, inner);
  p.restore();
}

std::optional<feed::Hit> RichScroll::hitTest(QPointF point) const {
  const QRectF area(QPointF(), lastSize());
  if (!area.contains(point)) return std::nullopt;
  const QPointF shift(-_offset, 0);
  std::optional<feed::Hit> hit = _child->hitTest(point - shift);
  if (hit) hit->rect = hit->rect.translated(shift).intersected(area);
  if (_extent <= 0) return hit;
  if (!hit) {
    hit = feed::Hit{};
    hit->key = QStringLiteral("rich-scroll");
    hit->rect = area;
    hit->cursor = Qt::ArrowCursor;
  }
  std::weak_ptr<const Block> weak = weak_from_this();
  auto* self = const_cast<RichScroll*>(this);
  if (!hit->scrollX) hit->scrollX = [weak, self](qreal dx) { return weak.lock() ? self->scrollBy(dx) : false; };
  // Buttons keep their presses; elsewhere the content follows the pointer.
  if (!hit->press && !hit->dragX) hit->dragX = [weak, self](qreal dx) {
    if (weak.lock()) self->scrollBy(-dx);
  };
  return hit;
}

void RichScroll::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!rect) {
    _child->place(viewport, rect);
    return;
  }
  _child->place(viewport, QRectF(rect->topLeft() - QPointF(_offset, 0), _content));
}

int RichScroll::selectionOffsetAt(QPointF point) const {
  return _child->selectionOffsetAt(point + QPointF(_offset, 0));
}

// ---- FadeScroll ------------------------------------------------------------------------------

FadeScroll::FadeScroll(feed::BlockPtr child, QString scrollKey, QColor color, core::Clock& clock)
    : RichScroll(std::move(child)), _clock(clock), _scrollKey(std::move(scrollKey)), _color(color) {}

QSizeF FadeScroll::layout(qreal width) {
  const QSizeF size = RichScroll::layout(width);
  if (!_restored) {
    _restored = true;
    if (auto it = keptOffsets().find(_scrollKey); !_scrollKey.isEmpty() && it != keptOffsets().end()) {
      // Asked from this layout: the owner need not hear of it.
      auto owner = std::exchange(changed, nullptr);
      scrollTo(it->second);
      changed = std::move(owner);
    }
  }
  _update();
  return size;
}

void FadeScroll::scrolled() {
  if (!_restored) return;  // before the first layout nothing is measured yet
  if (!_scrollKey.isEmpty()) keepOffset(_scrollKey, offset());
  _update();
}

void FadeScroll::_update() {
  const bool left = offset() > kEnd;
  const bool right = offset() < maxOffset() - kEnd;
  if (left == _left.shown && right == _right.shown) return;
  const qint64 now = _clock.epochMs();
  for (auto [edge, flag] : {std::pair{&_left, left}, std::pair{&_right, right}}) {
    if (edge->shown == flag) continue;
    edge->from = _opacity(*edge, now);
    edge->shown = flag;
    edge->since = now;
  }
  // Drawn by the paint that follows the layout or the scroll.
  ++_flagChanges;
}

qreal FadeScroll::_opacity(const Edge& e, qint64 now) {
  const qreal target = e.shown ? 1 : 0;
  if (e.since < 0) return target;
  const qreal t = std::clamp<qreal>(qreal(now - e.since) / kFadeMs, 0, 1);
  return e.from + (target - e.from) * t;
}

qreal FadeScroll::fadeOpacity(bool left) const { return _opacity(left ? _left : _right, _clock.epochMs()); }

void FadeScroll::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  RichScroll::paint(p, at, env);
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const QColor edge = _color.isValid() ? _color : t.card;
  const qint64 now = _clock.epochMs();
  const QSizeF size = lastSize();
  bool moving = false;
  for (bool left : {true, false}) {
    const Edge& e = left ? _left : _right;
    const qreal opacity = _opacity(e, now);
    if (e.since >= 0 && now - e.since < kFadeMs) moving = true;
    if (opacity <= 0) continue;
    const qreal band = std::min(kBand, size.width());
    const QRectF rect(left ? at.x() : at.x() + size.width() - band, at.y(), band, size.height());
    QColor clear = edge;
    clear.setAlphaF(0);
    QLinearGradient g(left ? rect.topLeft() : rect.topRight(), left ? rect.topRight() : rect.topLeft());
    g.setColorAt(0, edge);
    g.setColorAt(1, clear);
    p.save();
    p.setOpacity(p.opacity() * opacity);
    p.fillRect(rect, g);
    p.restore();
  }
  if (moving) {
    // The next frame of a fade still running.
    std::weak_ptr<const Block> weak = weak_from_this();
    auto* self = const_cast<FadeScroll*>(this);
    QTimer::singleShot(16, [weak, self] {
      if (weak.lock()) self->markDirty(false);
    });
  }
}

// ---- ForeignGate -----------------------------------------------------------------------------

ForeignGate::ForeignGate(QString text, QString icon, std::function<feed::BlockPtr()> builder)
    : _text(std::move(text)), _icon(std::move(icon)), _builder(std::move(builder)) {}

void ForeignGate::show() {
  if (_content) return;
  if (_builder) _content = _builder();
  if (!_content) _content = std::make_shared<feed::SpaceBlock>(QSizeF(0, 0));
  adopt(*_content);
  markDirty();
}

QSizeF ForeignGate::layout(qreal width) {
  if (_content) return _content->size(width);
  const auto& s = GateStyle::of();
  const QFontMetricsF fm(AppText::label().font());
  const qreal room = std::max<qreal>(0, width - 2 * s.padX - s.icon - s.gap);
  _textWidth = std::min(fm.horizontalAdvance(_text), room);
  const qreal height = std::max<qreal>(s.icon, AppText::label().lineHeight().value_or(fm.height())) + 2 * s.padY;
  return {std::min(width, 2 * s.padX + s.icon + s.gap + _textWidth), height + 2 * s.margin};
}

QRectF ForeignGate::pillRect() const {
  if (_content) return {};
  const auto& s = GateStyle::of();
  const QSizeF size = lastSize();
  return {0, s.margin, size.width(), std::max<qreal>(0, size.height() - 2 * s.margin)};
}

void ForeignGate::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (_content) {
    WrapperBlock::paint(p, at, env);
    return;
  }
  notePainted(env);
  const auto& s = GateStyle::of();
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::light();
  const QRectF pill = pillRect().translated(at);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.accentTint);
  p.drawRoundedRect(pill, s.radius, s.radius);
  if (env.hoverKey == QLatin1String(kKey) || env.pressedKey == QLatin1String(kKey)) {
    p.setBrush(env.pressedKey == QLatin1String(kKey) ? t.pressed : t.hover);
    p.drawRoundedRect(pill, s.radius, s.radius);
  }
  const QRectF icon(pill.left() + s.padX, pill.center().y() - s.icon / 2, s.icon, s.icon);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_icon), t.accentText, s.stroke);
  const QFont font = AppText::label().font();
  p.setFont(font);
  p.setPen(t.accentText);
  const QRectF text(icon.right() + s.gap, pill.top(), _textWidth, pill.height());
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             QFontMetricsF(font).elidedText(_text, Qt::ElideRight, _textWidth));
  p.restore();
}

std::optional<feed::Hit> ForeignGate::hitTest(QPointF point) const {
  if (_content) return WrapperBlock::hitTest(point);
  const QRectF pill = pillRect();
  if (!pill.contains(point)) return std::nullopt;
  feed::Hit hit;
  hit.key = QString::fromLatin1(kKey);
  hit.rect = pill;
  std::weak_ptr<const Block> weak = weak_from_this();
  auto* self = const_cast<ForeignGate*>(this);
  hit.press = [weak, self](QPoint, QRect) {
    if (weak.lock()) self->show();
  };
  return hit;
}

QString ForeignGate::plainText() const { return _content ? _content->plainText() : QString(); }

}  // namespace rich
