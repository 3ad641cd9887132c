#include "places/places_card.h"

#include <QAccessible>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <cmath>

#include "api/maps_api.h"
#include "places/place_card.h"
#include "places/place_extra.h"
#include "places/places_kept.h"
#include "places/places.h"
#include "places/places_view.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace places {

namespace {

// Between looks at a card loading off view, and how far left of the
// viewport it is laid out.
constexpr int kOffViewPollMs = 50;
constexpr qreal kOffViewGap = 1000;

QString titleOf(const rich::PlacesBlock& b) {
  return b.title.value_or(b.routeMode ? QStringLiteral("Маршрут") : QStringLiteral("Места"));
}

}  // namespace

PlacesCard::PlacesCard(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block)
    : agentask::WidgetBlock([env, block]() -> QWidget* { return new PlacesBlockView(env, block, nullptr, true); }),
      _env(env), _block(block) {
  QStringList names;
  for (const rich::RichPlace& p : _block->places) names << p.name;
  _summary = titleOf(*_block) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
}

PlacesBlockView* PlacesCard::view() const { return dynamic_cast<PlacesBlockView*>(widget()); }

bool PlacesCard::settled() const {
  const PlacesBlockView* v = view();
  return v && v->settled();
}

void PlacesCard::makeLive(bool focus) {
  _focusWhenShown = _focusWhenShown || focus;
  if (_live) {
    if (_offView) _bringIntoView();
    return;
  }
  _live = true;
  if (!_offView) _picture = QPixmap();
  makeWidget();
  markDirty();
}

void PlacesCard::_makeOffView() {
  if (_live) return;
  // A listening screen reader reads the live view where it shows.
  if (QAccessible::isActive()) {
    makeLive();
    return;
  }
  // The live view is as tall as the still form: the feed needs no new
  // layout, nor a frame, until the view rests.
  _offView = true;
  _live = true;
  makeWidget();
  if (_viewport) place(_viewport, _placedAt);
}

void PlacesCard::_pollOffView(int ms) {
  if (_polling) return;
  _polling = true;
  std::weak_ptr<const feed::Block> weak = weak_from_this();
  QTimer::singleShot(ms, [weak] {
    if (auto b = std::const_pointer_cast<feed::Block>(weak.lock())) static_cast<PlacesCard*>(b.get())->_stepOffView();
  });
}

void PlacesCard::_stepOffView() {
  _polling = false;
  if (!_offView || !_placedAt) return;  // placed again when it scrolls back
  if (PlacesBlockView* v = view()) v->requestMapTiles();
  if (!resting() && !rest()) {
    _pollOffView(kOffViewPollMs);
    return;
  }
  // At rest (its picture is painted from now on): the hidden widget waits
  // where the card shows. Nobody has touched it: its picture is what the
  // card shows first next time.
  if (_viewport && !_focusWhenShown)
    if (const QPixmap& still = picture(); !still.isNull())
      if (std::optional<QString> key = _keptKey(still.devicePixelRatio(), AppTokens::of(_viewport)))
        PlacesKept::of(_env.api).keepPicture(*key, still);
  _offView = false;
  _picture = QPixmap();
  if (_viewport) WidgetBlock::place(_viewport, _placedAt);
}

void PlacesCard::_bringIntoView() {
  _offView = false;
  _picture = QPixmap();
  if (_viewport && _placedAt) WidgetBlock::place(_viewport, _placedAt);
  wake();
  _focusIfShown();
  markDirty(false);
}

PlacesCard::Still PlacesCard::_stillState() const {
  // The live view loading off view: as it shows now.
  if (const PlacesBlockView* v = view()) return v->loading() ? Still::loading : v->mapShown() ? Still::map : Still::none;
  // As the view's first look: a known answer shows at once, one not known is
  // asked for once the view shows; with nothing to ask (no server, a still
  // picture) the places' own coordinates make the map.
  std::optional<maps::MapsResolved> known;
  if (_env.api) {
    const Json body = _block->toJson();
    known = maps::MapsApi::of(_env.api).resolvedIfKnown(body);
    if (!known && !_env.snapshot && !PlacesKept::of(_env.api).refused(maps::MapsApi::requestKey(body)))
      return Still::loading;
  }
  return PlacesMapModel::build(*_block, known).hasMap() ? Still::map : Still::none;
}

QSizeF PlacesCard::layout(qreal width) {
  // A listening screen reader reads the live view's parts.
  if (QAccessible::isActive()) {
    if (_offView) _bringIntoView();
    _live = true;
  }
  // Off view, the still form follows what the live view learns.
  _still = _stillState();
  if (_live) return WidgetBlock::layout(width);
  const int w = std::max(1, int(width));
  return {qreal(w), qreal(PlacesBlockView::lookFor(_env, *_block, w, _still == Still::map, _still == Still::loading).height)};
}

void PlacesCard::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  _viewport = viewport;
  _placedAt = rect;
  if (!_live) return;
  if (_offView) {
    // Left of the viewport's visible part: laid out and loading, never painted there.
    if (rect) WidgetBlock::place(viewport, rect->translated(-rect->right() - kOffViewGap, 0));
    else WidgetBlock::place(viewport, std::nullopt);
    if (rect) _pollOffView(0);
    return;
  }
  WidgetBlock::place(viewport, rect);
  _focusIfShown();
}

void PlacesCard::_focusIfShown() {
  QWidget* w = widget();
  if (!_focusWhenShown || !w || !w->isVisible()) return;
  _focusWhenShown = false;
  for (QWidget* child : w->findChildren<QWidget*>())
    if (child->isVisible() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
      // Not as a Tab: the feed takes a Tab's focus on its widgets back to itself.
      child->setFocus(Qt::OtherFocusReason);
      break;
    }
}

std::optional<feed::Hit> PlacesCard::hitTest(QPointF point) const {
  if (_live && !_offView) return WidgetBlock::hitTest(point);
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  // The pointer over the still card makes the live one, which takes it from there.
  std::weak_ptr<const feed::Block> weak = weak_from_this();
  auto wake = [weak] {
    if (auto b = std::const_pointer_cast<feed::Block>(weak.lock())) static_cast<PlacesCard*>(b.get())->makeLive();
  };
  feed::Hit hit;
  hit.key = QStringLiteral("places-still");
  hit.rect = QRectF(QPointF(), lastSize());
  hit.cursor = Qt::ArrowCursor;
  hit.enter = [wake](QWidget*, QPoint) { wake(); };
  hit.press = [wake](QPoint, QRect) { wake(); };
  return hit;
}

void PlacesCard::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  // A keyboard stop of its message: Tab walks into the live card's controls;
  // on the still form (or the picture it rests as) Enter or Space brings
  // them and gives the first one the focus.
  feed::AccessibleNode node;
  node.key = QStringLiteral("places");
  node.role = QAccessible::Grouping;
  node.name = _summary;
  if (_live && !resting() && !_offView) {
    WidgetBlock::paint(p, at, env);
    node.widget = widget();
  } else {
    if (resting()) {
      WidgetBlock::paint(p, at, env);
    } else {
      // Drawn once into a picture: a scroll only moves it.
      const AppTokens& t = _viewport ? AppTokens::of(_viewport) : AppTokens::light();
      const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
      const QSize size = lastSize().toSize();
      if (_picture.isNull() || _picture.deviceIndependentSize().toSize() != size || _picture.devicePixelRatio() != dpr ||
          _pictureTokens != &t || _pictureOf != _still ||
          (_pictureKept && PlacesKept::of(_env.api).generation() != _keptGeneration)) {
        std::optional<QPixmap> kept;
        if (!_live)
          if (std::optional<QString> key = _keptKey(dpr, t)) {
            kept = PlacesKept::of(_env.api).picture(*key);
            _keptGeneration = PlacesKept::of(_env.api).generation();
          }
        _pictureKept = kept && kept->deviceIndependentSize().toSize() == size;
        if (_pictureKept) {
          _picture = std::move(*kept);
        } else {
          _picture = QPixmap((QSizeF(size) * dpr).toSize());
          _picture.setDevicePixelRatio(dpr);
          _picture.fill(Qt::transparent);
          QPainter into(&_picture);
          _paintStill(into, t);
        }
        _pictureTokens = &t;
        _pictureOf = _still;
      }
      p.drawPixmap(QPointF(std::floor(at.x()), std::floor(at.y())), _picture);
      if (!_live && !_pictureKept) _wakeAfterFrame();
    }
    std::weak_ptr<const feed::Block> weak = weak_from_this();
    node.press = [weak] {
      auto b = std::const_pointer_cast<feed::Block>(weak.lock());
      if (!b) return;
      auto* card = static_cast<PlacesCard*>(b.get());
      card->wake();
      card->makeLive(true);
      card->_focusIfShown();  // a picture woken shows its widget at once
    };
  }
  env.noteAccessible(std::move(node), QRectF(QPointF(), lastSize()));
}

void PlacesCard::_wakeAfterFrame() const {
  // The places' details and the map come right after the frame that first
  // showed the card, so the chat's first frame does not wait for them.
  if (_wakeQueued) return;
  _wakeQueued = true;
  std::weak_ptr<const feed::Block> weak = weak_from_this();
  QTimer::singleShot(0, [weak] {
    if (auto b = std::const_pointer_cast<feed::Block>(weak.lock())) static_cast<PlacesCard*>(b.get())->_makeOffView();
  });
}

std::optional<QString> PlacesCard::_keptKey(qreal dpr, const AppTokens& t) const {
  if (!_env.api || _env.snapshot || _stillState() != Still::map) return std::nullopt;
  const Json body = _block->toJson();
  const QString request = maps::MapsApi::requestKey(body);
  const bool answered = maps::MapsApi::of(_env.api).resolvedIfKnown(body).has_value();
  if (!answered && !PlacesKept::of(_env.api).refused(request)) return std::nullopt;
  // What else the rested card shows: its width and map height, the theme,
  // the text scale, the pixel ratio and the hotels whose watch was sent.
  QStringList sent = PlaceExtra::sentIn(_env).values();
  sent.sort();
  return placesSignature(_block) + u'|' + sent.join(u',') + QStringLiteral("|%1|%2|%3|%4|%5|%6")
                                       .arg(int(lastWidth()))
                                       .arg(mapHeightIn(_viewport))
                                       .arg(quintptr(&t), 0, 16)
                                       .arg(AppTextScale::of(_viewport))
                                       .arg(dpr)
                                       .arg(answered ? u'a' : u'r');
}

void PlacesCard::_paintStill(QPainter& p, const AppTokens& t) const {
  const int w = std::max(1, int(lastWidth()));
  const PlacesLook look = PlacesBlockView::lookFor(_env, *_block, w, _still == Still::map, _still == Still::loading);
  p.setRenderHint(QPainter::Antialiasing);
  drawRoundedBox(p, look.card, 0.5, 18, QPen(t.divider, 1), t.card);
  LucideIcon::paint(p, look.icon, LucideIcon::pathOf(QStringLiteral("map")), t.accentText, 1.75);
  const TextStyle titleStyle = AppTextScale::at(nullptr, rich::richTitle());
  drawText(p, layText(titleOf(*_block), titleStyle, look.title.width(), 2), look.title, Qt::AlignLeft, t.text);
  if (!look.expand.isEmpty()) {
    const QRectF icon(look.expand.center().x() - 10, look.expand.center().y() - 10, 20, 20);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("maximize")), t.text2, 1.75);
  }
  if (!look.map.isEmpty()) {
    p.fillRect(look.map, t.inset());
    QColor c = t.text3;
    c.setAlphaF(0.6);
    const QRectF icon(look.map.center().x() - 14, look.map.center().y() - 14, 28, 28);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("map")), c, 1.75);
  }
  // The bars' shapes: the layer pills, the first place's line and the tiles.
  p.setPen(Qt::NoPen);
  p.setBrush(t.inset());
  if (!look.top.isEmpty()) p.drawRoundedRect(QRectF(look.top.left() + 10, look.top.top() + 6, 124, 28), 14, 14);
  if (!look.actions.isEmpty()) {
    const TextStyle lineStyle = AppText::tnum(rich::shownCaption());
    const qreal lineH = std::ceil(lineHeightOf(lineStyle)) + 2;
    drawLine(p, QStringLiteral("1. ") + _block->places.front().name, AppText::weight(lineStyle, 600),
             QRectF(look.actions.left() + 10, look.actions.top() + 6, look.actions.width() - 20, lineH), Qt::AlignLeft,
             t.text);
    const int tiles = 4;
    const qreal tileW = (look.actions.width() - 20 - (tiles - 1) * 6) / tiles;
    p.setPen(Qt::NoPen);
    p.setBrush(t.inset());
    for (int i = 0; i < tiles; ++i)
      p.drawRoundedRect(QRectF(look.actions.left() + 10 + i * (tileW + 6) + 2, look.actions.top() + 6 + lineH + 6,
                               tileW - 4, 50),
                        10, 10);
  }
  // The carousel's cards as far as they show: numbered, with their names.
  p.setClipRect(look.carousel.intersected(look.card.adjusted(1, 0, -1, 0)));
  const TextStyle nameStyle = AppTextScale::at(nullptr, AppText::weight(AppText::body(), 600));
  const TextStyle numberStyle = AppTextScale::at(nullptr, AppText::weight(AppText::caption(), 700));
  for (int i = 0; i < int(_block->places.size()); ++i) {
    const qreal x = PlaceCarousel::kPad + i * (look.cardWidth + PlaceCarousel::kGap);
    if (x >= look.card.right()) break;
    const QRectF card(x, look.carousel.top() + 4, look.cardWidth, look.cardHeight);
    drawRoundedBox(p, card, 0.5, 14, QPen(t.divider, 1), t.card);
    const QRectF dot(card.left() + 12, card.top() + 12, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(dot);
    drawLine(p, QString::number(i + 1), numberStyle, dot, Qt::AlignHCenter, Qt::white);
    const QRectF name(dot.right() + 8, card.top() + 8, card.width() - (dot.right() + 8 - card.left()) - 12, 30);
    drawLine(p, _block->places[std::size_t(i)].name, nameStyle, name, Qt::AlignLeft, t.text);
  }
}

feed::BlockPtr buildPlacesBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto model = rich::cachedBlockParse<rich::PlacesBlock>(
      QStringLiteral("places"), body, [](const QString& text) -> std::optional<rich::PlacesBlock> {
        auto parsed = rich::PlacesBlock::parse(text);
        return parsed ? std::optional<rich::PlacesBlock>(*parsed) : std::nullopt;
      });
  if (!model || model->places.empty()) return nullptr;
  return std::make_shared<PlacesCard>(env, model);
}

}  // namespace places
