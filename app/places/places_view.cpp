#include "places/places_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <map>

#include "api/api.h"
#include "core/failures.h"
#include "maps/map_links.h"
#include "maps/tile_map_view.h"
#include "places/map_bars.h"
#include "places/map_session.h"
#include "places/map_view.h"
#include "places/place_card.h"
#include "places/places_kept.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "reply/rich_elements.h"
#include "reply/rich_icon_button.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.places")

namespace places {

namespace {

bool darkTheme(const QWidget* w) { return AppTokens::of(w).brightness == Brightness::dark; }

const QMarginsF kInlinePadding(36, 44, 52, 30);

QString blockTitle(const rich::PlacesBlock& b) {
  if (b.title) return *b.title;
  return b.routeMode ? QStringLiteral("Маршрут") : QStringLiteral("Места");
}

void requestLayout(QWidget* w) {
  w->updateGeometry();
  QCoreApplication::postEvent(w, new QEvent(QEvent::LayoutRequest));
}

// The pulsing box in the map's place while the places are looked up.
class MapPlaceholder : public QWidget {
 public:
  explicit MapPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("map-placeholder"));
    _pulse.setStartValue(0.35);
    _pulse.setKeyValueAt(0.5, 0.9);
    _pulse.setEndValue(0.35);
    _pulse.setDuration(1400);
    _pulse.setLoopCount(-1);
    connect(&_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }

 protected:
  void showEvent(QShowEvent*) override {
    if (!AppMotion::reduce(this)) _pulse.start();
  }
  void hideEvent(QHideEvent*) override { _pulse.stop(); }
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.inset());  // the map background
    QColor c = t.text3;
    c.setAlphaF(_pulse.state() == QAbstractAnimation::Running ? _pulse.currentValue().toReal() : 0.6);
    const QRectF box(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    LucideIcon::paint(p, box, LucideIcon::pathOf(QStringLiteral("map")), c, 1.75);
  }

 private:
  QVariantAnimation _pulse;
};

// The route chip over the map.
class RouteChip : public QWidget {
 public:
  explicit RouteChip(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("map-route-chip"));
  }
  void setText(QString text) {
    _text = std::move(text);
    const TextStyle s = AppText::tnum(rich::shownCaption());
    resize(int(std::ceil(textWidth(_text, s))) + 20, int(std::ceil(lineHeightOf(s))) + 10);
    update();
  }
  const QString& text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = t.card;
    fill.setAlphaF(0.94);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    drawLine(p, _text, AppText::tnum(rich::shownCaption()), r.adjusted(9, 0, -9, 0), Qt::AlignHCenter, t.text);
  }

 private:
  QString _text;
};

// The rounded, bordered card the block sits in.
class BlockFrame : public QWidget {
 public:
  explicit BlockFrame(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("places-block")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No corner mask: nothing inside reaches the rounded corners, and a
    // masked card clips every child's paint region by region.
    drawRoundedBox(p, QRectF(rect()), 0.5, 18, QPen(t.divider, 1), t.card);
  }
};

QWidget* zoomColumn(QWidget* parent, int size, int gap, std::function<void(double)> zoom, std::function<void()> all) {
  auto* column = new QWidget(parent);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(4, 4, 4, 4);
  v->setSpacing(gap);
  auto* in = new MapRoundButton(QStringLiteral("plus"), QStringLiteral("Приблизить"), [zoom] { zoom(1); }, size, column);
  in->setObjectName(QStringLiteral("map-zoom-in"));
  auto* out = new MapRoundButton(QStringLiteral("minus"), QStringLiteral("Отдалить"), [zoom] { zoom(-1); }, size, column);
  out->setObjectName(QStringLiteral("map-zoom-out"));
  auto* show = new MapRoundButton(QStringLiteral("locate"), QStringLiteral("Показать все места"), std::move(all), size, column);
  show->setObjectName(QStringLiteral("map-show-all"));
  v->addWidget(in);
  v->addWidget(out);
  v->addWidget(show);
  column->adjustSize();
  return column;
}

}  // namespace

QString routeSummary(const std::optional<maps::ResolvedRoute>& route) {
  if (!route) return {};
  QStringList parts;
  if (route->distanceM && *route->distanceM > 0) {
    const int m = *route->distanceM;
    if (m < 1000)
      parts << QString::number(m) + QStringLiteral(" м");
    else
      parts << QString::number(m / 1000.0, 'f', m < 10000 ? 1 : 0).replace(u'.', u',') + QStringLiteral(" км");
  }
  if (route->durationS && *route->durationS > 0) {
    const qint64 minutes = std::lround(*route->durationS / 60.0);
    if (minutes < 60) {
      parts << QString::number(minutes) + QStringLiteral(" мин");
    } else {
      QString text = QString::number(minutes / 60) + QStringLiteral(" ч");
      if (minutes % 60) text += u' ' + QString::number(minutes % 60) + QStringLiteral(" мин");
      parts << text;
    }
  }
  return parts.join(QStringLiteral(" · "));
}

int mapHeightIn(const QWidget* context) { return ::isNarrow(context) ? 220 : 280; }

const QString& placesSignature(const std::shared_ptr<const rich::PlacesBlock>& block) {
  static std::map<std::weak_ptr<const rich::PlacesBlock>, QString, std::owner_less<>> table;
  static const QString none;
  if (!block) return none;
  if (auto it = table.find(block); it != table.end()) return it->second;
  for (auto it = table.begin(); it != table.end();) it = it->first.expired() ? table.erase(it) : std::next(it);
  Json places = Json::array();
  for (const rich::RichPlace& p : block->places) places.push_back(p.toFullJson());
  Json sig = Json::object();
  sig["title"] = block->title ? Json(block->title->toStdString()) : Json(nullptr);
  sig["coords"] = block->gcj02 ? "gcj02" : "wgs84";
  sig["route"] = block->routeMode ? Json(block->routeMode->toStdString()) : Json(nullptr);
  sig["places"] = std::move(places);
  return table[block] = QString::fromStdString(sig.dump());
}

// ---- Round button ----------------------------------------------------------------------------

MapRoundButton::MapRoundButton(QString icon, QString tooltip, std::function<void()> tap, int size, QWidget* parent,
                               QColor color)
    : QWidget(parent) {
  setFixedSize(size + 8, size + 8);
  auto* button = new rich::RichIconButton(std::move(icon), std::move(tooltip), std::move(tap), size, color, this);
  button->setFixedSize(size, size);
  button->move(4, 3);
}

void MapRoundButton::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(4, 3, width() - 8, height() - 8);
  paintShadows(p, circle, circle.width() / 2, {BoxShadow{{0, 1}, 6, 0, QColor(0, 0, 0, 51)}});
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawEllipse(circle);
}

// ---- The block view --------------------------------------------------------------------------

PlacesBlockView::PlacesBlockView(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block, QWidget* parent,
                                 bool resolveWhenShown)
    : QWidget(parent), _env(std::move(env)), _block(std::move(block)) {
  setObjectName(QStringLiteral("places-block-view"));
  const AppTokens& t = AppTokens::of(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 8);
  _card = new BlockFrame(this);
  _card->setMaximumWidth(kMaxWidth);
  outer->addWidget(_card);
  auto* column = new QVBoxLayout(_card);
  column->setContentsMargins(0, 0, 0, 10);
  column->setSpacing(0);

  auto* head = new QWidget(_card);
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(14, 10, 8, 8);
  row->setSpacing(8);
  auto* icon = new LucideIcon(QStringLiteral("map"), 18, head);
  icon->setColor(t.accentText);
  row->addWidget(icon, 0, Qt::AlignTop);
  _title = new KitLabel(blockTitle(*_block), rich::richTitle(), t.text, 2, head);
  _title->setObjectName(QStringLiteral("places-title"));
  row->addWidget(_title, 1);
  QPointer<PlacesBlockView> self(this);
  auto* expand = new rich::RichIconButton(QStringLiteral("maximize"), QStringLiteral("Развернуть"), [self] {
    if (self) self->expand();
  }, 32, {}, head);
  expand->setObjectName(QStringLiteral("places-expand"));
  // Read out of the card, the tooltip alone would not say what it unfolds.
  expand->setSemanticLabel(QStringLiteral("Развернуть карту"));
  row->addWidget(expand, 0, Qt::AlignTop);
  _expand = expand;
  column->addWidget(head);

  _resolve(!resolveWhenShown);
  _model = PlacesMapModel::build(*_block, _answer);
  _session = std::make_shared<PlacesMapSession>(_env, _model);
  _lastSelected = _session->selected();
  // The map opens on its own fit, not on the session's first request.
  _glide = std::make_unique<maps::MapGlide>(_controller);
  _glide->skipTo(_session->ask());
  connect(_session.get(), &PlacesMapSession::changed, this, [this] { _sessionChanged(); });

  _top = new MapTopBar(_session.get(), false, _card);
  column->addWidget(_top);
  _mapBox = new QWidget(_card);
  _mapBox->setObjectName(QStringLiteral("places-map-box"));
  _mapBox->setFixedHeight(mapHeightIn(this));
  _mapBox->installEventFilter(this);
  _placeholder = new MapPlaceholder(_mapBox);
  column->addWidget(_mapBox);
  _actions = new MapActionBar(_session.get(), false, _card);
  column->addWidget(_actions);
  _carousel = new PlaceCarousel(_env, CarouselInput{_block->places, false, {}, {}, {}, {}, {}}, _card);
  column->addSpacing(4);
  column->addWidget(_carousel);
  _cardWidth = _carousel->cardWidth();

  _frame.setSingleShot(true);
  _frame.setInterval(0);
  connect(&_frame, &QTimer::timeout, this, [this] { _afterFrame(); });
  _rebuild();
}

PlacesBlockView::~PlacesBlockView() {
  if (_session) {
    disconnect(_session.get(), nullptr, this, nullptr);
    _session->release();
  }
}

QString PlacesBlockView::title() const { return blockTitle(*_block); }

bool PlacesBlockView::mapShown() const { return !loading() && _model.hasMap(); }

bool PlacesBlockView::settled() const {
  if (loading() || _frame.isActive() || (_carousel && _carousel->moving())) return false;
  if (_session && _session->spotsLoading()) return false;
  if (mapShown() && !_map) return false;  // made once its box has a width
  if (_glide && _glide->gliding()) return false;
  // A photo still coming would be grey in the picture the card rests as.
  if (_carousel)
    for (int i = 0; i < _carousel->cardCount(); ++i)
      if (const PlaceCard* card = _carousel->card(i); card && !card->pictureSettled()) return false;
  const maps::TileMapView* tiles = _map ? _map->view() : nullptr;
  return !(tiles && tiles->isVisible() && (tiles->pendingTiles() > 0 || tiles->unheldTiles() > 0));
}

void PlacesBlockView::requestMapTiles() {
  maps::TileMapView* tiles = _map ? _map->view() : nullptr;
  if (tiles && tiles->isVisible()) tiles->requestShown();
}

void PlacesBlockView::showEvent(QShowEvent*) {
  if (_resolveOnShow) {
    _resolve();
    _remodel();
    _rebuild();
  }
  // A selection made while hidden (on the full-screen map) moves the map now.
  _frame.start();
}

void PlacesBlockView::setBlock(std::shared_ptr<const rich::PlacesBlock> block) {
  if (!block || block == _block) return;
  const bool same = placesSignature(block) == placesSignature(_block);
  _block = std::move(block);
  if (same) return;
  _title->setText(blockTitle(*_block));
  _resolve();
  _remodel();
  _rebuild();
}

void PlacesBlockView::_resolve(bool now) {
  _resolveOnShow = false;
  const Json body = _block->toJson();
  const int g = ++_generation;
  if (!_env.api) {
    _answer.reset();
    _failed = true;
    return;
  }
  maps::MapsApi& net = maps::MapsApi::of(_env.api);
  if (auto known = net.resolvedIfKnown(body)) {
    _answer = std::move(known);
    _failed = false;
    return;
  }
  _answer.reset();
  _failed = false;
  if (_env.snapshot) {
    _failed = true;  // a still picture fetches nothing
    return;
  }
  const QString key = maps::MapsApi::requestKey(body);
  if (PlacesKept::of(_env.api).refused(key)) {
    _failed = true;  // as the server answered last time
    return;
  }
  if (!now) {
    _resolveOnShow = true;  // loading until it shows
    return;
  }
  _tasks.start([self = QPointer<PlacesBlockView>(this), api = _env.api, body, key, g]() -> QCoro::Task<> {
    try {
      auto asking = maps::MapsApi::of(api).mapsResolve(body);
      maps::MapsResolved answer = co_await std::move(asking);
      PlacesKept::of(api).noteAnswered(key);
      if (!self || self->_generation != g) co_return;
      self->_answer = std::move(answer);
      self->_remodel();
      self->_rebuild();
    } catch (const ApiError& e) {
      if (PlacesKept::refusal(e.status)) PlacesKept::of(api).noteRefused(key);
      if (!self || self->_generation != g) co_return;
      logDropped(lcArea(), "places resolve");
      self->_failed = true;
      self->_rebuild();
    } catch (const std::exception&) {
      if (!self || self->_generation != g) co_return;
      logDropped(lcArea(), "places resolve");
      self->_failed = true;
      self->_rebuild();
    }
  });
}

void PlacesBlockView::_remodel() {
  _model = PlacesMapModel::build(*_block, _answer);
  if (_session) _session->setModel(_model);
}

void PlacesBlockView::_sessionChanged() {
  _rebuild();
  _frame.start();
}

void PlacesBlockView::_afterFrame() {
  if (!_session || !isVisible()) return;
  if (!_glide) _glide = std::make_unique<maps::MapGlide>(_controller);
  if (_glide->ready()) {
    const PlacesMapModel model = _session->model();
    _glide->follow(_session->ask(), [model](int i) { return model.pointOf(i); }, _session->layerOf(darkTheme(this)),
                   kInlinePadding, !AppMotion::reduce(this));
  }
  if (_session->selected() != _lastSelected) {
    _lastSelected = _session->selected();
    if (_lastSelected) bringCard(*_lastSelected);
  }
}

void PlacesBlockView::bringCard(int index) {
  if (!_carousel || _cardWidth <= 0) return;
  _carousel->bring(index, int(AppMotion::d(this, std::chrono::milliseconds(300)).count()));
}

void PlacesBlockView::tapPin(int index) {
  if (_session) _session->select(index, _session->routeShown());
}

void PlacesBlockView::expand(std::optional<int> index) {
  platform::outliving([&] { return showPlacesMap(this, _env, _model, index, _session); });
}

void PlacesBlockView::openOne(int index) {
  const auto point = _model.pointOf(index);
  if (!point || index >= int(_block->places.size())) return;
  std::vector<maps::MapPoint> one{{_block->places[std::size_t(index)].name, point->first, point->second}};
  platform::outliving([&] { return maps::openInMaps(this, _env, _model.inChina, std::move(one), _model.region == maps::MapRegion::russia,
                                     std::nullopt, _session ? mapOpener(*_session) : maps::OpenWeb(&maps::openWebUrl)); });
}

void PlacesBlockView::_rebuild() {
  const bool shown = mapShown();
  const bool busy = loading();
  _expand->setVisible(shown);
  _top->setVisible(shown);
  _actions->setVisible(shown);
  _mapBox->setVisible(shown || busy);
  _placeholder->setVisible(busy);
  QPointer<PlacesBlockView> self(this);
  if (shown) {
    RichMapInput in;
    in.context = _env;
    in.model = _session->model();
    in.layer = _session->layerOf(darkTheme(this));
    in.feed = true;
    in.attribution = true;
    in.selected = _session->selected();
    in.onPin = [self](int i) {
      if (self) self->tapPin(i);
    };
    in.fitPadding = kInlinePadding;
    in.originPoint = _session->originPoint();
    in.originKind = _session->origin().value_or(QStringLiteral("home"));
    in.originLine = _session->originLine();
    in.originStraight = _session->originLineStraight();
    if (!_map && _mapBox->width() < 100) {
      // Made once the box has its width, so its first fit is on the real size.
    } else if (!_map) {
      _map = new RichMap(std::move(in), &_controller, _mapBox);
      _map->setObjectName(QStringLiteral("feed-map"));
      _chip = new RouteChip(_mapBox);
      QPointer<PlacesMapSession> session(_session.get());
      _zoom = zoomColumn(_mapBox, 30, 6,
                         [self](double d) {
                           if (!self) return;
                           if (!self->_glide) self->_glide = std::make_unique<maps::MapGlide>(self->_controller);
                           self->_glide->zoomBy(d);
                         },
                         [session] {
                           if (session) session->showAll();
                         });
      // Sized before it shows: its first fit takes the size it has then.
      _placeOverlays();
      _map->show();
    } else {
      _map->setInput(std::move(in));
    }
    if (auto* chip = static_cast<RouteChip*>(_chip)) {
      chip->setText(routeSummary(_answer ? _answer->route : std::nullopt));
      chip->setVisible(!chip->text().isEmpty());
      chip->raise();
      _zoom->raise();
    }
  } else if (_map) {
    _map->hide();
  }
  if (_map) _map->setVisible(shown);
  if (_zoom) _zoom->setVisible(shown);

  CarouselInput in;
  in.places = _block->places;
  for (const rich::RichPlace& p : _block->places) in.anyPhoto = in.anyPhoto || p.photo.has_value();
  for (const auto& [i, point] : _model.points) in.mapped.insert(i);
  in.inMaps = [self](int i) {
    if (self) self->openOne(i);
  };
  if (shown) {
    in.onMap = [self](int i) {
      if (self && self->_session) self->_session->select(i);
    };
    in.select = in.onMap;
    in.selected = _session->selected();
  } else {
    in.onMap = [self](int i) {
      if (self) self->expand(i);
    };
  }
  _carousel->setInput(std::move(in));
  _cardWidth = _carousel->cardWidth();
  requestLayout(this);
}

void PlacesBlockView::_placeOverlays() {
  const QRect box = _mapBox->rect();
  _placeholder->setGeometry(box);
  if (_map) _map->setGeometry(box);
  if (_chip) _chip->move(10, 10);
  if (_zoom) _zoom->move(box.width() - _zoom->width() - 4, 4);
}

bool PlacesBlockView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _mapBox && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    if (!_map && mapShown() && _mapBox->width() >= 100)
      QTimer::singleShot(0, this, [self = QPointer<PlacesBlockView>(this)] {
        if (self && !self->_map) self->_rebuild();
      });
    _placeOverlays();
  }
  return QWidget::eventFilter(watched, event);
}

PlacesLook PlacesBlockView::lookFor(const feed::RichBlockContext& env, const rich::PlacesBlock& block, int width,
                                    bool shown, bool busy) {
  // The numbers of the layouts above: the outer margins, the head's row, the
  // bars, the map's box and the carousel under a spacing of 4.
  PlacesLook look;
  const qreal cardW = std::min(width, kMaxWidth);
  const qreal expandSide = rich::RichIconButton::kTap;
  const qreal titleW = std::max<qreal>(0, cardW - 14 - 8 - 18 - 8 - (shown ? 8 + expandSide : 0));
  const TextStyle titleStyle = AppTextScale::at(nullptr, rich::richTitle());
  const qreal titleH = std::ceil(layText(blockTitle(block), titleStyle, titleW, 2).size.height());
  qreal y = 8;
  const qreal top = y;
  look.icon = QRectF(14, y + 10, 18, 18);
  look.title = QRectF(14 + 18 + 8, y + 10, titleW, titleH);
  if (shown) look.expand = QRectF(cardW - 8 - expandSide, y + 10, expandSide, expandSide);
  y += 10 + std::max<qreal>({18, titleH, shown ? expandSide : 0}) + 8;
  if (shown) {
    const qreal bar = 6 + 6 + 28;  // the chips' and the pills' row
    look.top = QRectF(0, y, cardW, bar);
    y += bar;
  }
  if (shown || busy) {
    look.map = QRectF(0, y, cardW, mapHeightIn(nullptr));
    y += look.map.height();
  }
  if (shown) {
    // The selected place's line (the first place is selected) over the tiles.
    const qreal line = std::ceil(lineHeightOf(AppText::tnum(rich::shownCaption()))) + 2;
    const qreal bar = 6 + line + 6 + 50 + 8;
    look.actions = QRectF(0, y, cardW, bar);
    y += bar;
  }
  y += 4;
  bool extra = false;
  for (const rich::RichPlace& p : block.places) extra = extra || p.hasExtra();
  look.cardWidth = PlaceCarousel::widthIn(nullptr, extra);
  look.cardHeight = PlaceCarousel::heightFor(nullptr, block.places, look.cardWidth, &env);
  look.carousel = QRectF(0, y, cardW, look.cardHeight + 8);
  y += look.carousel.height() + 10;
  look.card = QRectF(0, top, cardW, y - top);
  look.height = int(y + 8);
  return look;
}

int PlacesBlockView::heightForWidth(int width) const {
  return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
}

void PlacesBlockView::paintEvent(QPaintEvent*) {}

// ---- The full-screen map ---------------------------------------------------------------------

namespace {

// A circle of the card colour under an icon button, with a shadow.
QWidget* roundIcon(QWidget* parent, const QString& icon, const QString& tip, int size, QColor color, std::function<void()> tap) {
  return new MapRoundButton(icon, tip, std::move(tap), size, parent, color);
}

// The title on a pill-shaped plate.
class TitlePlate : public QWidget {
 public:
  TitlePlate(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("full-map-title"));
    _label = new KitLabel(text, rich::richLabel(), AppTokens::of(parent).text, 1, this);
    _label->move(14, 0);
  }
  KitLabel* label() const { return _label; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int h = _label->heightForWidth(width() - 28);
    _label->setGeometry(14, (height() - h) / 2, width() - 28, h);
  }
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(4, 3, -4, -5);
    paintShadows(p, r, r.height() / 2, {BoxShadow{{0, 2}, 8, 0, QColor(0, 0, 0, 51)}});
    p.setPen(Qt::NoPen);
    p.setBrush(t.card);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }

 private:
  KitLabel* _label;
};

}  // namespace

PlacesMapScreen::PlacesMapScreen(feed::RichBlockContext env, std::shared_ptr<PlacesMapSession> session,
                                 std::optional<int> index, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _session(std::move(session)) {
  setObjectName(QStringLiteral("places-map-screen"));
  // Released when the screen goes.
  _session->hold();
  setFocusPolicy(Qt::StrongFocus);
  _glide = std::make_unique<maps::MapGlide>(_controller);
  const int n = _session->model().block ? int(_session->model().block->places.size()) : 0;
  _page = std::clamp(index.value_or(_session->selected().value_or(0)), 0, std::max(n - 1, 0));
  _glide->skipTo(_session->ask());
  QPointer<PlacesMapScreen> self(this);
  const bool narrow = ::isNarrow(parent);

  RichMapInput in;
  in.context = _env;
  in.model = _session->model();
  in.layer = _session->layerOf(darkTheme(parent));
  in.feed = false;
  in.attribution = false;
  _map = new RichMap(std::move(in), &_controller, this);
  _map->setObjectName(QStringLiteral("full-map"));

  _head = new QWidget(this);
  auto* row = new QHBoxLayout(_head);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const int button = narrow ? 42 : 36;
  auto* close = roundIcon(_head, QStringLiteral("x"), QStringLiteral("Закрыть"), button, {}, [self] {
    if (!self) return;
    if (AppModalHost* host = AppModalHost::of(self)) host->close(QVariant());
  });
  close->setObjectName(QStringLiteral("full-map-close"));
  row->addWidget(close);
  const auto& block = _session->model().block;
  auto* title = new TitlePlate(block ? blockTitle(*block) : QStringLiteral("Места"), _head);
  title->setFixedHeight(button + 8);
  row->addWidget(title, 1);
  auto* maps = roundIcon(_head, QStringLiteral("navigation"), QStringLiteral("Открыть в картах"), button,
                         AppTokens::of(parent).accentText, [self] {
                           if (self) self->openInMapsAll();
                         });
  maps->setObjectName(QStringLiteral("full-map-open"));
  row->addWidget(maps);

  _top = new MapTopBar(_session.get(), true, this);
  _top->setObjectName(QStringLiteral("layer-switch"));
  QPointer<PlacesMapSession> s(_session.get());
  _zoom = zoomColumn(this, narrow ? 40 : 34, 8,
                     [self](double d) {
                       if (self) self->_glide->zoomBy(d);
                     },
                     [s] {
                       if (s) s->showAll();
                     });
  auto* attribution = new maps::MapAttribution(_session->layerOf(darkTheme(parent)), this);
  _attribution = attribution;
  _actions = new MapActionBar(_session.get(), true, this);

  _pager = new QScrollArea(this);
  _pager->setObjectName(QStringLiteral("full-cards"));
  _pager->setFrameShape(QFrame::NoFrame);
  _pager->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _pager->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _pager->setStyleSheet(QStringLiteral("background: transparent"));
  _pager->viewport()->setAutoFillBackground(false);
  connect(_pager->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Only the user's drag or wheel and the screen's own turns move pages; a
    // range clamped by a new size does not.
    if (_laying || !(_drag || _turnTarget || _wheelRest.isActive())) return;
    const int step = cardWidth();
    if (step > 0) pageChanged(int(std::lround(double(value) / step)));
  });
  _pager->viewport()->installEventFilter(this);
  _wheelRest.setSingleShot(true);
  _wheelRest.setInterval(150);
  connect(&_wheelRest, &QTimer::timeout, this, [this] {
    if (_drag || _turnTarget) return;
    const int step = cardWidth();
    if (step > 0) _glideTo(int(std::lround(double(_pager->horizontalScrollBar()->value()) / step)));
  });
  _turn = new QVariantAnimation(this);
  connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _pager->horizontalScrollBar()->setValue(v.toInt()); });
  connect(_turn, &QVariantAnimation::finished, this, [this] {
    const std::optional<int> reached = _turnTarget;
    _turnTarget.reset();
    if (reached) pageChanged(*reached);
  });

  connect(_session.get(), &PlacesMapSession::changed, this, [this] { _changed(); });
  _frame.setSingleShot(true);
  _frame.setInterval(0);
  connect(&_frame, &QTimer::timeout, this, [this] { _afterFrame(); });
  _rebuild();
  // After the first frame the camera goes to the card's place, inside the
  // room the panels leave free (without an index, only while that place is
  // still the selected one).
  const std::optional<int> asked = index;
  QTimer::singleShot(0, this, [self, asked] {
    if (!self || !self->_session || self->_cards.empty()) return;
    if (asked || self->_session->selected() == self->_page) self->_session->select(self->_page);
  });
}

PlacesMapScreen::~PlacesMapScreen() {
  if (_session) {
    disconnect(_session.get(), nullptr, this, nullptr);
    _session->release();
  }
}

int PlacesMapScreen::cardWidth() const {
  const QWidget* w = window();
  return ::isNarrow(this) ? int(std::min(0.84 * w->width(), 300.0)) : 330;
}

int PlacesMapScreen::cardsHeight() const {
  const auto& block = _session->model().block;
  if (!block) return 104;
  bool photo = false;
  for (const rich::RichPlace& p : block->places) photo = photo || p.photo.has_value();
  const int w = cardWidth() - 10 - (photo ? PlaceCard::kPhotoWidth : 0);
  int h = 0;
  for (const rich::RichPlace& p : block->places) h = std::max(h, PlaceCard::bodyHeight(p, &_env, w, 2));
  return photo ? std::max(h, 104) : h;
}

PlaceCard* PlacesMapScreen::card(int index) const {
  return index >= 0 && index < int(_cards.size()) ? _cards[std::size_t(index)] : nullptr;
}

QMarginsF PlacesMapScreen::_padding() const { return QMarginsF(48, 150, 48, cardsHeight() + 90 + 40); }

void PlacesMapScreen::_changed() {
  _rebuild();
  _frame.start();
}

void PlacesMapScreen::_afterFrame() {
  if (!_session || !isVisible()) return;
  const PlacesMapModel model = _session->model();
  _glide->follow(_session->ask(), [model](int i) { return model.pointOf(i); }, _session->layerOf(darkTheme(this)), _padding(),
                 !AppMotion::reduce(this));
  if (_session->selected() && *_session->selected() != _page) turnTo(*_session->selected());
}

void PlacesMapScreen::turnTo(int index) {
  if (index < 0 || index >= int(_cards.size())) return;
  _page = index;
  for (int i = 0; i < int(_cards.size()); ++i) _cards[std::size_t(i)]->setSelected(i == _page);
  const int step = cardWidth();
  if (step <= 0) return;
  const int current = int(std::lround(double(_pager->horizontalScrollBar()->value()) / step));
  if (current == index && !_turnTarget) return;
  _glideTo(index);
}

int PlacesMapScreen::snapTarget(int from, double value, double dx, int step, int count) {
  if (step <= 0 || count <= 0) return 0;
  int target = int(std::lround(value / step));
  if (target == from && std::abs(dx) > step / 5.0) target += dx < 0 ? 1 : -1;
  return std::clamp(target, 0, count - 1);
}

bool PlacesMapScreen::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  const int step = cardWidth();
  if (!w || !_pager || step <= 0) return QWidget::eventFilter(watched, event);
  QScrollBar* bar = _pager->horizontalScrollBar();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) _drag = Drag{e->globalPosition(), bar->value(), int(std::lround(double(bar->value()) / step)), false};
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!_drag || !(e->buttons() & Qt::LeftButton)) break;
      const double dx = e->globalPosition().x() - _drag->from.x();
      if (!_drag->moving) {
        if (std::abs(dx) < maps::platformTouchSlop()) break;
        _drag->moving = true;
        _turn->stop();
        _turnTarget.reset();
        // The card under the pointer lets go of its press: a drag is no tap.
        QMouseEvent away(QEvent::MouseMove, QPointF(-1e5, -1e5), QPointF(-1e5, -1e5), Qt::NoButton, Qt::LeftButton,
                         e->modifiers());
        w->removeEventFilter(this);
        QCoreApplication::sendEvent(w, &away);
        w->installEventFilter(this);
      }
      bar->setValue(int(std::lround(_drag->value - dx)));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!_drag || e->button() != Qt::LeftButton) break;
      const Drag drag = *_drag;
      _drag.reset();
      if (!drag.moving) break;
      const double dx = e->globalPosition().x() - drag.from.x();
      _glideTo(snapTarget(drag.page, bar->value(), dx, step, int(_cards.size())));
      return true;
    }
    case QEvent::Wheel:
      _wheelRest.start();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void PlacesMapScreen::_glideTo(int index) {
  if (index < 0 || index >= int(_cards.size())) return;
  const int step = cardWidth();
  if (step <= 0) return;
  _turnTarget = index;
  const int target = index * step;
  const auto ms = AppMotion::d(this, std::chrono::milliseconds(300));
  _turn->stop();
  if (ms.count() == 0 || _pager->horizontalScrollBar()->value() == target) {
    _pager->horizontalScrollBar()->setValue(target);
    _turnTarget.reset();
    pageChanged(index);
    return;
  }
  _turn->setStartValue(_pager->horizontalScrollBar()->value());
  _turn->setEndValue(target);
  _turn->setDuration(int(ms.count()));
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.32, 0.72), QPointF(0, 1), QPointF(1, 1));
  _turn->setEasingCurve(curve);
  _turn->start();
}

void PlacesMapScreen::pageChanged(int index) {
  if (_turnTarget && index != *_turnTarget) return;
  if (index < 0 || index >= int(_cards.size())) return;
  if (index != _page) {
    _page = index;
    for (int i = 0; i < int(_cards.size()); ++i) _cards[std::size_t(i)]->setSelected(i == _page);
  }
  if (_session && _session->selected() != index) _session->select(index);
}

void PlacesMapScreen::openInMapsAll() {
  const PlacesMapModel& model = _session->model();
  std::vector<maps::MapPoint> points = model.mapPoints();
  if (points.empty()) return;
  const bool route = model.block && model.block->routeMode && points.size() >= 2;
  if (!route)
    if (auto i = _session->selected())
      if (auto p = _session->selectedPoint())
        points = {{model.block->places[std::size_t(*i)].name, p->first, p->second}};
  platform::outliving([&] { return maps::openInMaps(this, _env, model.inChina, std::move(points), model.region == maps::MapRegion::russia,
                                     route ? model.block->routeMode : std::nullopt, mapOpener(*_session)); });
}

void PlacesMapScreen::_buildCards() {
  const auto& block = _session->model().block;
  delete _pager->takeWidget();
  _cards.clear();
  if (!block) return;
  const int step = cardWidth(), h = cardsHeight();
  bool photo = false;
  for (const rich::RichPlace& p : block->places) photo = photo || p.photo.has_value();
  const bool narrow = ::isNarrow(this);
  const int pad = narrow ? std::max(0, (width() - step) / 2) : 12;
  auto* strip = new QWidget();
  const int n = int(block->places.size());
  strip->resize(pad * 2 + n * step + std::max(0, width() - step - 2 * pad), h);
  QPointer<PlacesMapScreen> self(this);
  for (int i = 0; i < n; ++i) {
    PlaceCardInput in;
    in.index = i;
    in.place = block->places[std::size_t(i)];
    in.width = step - 10;
    in.height = h;
    in.photoSlot = photo;
    in.selected = i == _page;
    if (_session->model().pointOf(i))
      in.inMaps = [self, i] {
        if (!self) return;
        const PlacesMapModel& m = self->_session->model();
        const auto point = m.pointOf(i);
        if (!point) return;
        platform::outliving([&] { return maps::openInMaps(self, self->_env, m.inChina, {{m.block->places[std::size_t(i)].name, point->first, point->second}},
                                           m.region == maps::MapRegion::russia, std::nullopt, mapOpener(*self->_session)); });
      };
    in.horizontal = true;
    in.summaryLines = 2;
    auto* card = new PlaceCard(_env, std::move(in), strip);
    card->setObjectName(QStringLiteral("full-card-%1").arg(i));
    card->onTap = [self, i] {
      if (self) self->pageChanged(i);
    };
    card->move(pad + i * step + 5, 0);
    // A press anywhere on a card may become a drag of the cards.
    card->installEventFilter(this);
    for (QWidget* part : card->findChildren<QWidget*>()) part->installEventFilter(this);
    _cards.push_back(card);
  }
  _laying = true;
  _pager->setWidget(strip);
  _pager->setFixedHeight(h);
  _builtWidth = step;
  _builtFor = width();
  _pager->horizontalScrollBar()->setValue(_page * step);
  _laying = false;
}

void PlacesMapScreen::_rebuild() {
  RichMapInput in;
  in.context = _env;
  in.model = _session->model();
  in.layer = _session->layerOf(darkTheme(this));
  in.feed = false;
  in.attribution = false;
  QPointer<PlacesMapSession> s(_session.get());
  in.onPin = [s](int i) {
    if (s) s->select(i);
  };
  in.selected = _session->selected();
  in.fitPadding = _padding();
  in.originPoint = _session->originPoint();
  in.originKind = _session->origin().value_or(QStringLiteral("home"));
  in.originLine = _session->originLine();
  in.originStraight = _session->originLineStraight();
  _map->setInput(std::move(in));
  static_cast<maps::MapAttribution*>(_attribution)->setLayer(_session->layerOf(darkTheme(this)));
  if (_cards.empty() || _builtWidth != cardWidth() || _builtFor != width()) _buildCards();
  _placeAll();
}

void PlacesMapScreen::_placeAll() {
  const QRect r = rect();
  _map->setGeometry(r);
  _head->setGeometry(12, 8, r.width() - 24, _head->sizeHint().height());
  const int topY = _head->geometry().bottom() + 10;
  _top->setGeometry(12, topY, std::min(r.width() - 24, _top->sizeHint().width() + 40), _top->sizeHint().height());
  _zoom->move(r.width() - 12 - _zoom->width(), _top->geometry().bottom() + 10);
  const int pagerH = _pager->height();
  if (_pager->width() != r.width()) {
    // A new width clamps the pager's range: it stays on its card.
    _laying = true;
    _pager->setGeometry(0, r.height() - 12 - pagerH, r.width(), pagerH);
    if (!_drag && !_turnTarget) _pager->horizontalScrollBar()->setValue(_page * cardWidth());
    _laying = false;
  } else {
    _pager->setGeometry(0, r.height() - 12 - pagerH, r.width(), pagerH);
  }
  const int barW = std::min(520, r.width() - 24);
  const int barH = _actions->sizeHint().height();
  _actions->setGeometry((r.width() - barW) / 2, _pager->y() - 10 - barH, barW, barH);
  _attribution->adjustSize();
  _attribution->move(r.width() - 12 - _attribution->width(), _actions->y() - 6 - _attribution->height());
  for (QWidget* w : {_head, static_cast<QWidget*>(_top), _zoom, _attribution, static_cast<QWidget*>(_actions),
                     static_cast<QWidget*>(_pager)})
    w->raise();
}

void PlacesMapScreen::resizeEvent(QResizeEvent*) {
  if (_builtWidth != cardWidth() || _builtFor != width()) _buildCards();
  _placeAll();
  // A camera request made before the map had its size is carried out now.
  _frame.start();
}

void PlacesMapScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _frame.start();
}

void PlacesMapScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (AppModalHost* host = AppModalHost::of(this)) host->close(QVariant());
    return;
  }
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    const int next = _page + (event->key() == Qt::Key_Left ? -1 : 1);
    if (next >= 0 && next < int(_cards.size()) && _session) _session->select(next);
    return;
  }
  QWidget::keyPressEvent(event);
}

void PlacesMapScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppTokens::of(this).bg); }

QCoro::Task<> showPlacesMap(QWidget* context, feed::RichBlockContext env, PlacesMapModel model, std::optional<int> index,
                            std::shared_ptr<PlacesMapSession> session) {
  if (!context) co_return;
  // A session made here keeps its maker's hold until the page closes; the
  // screen holds a session while it shows, so a page that never opens holds none.
  const bool made = !session;
  if (made) session = std::make_shared<PlacesMapSession>(env, std::move(model));
  AppModalBuilder builder = [env, session, index](AppModalHost* host) -> QWidget* {
    auto* screen = new PlacesMapScreen(env, session, index, host);
    screen->setFocus();
    return screen;
  };
  try {
    auto showing = showAppPage<bool>(context, std::move(builder), QStringLiteral("places-map"));
    co_await std::move(showing);
  } catch (...) {
    if (made) session->release();
    throw;
  }
  if (made) session->release();
}

}  // namespace places
