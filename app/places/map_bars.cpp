#include "places/map_bars.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/geo.h"
#include "maps/map_lang.h"
#include "maps/map_links.h"
#include "maps/saved_spots.h"
#include "places/map_session.h"
#include "places/place_card.h"
#include "places/spot_setup.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "platform/hand_out.h"
#include "reply/rich_elements.h"
#include "state/session_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_tokens.h"

namespace places {

namespace {

using Option = maps::MapPills::Option;

QString spotWord(const QString& key) { return key == u"home" ? QStringLiteral("Дом") : QStringLiteral("Работа"); }

// Drawn once per size and colour, then copied (the buttons repaint as the feed scrolls).
void strokeIcon(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
  LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, 1.75);
}

std::optional<maps::MapPoint> selectedMapPoint(const PlacesMapSession& s) {
  const auto index = s.selected();
  const auto point = s.selectedPoint();
  if (!index || !point || !s.model().block) return std::nullopt;
  const auto& places = s.model().block->places;
  const QString name = *index < int(places.size()) ? places[std::size_t(*index)].name : QString();
  return maps::MapPoint{name, point->first, point->second};
}

// The origin spot as a point, named "Дом" or "Работа" when its name is empty.
std::optional<maps::MapPoint> originMapPoint(const PlacesMapSession& s) {
  const auto o = s.originSpot();
  if (!o) return std::nullopt;
  return maps::MapPoint{o->name.isEmpty() ? spotWord(o->key) : o->name, o->lat, o->lon};
}

// The points an outside app gets: the origin first when there is one.
std::vector<maps::MapPoint> actionPoints(const PlacesMapSession& s) {
  std::vector<maps::MapPoint> out;
  const auto place = selectedMapPoint(s);
  if (!place) return out;
  if (auto o = originMapPoint(s)) out.push_back(*o);
  out.push_back(*place);
  return out;
}

std::optional<QString> actionMode(const PlacesMapSession& s) {
  return s.originSpot() ? std::optional<QString>(QStringLiteral("drive")) : std::nullopt;
}

void notice(const PlacesMapSession& s, const QString& text, NoticeMark mark) {
  if (s.context().say) s.context().say(text, mark);
}

// The selected place's line: number and name in the primary colour at 600,
// then what is known in the secondary colour, cut with an ellipsis.
class SelectedLine : public QWidget {
 public:
  explicit SelectedLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("map-selected-line"));
    setFixedHeight(int(std::ceil(lineHeightOf(AppText::tnum(rich::shownCaption())))) + 2);
  }
  void set(QString head, QString rest) {
    _head = std::move(head);
    _rest = std::move(rest);
    setAccessibleName(_head + _rest);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    TextStyle bold = AppText::tnum(rich::shownCaption());
    bold.weight = 600;
    const TextStyle plain = AppText::tnum(rich::shownCaption());
    const qreal w = std::min<qreal>(textWidth(_head, bold), width());
    drawLine(p, _head, bold, QRectF(0, 0, w, height()), Qt::AlignLeft, t.text);
    if (!_rest.isEmpty() && w < width())
      drawLine(p, _rest, plain, QRectF(w, 0, width() - w, height()), Qt::AlignLeft, t.text2);
  }

 private:
  QString _head, _rest;
};

}  // namespace

LayerPills layerPillsOf(const PlacesMapSession& s, bool floating) {
  const QString base = s.base();
  LayerPills out;
  const maps::MapLang& lang = maps::MapLang::instance();
  switch (s.model().region) {
    case maps::MapRegion::russia:
      out.options = {{QStringLiteral("yandex"), QStringLiteral("Яндекс")}, {QStringLiteral("dgis"), QStringLiteral("2ГИС")}};
      if (floating || base == u"osm") out.options.push_back({QStringLiteral("osm"), QStringLiteral("OSM")});
      out.selected = base == u"osm" ? QStringLiteral("osm") : base == u"dgis" ? QStringLiteral("dgis") : QStringLiteral("yandex");
      break;
    case maps::MapRegion::china:
      out.options = {{QStringLiteral("zh"), QStringLiteral("中")}, {QStringLiteral("en"), QStringLiteral("EN")}};
      if (floating || base == u"google" || base == u"google_en")
        out.options.push_back({QStringLiteral("google_ru"), QStringLiteral("Google")});
      if (floating || base == u"osm") out.options.push_back({QStringLiteral("osm"), QStringLiteral("OSM")});
      out.selected = base == u"osm"                           ? QStringLiteral("osm")
                     : base == u"google" || base == u"google_en" ? QStringLiteral("google_ru")
                     : lang.en()                                 ? QStringLiteral("en")
                                                                 : QStringLiteral("zh");
      break;
    case maps::MapRegion::world:
      out.options = {{QStringLiteral("google_ru"), QStringLiteral("Google")}, {QStringLiteral("google_en"), QStringLiteral("EN")}};
      if (floating || base == u"osm") out.options.push_back({QStringLiteral("osm"), QStringLiteral("OSM")});
      out.selected = base == u"osm" ? QStringLiteral("osm") : lang.worldEn() ? QStringLiteral("google_en") : QStringLiteral("google_ru");
      break;
  }
  return out;
}

void pickLayer(PlacesMapSession& s, const QString& id) {
  if (id == u"osm") {
    s.setBase(QStringLiteral("osm"));
    return;
  }
  switch (s.model().region) {
    case maps::MapRegion::russia:
      s.setRuProvider(id);
      break;
    case maps::MapRegion::china:
      if (id == u"google_ru") {
        s.setBase(QStringLiteral("google"));
      } else {
        s.setLang(id == u"en");
        s.setBase(QStringLiteral("amap"));
      }
      break;
    case maps::MapRegion::world:
      s.setWorldLang(id == u"google_en");
      break;
  }
}

// ---- Chips -----------------------------------------------------------------------------------

SpotChip::SpotChip(PlacesMapSession* session, QString key, bool floating, QWidget* parent)
    : Pressable(parent), _session(session), _key(std::move(key)), _floating(floating),
      _shown(this, session ? session->context().clock : nullptr, 0) {
  setObjectName(QStringLiteral("spot-") + _key);
  setCursor(Qt::PointingHandCursor);
  QPointer<SpotChip> self(this);
  auto setUp = [self] {
    if (!self || !self->_session) return;
    platform::outlivingCall([](QPointer<SpotChip> chip) -> QCoro::Task<> {
      auto setting = setUpSpot(chip, chip->_session, chip->_key);
      co_await std::move(setting);
    }, self);
  };
  setOnTap([self, setUp] {
    if (!self || !self->_session) return;
    if (!self->_session->spot(self->_key))
      setUp();
    else
      self->_session->toggleOrigin(self->_key);
  });
  setOnLongPress(setUp);
  refresh();
}

void SpotChip::refresh() {
  if (!_session) return;
  const auto spot = _session->spot(_key);
  _active = _session->origin() == _key;
  // The first look is taken at once; later changes ease.
  _shown.to(_active ? 1 : 0, _refreshed ? AppMotion::d(this, maps::kMapChangeMs) : std::chrono::milliseconds(0),
            maps::mapChangeCurve());
  _refreshed = true;
  const auto distance = _session->distanceFrom(_key);
  _label = spotWord(_key);
  if (distance) _label += QStringLiteral(" · ") + geo::distanceLabel(*distance);
  _icon = !spot ? QStringLiteral("plus") : _key == u"home" ? QStringLiteral("house") : QStringLiteral("briefcase");
  if (!spot)
    setSemanticLabel(spotWord(_key) + QStringLiteral(": указать адрес"));
  else
    setSemanticLabel(spotWord(_key) + (distance ? QStringLiteral(", ") + geo::distanceLabel(*distance) : QString()));
  updateGeometry();
  update();
}

QSize SpotChip::contentSize() const {
  const TextStyle style = AppText::tnum(rich::shownCaption());
  return QSize(10 + 14 + 5 + int(std::ceil(textWidth(_label, style))) + 12, 28);
}

void SpotChip::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double k = std::clamp(_shown.value(), 0.0, 1.0);
  if (_floating && k < 1) paintShadows(p, r, r.height() / 2, {BoxShadow{{0, 1}, 6, 0, QColor(0, 0, 0, int(40 * (1 - k)))}});
  p.setPen(QPen(maps::mixColor(t.border, t.blue, k), 1));
  p.setBrush(maps::mixColor(t.card, t.blue, k));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const QColor fg = maps::mixColor(t.text, QColor(Qt::white), k);
  strokeIcon(p, _icon, QRectF(r.left() + 10, r.center().y() - 7, 14, 14), fg);
  drawLine(p, _label, AppText::tnum(rich::shownCaption()), QRectF(r.left() + 29, r.top(), r.width() - 29 - 10, r.height()),
           Qt::AlignLeft, fg);
}

// ---- The top bar -----------------------------------------------------------------------------

MapTopBar::MapTopBar(PlacesMapSession* session, bool floating, QWidget* parent)
    : QWidget(parent), _session(session), _floating(floating) {
  setObjectName(QStringLiteral("map-top-bar"));
  // One row that scrolls sideways when it is wider than the bar; a wheel
  // turned up or down goes on to the chat.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("map-top-bar-scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setWidgetResizable(true);
  _scroll->setAutoFillBackground(false);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(floating ? 2 : 10, 6, 10, 6);
  row->setSpacing(8);
  _scroll->setWidget(inner);
  inner->setAutoFillBackground(false);  // setWidget turns it on
  outer->addWidget(_scroll);
  _home = new SpotChip(session, QStringLiteral("home"), floating, inner);
  _work = new SpotChip(session, QStringLiteral("work"), floating, inner);
  row->addStretch(1);
  row->addWidget(_home);
  row->addWidget(_work);
  if (session) connect(session, &PlacesMapSession::changed, this, [this] { _rebuild(); });
  _rebuild();
}

void MapTopBar::_rebuild() {
  if (!_session) return;
  const LayerPills pills = layerPillsOf(*_session, _floating);
  QString key;
  for (const Option& o : pills.options) key += o.value + u',';
  if (key != _pillsKey) {
    _pillsKey = key;
    delete _pills;
    QPointer<PlacesMapSession> session = _session;
    _pills = new maps::MapPills(pills.options, pills.selected, [session](const QString& id) {
      if (session) pickLayer(*session, id);
    }, _floating, _scroll->widget(), _session->context().clock);
    static_cast<QHBoxLayout*>(_scroll->widget()->layout())->insertWidget(0, _pills);
  } else {
    _pills->setSelected(pills.selected);
  }
  _home->refresh();
  _work->refresh();
  _scroll->setFixedHeight(_scroll->widget()->sizeHint().height());
}

int MapTopBar::scrollRoom() const { return _scroll->horizontalScrollBar()->maximum(); }
int MapTopBar::scrolled() const { return _scroll->horizontalScrollBar()->value(); }

// ---- Tiles -----------------------------------------------------------------------------------

ActionTile::ActionTile(QString id, QString icon, QString label, QString tooltip, QWidget* parent, core::Clock* clock)
    : Pressable(parent), _id(std::move(id)), _icon(std::move(icon)), _label(std::move(label)), _shown(this, clock, 0) {
  setObjectName(QStringLiteral("act-") + _id);
  setToolTip(tooltip);
  setSemanticLabel(tooltip);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ActionTile::set(std::function<void()> tap, bool active, bool busy) {
  setOnTap(std::move(tap));
  _active = active;
  _busy = busy;
  _shown.to(active ? 1 : 0, _setOnce ? AppMotion::d(this, maps::kMapChangeMs) : std::chrono::milliseconds(0),
            maps::mapChangeCurve());
  _setOnce = true;
  update();
}

QSize ActionTile::contentSize() const { return QSize(60, 50); }

void ActionTile::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(contentRect()).adjusted(2, 0, -2, 0);
  const bool enabled = active();
  const double k = std::clamp(_shown.value(), 0.0, 1.0);
  const QColor fg = !enabled ? t.text4 : maps::mixColor(t.accentText, QColor(Qt::white), k);
  p.setPen(Qt::NoPen);
  p.setBrush(maps::mixColor(t.inset(), t.blue, k));  // sunken on the card in both themes
  p.drawRoundedRect(r, 10, 10);
  const QRectF icon(r.center().x() - 9, r.top() + 7, 18, 18);
  if (_busy) {
    paintSpinner(p, icon, 0.3, fg, 2);
  } else {
    strokeIcon(p, _icon, icon, fg);
  }
  drawLine(p, _label, rich::shownCaption(), QRectF(r.left() + 4, icon.bottom() + 3, r.width() - 8, 16), Qt::AlignHCenter, fg);
}

// ---- The action bar --------------------------------------------------------------------------

QString MapActionBar::selectedLineOf(const PlacesMapSession& s) {
  const auto [head, rest] = selectedLineParts(s);
  return head + rest;
}

std::pair<QString, QString> MapActionBar::selectedLineParts(const PlacesMapSession& s) {
  const auto index = s.selected();
  if (!index || !s.model().block || *index >= int(s.model().block->places.size())) return {};
  const QString line = QString::number(*index + 1) + QStringLiteral(". ") + s.model().block->places[std::size_t(*index)].name;
  QStringList info;
  if (s.origin())
    if (auto d = s.distanceFrom(*s.origin()))
      info << (*s.origin() == u"home" ? QStringLiteral("от дома ") : QStringLiteral("от работы ")) + geo::distanceLabel(*d);
  if (s.routeShown())
    if (const maps::RouteOption* road = s.road(); road && road->distanceM) {
      QString part = QStringLiteral("по дороге ") + geo::distanceLabel(*road->distanceM);
      if (road->durationS) part += QStringLiteral(" · ") + geo::durationLabel(*road->durationS);
      info << part;
    }
  return {line, info.isEmpty() ? QString() : QStringLiteral(" — ") + info.join(QStringLiteral(", "))};
}

MapActionBar::MapActionBar(PlacesMapSession* session, bool floating, QWidget* parent)
    : QWidget(parent), _session(session), _floating(floating) {
  setObjectName(QStringLiteral("map-action-bar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, floating ? 10 : 6, 10, floating ? 10 : 8);
  column->setSpacing(6);
  const AppTokens& t = AppTokens::of(parent);
  (void)t;
  _line = new SelectedLine(this);
  column->addWidget(_line);
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  column->addLayout(row);
  if (session) connect(session, &PlacesMapSession::changed, this, [this] { _rebuild(); });
  _rebuild();
}

ActionTile* MapActionBar::tile(const QString& id) const {
  for (ActionTile* tile : _tiles)
    if (tile->id() == id) return tile;
  return nullptr;
}

void MapActionBar::_rebuild() {
  if (!_session) return;
  PlacesMapSession& s = *_session;
  _lineText = selectedLineOf(s);
  _line->setVisible(!_lineText.isEmpty());
  if (!_lineText.isEmpty()) {
    auto [head, rest] = selectedLineParts(s);
    static_cast<SelectedLine*>(_line)->set(std::move(head), std::move(rest));
  }
  const maps::MapRegion region = s.model().region;
  const QString regionKey = QString::number(int(region));
  auto* row = static_cast<QHBoxLayout*>(layout()->itemAt(1)->layout());
  if (regionKey != _region) {
    _region = regionKey;
    for (ActionTile* t : _tiles) delete t;
    _tiles.clear();
    auto add = [&](const char* id, const char* icon, const char* label, const char* tip) {
      auto* tile = new ActionTile(QString::fromUtf8(id), QString::fromUtf8(icon), QString::fromUtf8(label), QString::fromUtf8(tip), this,
                                   _session ? _session->context().clock : nullptr);
      row->addWidget(tile, 1);
      _tiles.push_back(tile);
    };
    add("route", "route", "Маршрут", "Маршрут от дома или работы");
    if (region == maps::MapRegion::russia) {
      add("yandex", "navigation", "Яндекс", "Открыть место или маршрут в Яндекс Картах");
      add("dgis", "map-pin", "2ГИС", "Открыть место или маршрут в 2ГИС");
      add("maps", "external-link", "Ещё", "Открыть в других картах");
    } else if (region == maps::MapRegion::china) {
      add("amap", "navigation", "Amap", "Открыть маршрут в Amap");
      add("wechat", "message-circle", "WeChat", "Отправить место в WeChat");
      add("car", "car", "В авто", "Отправить место в машину (через Amap)");
    } else {
      add("google", "navigation", "Google Maps", "Открыть место или маршрут в Google Maps");
      add("maps", "external-link", "В картах", "Открыть место или дорогу к нему в картах");
    }
  }
  const bool enabled = s.selectedPoint().has_value();
  QPointer<PlacesMapSession> session = _session;
  QPointer<MapActionBar> self(this);
  for (ActionTile* tile : _tiles) {
    std::function<void()> tap;
    const QString id = tile->id();
    if (enabled) {
      tap = [self, session, id] {
        if (!self || !session) return;
        if (id == u"route") {
          platform::outliving([&] { return routeAction(self, session); });
        } else if (id == u"yandex") {
          directMapAction(*session, maps::MapApp::yandex);
        } else if (id == u"dgis") {
          directMapAction(*session, maps::MapApp::dgis);
        } else if (id == u"google") {
          directMapAction(*session, maps::MapApp::google);
        } else if (id == u"maps") {
          platform::outliving([&] { return mapsAction(self, session); });
        } else if (id == u"amap") {
          amapAction(*session);
        } else if (id == u"car") {
          carAction(*session);
        } else if (id == u"wechat") {
          wechatAction(*session);
        }
      };
    }
    const bool route = id == u"route";
    tile->set(std::move(tap), route && s.routeShown(), route && s.routeShown() && s.routeLoading());
  }
}

void MapActionBar::paintEvent(QPaintEvent*) {
  if (!_floating) return;
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
  paintShadows(p, r, 16, {BoxShadow{{0, 2}, 10, 0, QColor(0, 0, 0, 50)}});
  p.setPen(Qt::NoPen);
  p.setBrush(t.card);
  p.drawRoundedRect(r, 16, 16);
}

// ---- The tiles' actions -----------------------------------------------------------------------

maps::OpenWeb mapOpener(const PlacesMapSession& session) {
  // The desktop is looked up when the link opens (a menu may stand between).
  return [state = session.context().appState](const QString& link) { return openUrl(link, SessionFace(state).desktop()); };
}

QCoro::Task<> mapsAction(QWidget* context, QPointer<PlacesMapSession> session) {
  if (!session || !selectedMapPoint(*session)) co_return;
  const PlacesMapModel& m = session->model();
  auto opening = maps::openInMaps(context, session->context(), m.inChina, actionPoints(*session),
                                  m.region == maps::MapRegion::russia, actionMode(*session), mapOpener(*session));
  co_await std::move(opening);
}

void directMapAction(const PlacesMapSession& session, maps::MapApp app) {
  const std::vector<maps::MapPoint> points = actionPoints(session);
  if (points.empty()) return;
  if (!maps::openDirectMapApp(app, points, actionMode(session), mapOpener(session)))
    notice(session, QStringLiteral("Не получилось открыть ") + maps::mapAppLabel(app), FailureKind::other);
}

void amapAction(const PlacesMapSession& session) {
  const auto place = selectedMapPoint(session);
  if (!place) return;
  if (!maps::openAmapRoute(originMapPoint(session), *place, mapOpener(session)))
    notice(session, QStringLiteral("Не получилось открыть Amap"), FailureKind::other);
}

void carAction(const PlacesMapSession& session) {
  const auto place = selectedMapPoint(session);
  if (!place) return;
  if (maps::openAmapPoint(*place, mapOpener(session)) != u"web")
    notice(session, QStringLiteral("Не получилось открыть Amap"), FailureKind::other);
  else
    notice(session, QStringLiteral("В Amap нажмите «分享» → «发送到车» — место уйдёт в машину"), {});
}

void wechatAction(const PlacesMapSession& session) {
  const auto place = selectedMapPoint(session);
  if (!place) return;
  const auto index = session.selected();
  const auto& list = session.model().block->places;
  const QString address = *index < int(list.size()) ? placeAddressLine(list[std::size_t(*index)]) : QString();
  if (maps::shareToWeChat(*place, address) == u"copied")
    notice(session, QStringLiteral("Место скопировано — вставьте его в чат WeChat"), {});
  else
    notice(session, QStringLiteral("Не получилось отправить в WeChat"), FailureKind::other);
}

// ---- The route tile --------------------------------------------------------------------------

QCoro::Task<> routeAction(QWidget* context, QPointer<PlacesMapSession> session) {
  QPointer<QWidget> view(context);
  if (!session) co_return;
  if (session->origin()) {
    auto showing = session->showRoute();
    co_await std::move(showing);
    co_return;
  }
  if (maps::SavedSpots* saved = session->savedSpots()) {
    auto loading = saved->load();
    co_await std::move(loading);
  }
  if (!view || !session) co_return;
  std::vector<QString> keys;
  for (const QString& key : {QStringLiteral("home"), QStringLiteral("work")})
    if (session->spot(key)) keys.push_back(key);
  std::optional<QString> chosen;
  if (keys.size() == 1) {
    chosen = keys.front();
  } else if (keys.size() == 2) {
    QList<MacMenuItem<QString>> items;
    for (const QString& key : keys) {
      MacMenuItem<QString> item;
      item.label = spotWord(key) + QStringLiteral(" — ") + session->spot(key)->name;
      item.value = key;
      items.append(item);
    }
    auto asking = showMenuSheet<QString>(view, std::move(items), QStringLiteral("Маршрут откуда?"));
    chosen = co_await std::move(asking);
  } else {
    auto setting = setUpSpot(view, session, QStringLiteral("home"));
    const std::optional<maps::SavedSpot> spot = co_await std::move(setting);
    if (spot) chosen = QStringLiteral("home");
  }
  if (!chosen || !view || !session) co_return;
  auto showing = session->showRoute(*chosen);
  co_await std::move(showing);
}

}  // namespace places
