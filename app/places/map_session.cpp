#include "places/map_session.h"

#include <QLocale>
#include <QPointer>
#include <algorithm>

#include "core/failures.h"
#include "core/geo.h"
#include "maps/map_lang.h"
#include "maps/saved_spots.h"

VELMORA_LOG_AREA("velmora.places")

namespace places {

namespace {

QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

std::optional<int> firstPoint(const PlacesMapModel& m) {
  if (m.points.empty()) return std::nullopt;
  return m.points.begin()->first;
}

}  // namespace

PlacesMapSession::PlacesMapSession(feed::RichBlockContext context, PlacesMapModel model)
    : _context(std::move(context)), _model(std::move(model)) {
  _selected = firstPoint(_model);
  _base = _initialBase(_model);
  maps::MapLang& lang = maps::MapLang::instance();
  connect(&lang, &maps::MapLang::changed, this, [this] { _langChanged(); });
  lang.load(_context.prefs());
  if (maps::SavedSpots* saved = _saved()) {
    connect(saved, &maps::SavedSpots::changed, this, [this] { _spotsChanged(); });
    _spotsLoading = !saved->loaded();
    _tasks.start([self = QPointer<PlacesMapSession>(this), saved = QPointer<maps::SavedSpots>(saved)]() -> QCoro::Task<> {
      if (saved) co_await saved->load();
      if (self) self->_spotsLoading = false;
    });
  }
}

PlacesMapSession::~PlacesMapSession() { _disposed = true; }

maps::SavedSpots* PlacesMapSession::_saved() const {
  return _context.api ? &maps::SavedSpots::of(_context.api) : nullptr;
}

QString PlacesMapSession::_initialBase(const PlacesMapModel& m) const {
  if (m.region == maps::MapRegion::russia && (m.base == u"yandex" || m.base == u"dgis"))
    return maps::MapLang::instance().ruBase();
  return m.base;
}

void PlacesMapSession::_changed() {
  if (!_disposed) Q_EMIT changed();
}

void PlacesMapSession::setModel(PlacesMapModel model) {
  const bool firstWithPoints = !_model.hasMap() && model.hasMap();
  _model = std::move(model);
  const int count = _model.block ? int(_model.block->places.size()) : 0;
  if (!_selected || *_selected >= count || (firstWithPoints && !_model.pointOf(*_selected)))
    _selected = firstPoint(_model);
  if (!_basePicked) _base = _initialBase(_model);
  _changed();
}

void PlacesMapSession::_askPlace(int index) { _ask = maps::CameraAsk{++_serial, maps::AskPlace{index, kPlaceZoom}}; }

void PlacesMapSession::_askFit(std::vector<maps::LatLon> points) {
  _ask = maps::CameraAsk{++_serial, maps::AskFit{std::move(points)}};
}

void PlacesMapSession::select(int index, bool move) {
  const int count = _model.block ? int(_model.block->places.size()) : 0;
  if (index < 0 || index >= count) return;
  const bool other = _selected != index;
  _selected = index;
  if (other) _prefetch();
  if (move && _model.pointOf(index)) {
    const auto origin = originPoint();
    if (origin && _routeShown) {
      std::vector<maps::LatLon> fit{*origin, *_model.pointOf(index)};
      for (const auto& p : originLine()) fit.push_back(p);
      _askFit(std::move(fit));
    } else {
      _askPlace(index);
    }
  }
  _changed();
}

std::vector<maps::LatLon> PlacesMapSession::everything() const {
  std::vector<maps::LatLon> out;
  for (const auto& [i, p] : _model.points) out.push_back(p);
  for (const auto& p : _model.line) out.push_back(p);
  if (auto o = originPoint()) out.push_back(*o);
  for (const auto& p : originLine()) out.push_back(p);
  return out;
}

void PlacesMapSession::showAll() {
  _askFit(everything());
  _changed();
}

std::optional<maps::SavedSpot> PlacesMapSession::spot(const QString& key) const {
  maps::SavedSpots* saved = _saved();
  return saved ? saved->spot(key) : std::nullopt;
}

std::optional<maps::LatLon> PlacesMapSession::selectedPoint() const {
  return _selected ? _model.pointOf(*_selected) : std::nullopt;
}

std::optional<maps::SavedSpot> PlacesMapSession::originSpot() const {
  return _origin ? spot(*_origin) : std::nullopt;
}

std::optional<maps::LatLon> PlacesMapSession::originPoint() const {
  const auto s = originSpot();
  if (!s) return std::nullopt;
  return maps::LatLon{s->lat, s->lon};
}

std::optional<double> PlacesMapSession::distanceFrom(const QString& key) const {
  const auto s = spot(key);
  const auto p = selectedPoint();
  if (!s || !p) return std::nullopt;
  return geo::metersBetween({s->lat, s->lon}, *p);
}

void PlacesMapSession::toggleOrigin(const QString& key) {
  if (!spot(key)) return;
  if (_origin == key) {
    _origin.reset();
    _routeShown = false;
    _askFit(everything());
  } else {
    _origin = key;
    _routeShown = false;
    std::vector<maps::LatLon> fit{*originPoint()};
    if (auto p = selectedPoint()) fit.push_back(*p);
    _askFit(std::move(fit));
    _prefetch();
  }
  _changed();
}

QString PlacesMapSession::routeKey() const {
  const auto o = originPoint();
  const auto p = selectedPoint();
  if (!o || !p) return {};
  return shortest(o->first) + u',' + shortest(o->second) + u',' + shortest(p->first) + u',' + shortest(p->second);
}

const maps::RouteOption* PlacesMapSession::road() const {
  if (!_route || _routeKeyOf != routeKey() || _routeKeyOf.isEmpty()) return nullptr;
  for (const maps::RouteOption& o : _route->options)
    if (o.line.size() > 1) return &o;
  return nullptr;
}

std::vector<maps::LatLon> PlacesMapSession::originLine() const {
  const auto o = originPoint();
  const auto p = selectedPoint();
  if (!o || !p) return {};
  // The spot as origin draws the straight way to the place; the shown route, the road.
  if (_routeShown)
    if (const maps::RouteOption* r = road()) return r->line;
  return {*o, *p};
}

bool PlacesMapSession::originLineStraight() const { return !(_routeShown && road()); }

QCoro::Task<> PlacesMapSession::showRoute(std::optional<QString> kind) {
  QPointer<PlacesMapSession> self(this);
  if (kind && spot(*kind) && _origin != kind) _origin = kind;
  const auto o = originPoint();
  const auto p = selectedPoint();
  if (!o || !p) co_return;
  if (_routeShown && !kind) {
    _routeShown = false;
    _askFit(everything());
    _changed();
    co_return;
  }
  _routeShown = true;
  _askFit({*o, *p});
  _changed();
  auto fetching = _fetch(self);
  co_await std::move(fetching);
  if (!self || self->_disposed || !self->_routeShown) co_return;
  const auto line = self->originLine();
  if (line.size() >= 2) self->_askFit(line);
  self->_changed();
}

void PlacesMapSession::_prefetch() {
  if (!_origin || !selectedPoint() || !originSpot()) return;
  _tasks.start([self = QPointer<PlacesMapSession>(this)]() { return _fetch(self); });
}

QCoro::Task<> PlacesMapSession::_fetch(QPointer<PlacesMapSession> self) {
  if (!self || !self->_context.api) co_return;
  const QString key = self->routeKey();
  if (key.isEmpty()) co_return;
  if (self->_routeKeyOf == key && self->_route) co_return;
  const maps::SavedSpot from = *self->originSpot();
  const maps::LatLon to = *self->selectedPoint();
  const QString toName = self->_model.block ? self->_model.block->places[std::size_t(*self->_selected)].name : QString();
  Json body = Json::object();
  body["from"] = {{"name", (from.name.isEmpty() ? maps::spotTitle(*self->_origin) : from.name).toStdString()},
                  {"lat", from.lat},
                  {"lon", from.lon}};
  body["to"] = {{"name", toName.toStdString()}, {"lat", to.first}, {"lon", to.second}};
  body["modes"] = Json::array({"drive"});
  const std::shared_ptr<Api> api = self->_context.api;
  maps::MapsApi& net = maps::MapsApi::of(api);
  if (auto known = net.routeIfKnown(body)) {
    self->_route = std::move(known);
    self->_routeKeyOf = key;
    co_return;
  }
  self->_routeLoading = true;
  self->_changed();
  try {
    auto asking = net.mapsRoute(body);
    maps::MapsRoute answer = co_await std::move(asking);
    if (self && self->routeKey() == key) {
      self->_route = std::move(answer);
      self->_routeKeyOf = key;
    }
  } catch (const std::exception&) {
    // The shown route stays straight; the next prefetch asks again.
    logDropped(lcArea(), "the route from a saved spot");
  }
  if (!self) co_return;
  self->_routeLoading = false;
  self->_changed();
}

void PlacesMapSession::_langChanged() {
  if (!_basePicked && _model.region == maps::MapRegion::russia && (_model.base == u"yandex" || _model.base == u"dgis"))
    _base = maps::MapLang::instance().ruBase();
  _changed();
}

void PlacesMapSession::_spotsChanged() {
  if (_origin && !spot(*_origin)) {
    _origin.reset();
    _routeShown = false;
  }
  _changed();
  if (_origin) _prefetch();
}

void PlacesMapSession::setBase(const QString& name) {
  _basePicked = true;
  if (name == _base) return;
  _base = name;
  _askFit(everything());
  _changed();
}

void PlacesMapSession::setWorldLang(bool en) {
  maps::MapLang::instance().setWorldEn(_context.prefs(), en);
  setBase(QStringLiteral("google"));
}

void PlacesMapSession::setLang(bool en) { maps::MapLang::instance().set(_context.prefs(), en); }

void PlacesMapSession::setRuProvider(const QString& name) {
  const QString v = name == u"dgis" ? QStringLiteral("dgis") : QStringLiteral("yandex");
  maps::MapLang::instance().setRuBase(_context.prefs(), v);
  setBase(v);
}

QString PlacesMapSession::layerOf(bool dark) const { return maps::MapLang::instance().layerFor(_base, dark); }

void PlacesMapSession::release() {
  if (_holds == 0) return;
  if (--_holds == 0) dispose();
}

void PlacesMapSession::dispose() {
  if (_disposed) return;
  _disposed = true;
  disconnect(&maps::MapLang::instance(), nullptr, this, nullptr);
  if (maps::SavedSpots* saved = _saved()) disconnect(saved, nullptr, this, nullptr);
}

}  // namespace places
