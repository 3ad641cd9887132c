#include "route/route_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/api_error.h"
#include "core/failures.h"
#include "core/geo.h"
#include "core/js_text.h"
#include "maps/map_lang.h"
#include "platform/platform_utils.h"
#include "reply/rich_elements.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.route")

namespace route {

namespace {

struct CardStyle {
  int radius = 18, pad = 14, gap = 10, mapNarrow = 190, mapWide = 240, placeholder = 190;
  int tabGap = 3, tabRadius = 14, tabHeight = 54, stepNumber = 24;
};

QString modeIcon(const QString& mode) {
  if (mode == u"drive") return QStringLiteral("car");
  if (mode == u"transit") return QStringLiteral("bus");
  if (mode == u"walk") return QStringLiteral("footprints");
  if (mode == u"bike") return QStringLiteral("bike");
  return QStringLiteral("navigation");
}

QString modeLabel(const QString& mode) {
  if (mode == u"drive") return QStringLiteral("На машине");
  if (mode == u"transit") return QStringLiteral("Общественный транспорт");
  if (mode == u"walk") return QStringLiteral("Пешком");
  if (mode == u"bike") return QStringLiteral("На велосипеде");
  return mode;
}

QString stepsVerb(const QString& mode) {
  if (mode == u"walk") return QStringLiteral("Как пройти");
  if (mode == u"transit") return QStringLiteral("Как добраться");
  return QStringLiteral("Как ехать");
}

bool darkTheme(const QWidget* w) { return AppTokens::of(w).brightness == Brightness::dark; }

// The card's frame: card surface, hairline border, round corners.
class Frame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CardStyle().radius, CardStyle().radius);
  }
};

// The breathing map-coloured area shown while the route loads.
class Placeholder : public QWidget {
 public:
  static constexpr qint64 kPeriodMs = 2800;
  explicit Placeholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("route-placeholder"));
    setFixedHeight(CardStyle().placeholder);
    _clock.start();
    _tick.setInterval(50);
    QObject::connect(&_tick, &QTimer::timeout, this, [this] { update(); });
    if (!AppMotion::reduce(this)) _tick.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.fillRect(rect(), t.inset());
    const double phase = double(_clock.elapsed() % kPeriodMs) / kPeriodMs;
    p.setOpacity(_tick.isActive() ? 0.775 + 0.225 * std::cos(phase * 2 * M_PI) : 1.0);
    const QRectF icon(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    LucideIcon::paint(p, icon, LucideIcon::pathOf(QStringLiteral("navigation")), t.text4, 1.75);
  }

 private:
  QElapsedTimer _clock;
  QTimer _tick;
};

class Tab : public Pressable {
 public:
  // `was`: whether the tab was the selected one before; its look eases from there.
  Tab(const maps::RouteOption& option, bool selected, bool was, core::Clock* clock, QWidget* parent)
      : Pressable(parent), _mode(option.mode), _duration(durationText(option.durationS)),
        _distance(distanceText(option.distanceM)), _on(selected), _shown(this, clock, was ? 1 : 0) {
    _shown.to(selected ? 1 : 0, AppMotion::d(parent, maps::kMapChangeMs), maps::mapChangeCurve());
    setObjectName(QStringLiteral("route-tab-") + option.mode);
    setRadius(CardStyle().tabRadius);
    setSelected(selected);
    setSemanticLabel(jsTrimmedLabel());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  const QString& duration() const { return _duration; }
  const QString& distance() const { return _distance; }
  double shownOn() const { return _shown.value(); }
  QString jsTrimmedLabel() const {
    return jsTrim(modeLabel(_mode) + QStringLiteral(", ") + _duration + u' ' + _distance);
  }

 protected:
  QSize contentSize() const override { return {60, CardStyle().tabHeight}; }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const double k = std::clamp(_shown.value(), 0.0, 1.0);
    QColor tint = t.accent;
    tint.setAlphaF(0.10);
    p.setBrush(maps::mixColor(t.bg, tint, k));
    p.setPen(QPen(maps::mixColor(t.divider, t.accent, k), 1 + 0.5 * k));
    p.drawRoundedRect(r, CardStyle().tabRadius, CardStyle().tabRadius);
    const TextStyle top = AppText::weight(AppText::tnum(rich::richLabel()), 600);
    const TextStyle below = AppText::tnum(rich::richCaption());
    QFont f = top.font();
    const QFontMetricsF fm(f);
    const double textW = fm.horizontalAdvance(_duration);
    const double lineW = std::min(r.width() - 8, 16 + 4 + textW);
    const double x = r.center().x() - lineW / 2, y = r.top() + 9;
    LucideIcon::paint(p, QRectF(x, y + 1, 16, 16), LucideIcon::pathOf(modeIcon(_mode)), maps::mixColor(t.text3, t.accentText, k), 1.75);
    p.setFont(f);
    p.setPen(t.text);
    p.drawText(QRectF(x + 20, y, lineW - 20, 18), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(_duration, Qt::ElideRight, lineW - 20));
    p.setFont(below.font());
    p.setPen(t.text3);
    p.drawText(QRectF(r.left() + 4, y + 22, r.width() - 8, 16), Qt::AlignHCenter | Qt::AlignVCenter,
               _distance.isEmpty() ? QStringLiteral(" ") : _distance);
  }

 private:
  QString _mode, _duration, _distance;
  bool _on;
  maps::Eased _shown;
};

class StepsHeader : public Pressable {
 public:
  StepsHeader(QString text, bool open, QWidget* parent) : Pressable(parent), _text(std::move(text)), _open(open) {
    setObjectName(QStringLiteral("route-steps-toggle"));
    setToggled(open);
    setRadius(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  QSize contentSize() const override { return {100, 28}; }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    p.setFont(rich::richLabel().font());
    p.setPen(t.text2);
    const QRectF r(rect());
    p.drawText(r.adjusted(0, 0, -24, 0), Qt::AlignLeft | Qt::AlignVCenter, _text);
    LucideIcon::paint(p, QRectF(r.right() - 18, r.center().y() - 9, 18, 18),
                      LucideIcon::pathOf(_open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down")), t.text3, 1.75);
  }

 private:
  QString _text;
  bool _open;
};

QEasingCurve standardCurve() {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment({0.4, 0.0}, {0.2, 1.0}, {1.0, 1.0});
  return c;
}

// Opens and closes the steps list by its height from the top edge; closed,
// it takes no height.
class Fold : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kMs{200};
  Fold(QWidget* list, bool was, bool open, core::Clock* clock, QWidget* card, QWidget* parent)
      : QWidget(parent), _list(list), _open(this, clock, was ? 1 : 0) {
    setObjectName(QStringLiteral("route-steps-fold"));
    list->setParent(this);
    _open.onFrame = [this, card = QPointer<QWidget>(card)] {
      _list->setVisible(_open.value() > 0 || _open.moving());
      updateGeometry();
      if (card) QCoreApplication::postEvent(card, new QEvent(QEvent::LayoutRequest));
    };
    _open.to(open ? 1 : 0, AppMotion::d(parent, kMs), standardCurve());
    _list->setVisible(_open.value() > 0 || _open.moving());
  }
  static constexpr int kGap = 4;  // above the list, folded with it
  double fraction() const { return _open.value(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return int(std::ceil((kGap + _list->heightForWidth(width)) * std::clamp(_open.value(), 0.0, 1.0)));
  }
  QSize sizeHint() const override { return {_list->sizeHint().width(), heightForWidth(std::max(1, width()))}; }

 protected:
  void resizeEvent(QResizeEvent*) override { _list->setGeometry(0, kGap, width(), _list->heightForWidth(width())); }

 private:
  QWidget* _list;
  maps::Eased _open;
};

QWidget* stepsList(const std::vector<maps::RouteStep>& steps, QWidget* parent) {
  const AppTokens& t = AppTokens::of(parent);
  auto* list = new QWidget(parent);
  list->setObjectName(QStringLiteral("route-steps"));
  auto* col = new QVBoxLayout(list);
  col->setContentsMargins(0, 2, 0, 0);
  col->setSpacing(6);
  int n = 0;
  for (const maps::RouteStep& s : steps) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* number = new KitLabel(QString::number(++n), AppText::tnum(rich::richCaption()), t.text4, 1, list);
    number->setFixedWidth(CardStyle().stepNumber);
    row->addWidget(number, 0, Qt::AlignTop);
    row->addWidget(new KitLabel(s.text, rich::richBody(), t.text, 0, list), 1);
    if (s.distanceM > 0) {
      row->addSpacing(8);
      row->addWidget(new KitLabel(distanceText(s.distanceM), AppText::tnum(rich::richCaption()), t.text3, 1, list), 0,
                     Qt::AlignTop);
    }
    col->addLayout(row);
  }
  return list;
}

}  // namespace

// ---- The map -----------------------------------------------------------------------------

RouteMap::RouteMap(feed::RichBlockContext env, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _view(new maps::TileMapView(this)),
      _attribution(new maps::MapAttribution(QStringLiteral("osm"), this)) {
  setObjectName(QStringLiteral("route-map"));
  _view->setGestures(maps::feedGestures());  // the wheel scrolls the chat
  maps::MapLang& lang = maps::MapLang::instance();
  lang.load(_env.prefs());
  connect(&lang, &maps::MapLang::changed, this, [this] { _draw(); });
}

QString RouteMap::layerOf(const maps::MapsRoute& answer, bool dark) {
  const maps::MapRegion region = maps::regionOfCode(answer.region);
  if (!answer.regionGiven && region != maps::MapRegion::china && answer.layer == u"osm") return QStringLiteral("osm");
  const maps::MapLang& lang = maps::MapLang::instance();
  switch (region) {
    case maps::MapRegion::world: return lang.layerFor(QStringLiteral("google"));
    case maps::MapRegion::china: return lang.layerFor(QStringLiteral("amap"));
    case maps::MapRegion::russia: return lang.layerFor(lang.ruBase(), dark);
  }
  return QStringLiteral("osm");
}

void RouteMap::showRoute(const maps::MapsRoute& answer, const maps::RouteOption& option) {
  _answer = answer;
  _option = option;
  setAccessibleName(QStringLiteral("Карта маршрута: ") + answer.from.name + QStringLiteral(" → ") + answer.to.name);
  _draw();
}

void RouteMap::_draw() {
  if (!_answer || !_option) return;
  const maps::MapsRoute& a = *_answer;
  const AppTokens& t = AppTokens::of(this);
  const QString layer = layerOf(a, darkTheme(this));
  const bool newLayer = layer != _layer;
  _layer = layer;
  _view->setBackground(t.inset());
  _view->setCrs(maps::crsForLayer(layer));
  _view->setTileLayer(QStringLiteral("route-tiles-") + layer, maps::serverTiles(_env.api, layer));

  // Pins: A, the stops by number, B.
  struct Pin {
    geo::LatLon point;
    QString label;
    bool stop;
  };
  std::vector<Pin> pins;
  pins.push_back({geo::onLayer({a.from.lat, a.from.lon}, layer), QStringLiteral("A"), false});
  for (std::size_t i = 0; i < a.via.size(); ++i)
    pins.push_back({geo::onLayer({a.via[i].lat, a.via[i].lon}, layer), QString::number(i + 1), true});
  pins.push_back({geo::onLayer({a.to.lat, a.to.lon}, layer), QStringLiteral("B"), false});
  _view->clearMarkers();
  for (const Pin& p : pins) _view->setMarker(QStringLiteral("pin-") + p.label, p.point, new maps::MapPin(p.label, p.stop));

  maps::MapLine line;
  line.color = t.accent;
  if (_option->line.size() >= 2) {
    line.points.reserve(_option->line.size());
    for (const auto& pt : _option->line) line.points.push_back(geo::onLayer(pt, layer));
  } else {
    for (const Pin& p : pins) line.points.push_back(p.point);
    line.dashed = true;
  }
  // The fit spans the pins and the line.
  double s = 90, w = 180, n = -90, e = -180;
  auto extend = [&](const geo::LatLon& p) {
    s = std::min(s, p.first), n = std::max(n, p.first), w = std::min(w, p.second), e = std::max(e, p.second);
  };
  for (const Pin& p : pins) extend(p.point);
  for (const auto& p : line.points) extend(p);
  _view->setLines({std::move(line)});
  if (newLayer || !_view->ready()) _view->setCamera({pins.front().point, 12});
  _view->fitTo({s, w}, {n, e}, QMarginsF(kInset, kInset, kInset, kInset), s == n && w == e ? 15 : 17);

  // Pills by region; none on the plain OSM map. The same options keep their
  // pills, which ease to the new choice.
  if (layer == u"osm") {
    delete _pills;
    _pills = nullptr;
  } else {
    maps::MapLang& lang = maps::MapLang::instance();
    std::vector<maps::MapPills::Option> options;
    QString selected;
    std::function<void(const QString&)> pick;
    switch (maps::regionOfCode(a.region)) {
      case maps::MapRegion::world:
        options = {{QStringLiteral("google_ru"), QStringLiteral("Google")}, {QStringLiteral("google_en"), QStringLiteral("EN")}};
        selected = lang.worldEn() ? QStringLiteral("google_en") : QStringLiteral("google_ru");
        pick = [env = _env](const QString& v) { maps::MapLang::instance().setWorldEn(env.prefs(), v == u"google_en"); };
        break;
      case maps::MapRegion::china:
        options = {{QStringLiteral("zh"), QString::fromUtf8("中")}, {QStringLiteral("en"), QStringLiteral("EN")}};
        selected = lang.en() ? QStringLiteral("en") : QStringLiteral("zh");
        pick = [env = _env](const QString& v) { maps::MapLang::instance().set(env.prefs(), v == u"en"); };
        break;
      case maps::MapRegion::russia:
        options = {{QStringLiteral("yandex"), QStringLiteral("Яндекс")}, {QStringLiteral("dgis"), QStringLiteral("2ГИС")}};
        selected = lang.ruBase();
        // A pick may come from inside the pill that the redraw replaces.
        pick = [env = _env](const QString& v) {
          QTimer::singleShot(0, [env, v] { maps::MapLang::instance().setRuBase(env.prefs(), v); });
        };
        break;
    }
    if (maps::regionOfCode(a.region) != maps::MapRegion::russia) {
      auto later = pick;
      pick = [later](const QString& v) { QTimer::singleShot(0, [later, v] { later(v); }); };
    }
    const auto same = [&] {
      if (!_pills || _pills->options().size() != options.size()) return false;
      for (std::size_t i = 0; i < options.size(); ++i)
        if (_pills->options()[i].value != options[i].value) return false;
      return true;
    };
    if (same()) {
      _pills->setSelected(selected);
    } else {
      delete _pills;
      _pills = new maps::MapPills(std::move(options), selected, std::move(pick), true, this, _env.clock);
      _pills->show();
    }
  }
  _attribution->setLayer(layer);
  _attribution->raise();
  _placeOverlays();
}

void RouteMap::_placeOverlays() {
  _view->setGeometry(rect());
  if (_pills) {
    _pills->adjustSize();
    _pills->move(8, 8);
    _pills->raise();
  }
  _attribution->adjustSize();
  _attribution->move(width() - _attribution->width() - 8, height() - _attribution->height() - 6);
  _attribution->raise();
}

void RouteMap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeOverlays();
}

// ---- The card ----------------------------------------------------------------------------

RouteBlockView::RouteBlockView(feed::RichBlockContext env, std::shared_ptr<const RouteBlock> block, QWidget* parent)
    : QWidget(parent), _env(std::move(env)), _block(std::move(block)), _card(new Frame(this)) {
  setObjectName(QStringLiteral("route-block"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 8);
  outer->addWidget(_card);
  outer->addStretch(1);
  _card->setMaximumWidth(kMaxWidth);
  auto* col = new QVBoxLayout(_card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _header();
  load();
}

RouteBlockView::~RouteBlockView() = default;

int RouteBlockView::heightForWidth(int width) const {
  return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
}

void RouteBlockView::_header() {
  const AppTokens& t = AppTokens::of(this);
  auto* head = new QWidget(_card);
  auto* row = new QHBoxLayout(head);
  const CardStyle st;
  row->setContentsMargins(st.pad, st.pad, st.pad, st.pad - 4);
  row->setSpacing(10);
  auto* icon = new LucideIcon(QStringLiteral("navigation"), 18, head);
  icon->setColor(t.accentText);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new KitLabel(_block->title.value_or(QStringLiteral("Маршрут")), rich::richTitle(), t.text, 2, head);
  _ends = new KitLabel(routeEndsText(*_block), rich::richCaption(), t.text3, 2, head);
  _ends->setObjectName(QStringLiteral("route-ends"));
  _ends->setVisible(!_ends->text().isEmpty());
  texts->addWidget(_title);
  texts->addWidget(_ends);
  row->addLayout(texts, 1);
  static_cast<QVBoxLayout*>(_card->layout())->addWidget(head);
}

QString routeEndsText(const RouteBlock& block) {
  const QString ends = block.from.name + QStringLiteral(" → ") + block.to.name;
  if (!block.title) return ends;
  // A title that names both ends already says it.
  const QString title = block.title->toCaseFolded();
  if (title.contains(block.from.name.toCaseFolded()) && title.contains(block.to.name.toCaseFolded())) return {};
  return ends;
}

void RouteBlockView::setBlock(std::shared_ptr<const RouteBlock> block) {
  if (!block) return;
  const bool same = block->requestKey() == _block->requestKey();
  _block = std::move(block);
  _title->setText(_block->title.value_or(QStringLiteral("Маршрут")));
  _ends->setText(routeEndsText(*_block));
  _ends->setVisible(!_ends->text().isEmpty());
  if (!same) load();
}

const maps::RouteOption* RouteBlockView::option() const {
  if (!_answer || _answer->options.empty()) return nullptr;
  return &_answer->options[std::size_t(std::clamp(_selected, 0, int(_answer->options.size()) - 1))];
}

void RouteBlockView::load() {
  const Json body = _block->toJson();
  const int g = ++_gen;
  if (!_env.api) {
    _answer.reset();
    _failed = true;
    _rebuild();
    return;
  }
  maps::MapsApi& net = maps::MapsApi::of(_env.api);
  if (auto known = net.routeIfKnown(body)) {
    _set(std::move(*known));
    return;
  }
  _answer.reset();
  _failed = false;
  _rebuild();
  if (_env.snapshot) return;  // a still picture fetches nothing
  _tasks.start([self = QPointer<RouteBlockView>(this), api = _env.api, body, g]() -> QCoro::Task<> {
    try {
      auto asking = maps::MapsApi::of(api).mapsRoute(body);
      maps::MapsRoute answer = co_await std::move(asking);
      if (!self || self->_gen != g) co_return;
      self->_set(std::move(answer));
    } catch (const std::exception&) {
      logDropped(lcArea(), "asking for the route");
      if (!self || self->_gen != g) co_return;
      self->_failed = true;
      self->_rebuild();
    }
  });
}

void RouteBlockView::_set(maps::MapsRoute answer) {
  _answer = std::move(answer);
  _failed = false;
  _selected = 0;
  for (std::size_t i = 0; i < _answer->options.size(); ++i)
    if (_answer->options[i].source != u"none") {
      _selected = int(i);
      break;
    }
  _stepsOpen = false;
  _rebuild();
}

void RouteBlockView::selectTab(int index) {
  _selected = index;
  _stepsOpen = false;
  _rebuild();
}

void RouteBlockView::toggleSteps() {
  _stepsOpen = !_stepsOpen;
  _rebuild();
}

std::vector<maps::MapPoint> RouteBlockView::pointsOf(const maps::MapsRoute& a) {
  std::vector<maps::MapPoint> out{{a.from.name, a.from.lat, a.from.lon}};
  for (const maps::RoutePoint& v : a.via) out.push_back({v.name, v.lat, v.lon});
  out.push_back({a.to.name, a.to.lat, a.to.lon});
  return out;
}

QString RouteBlockView::noneNote(const QString& mode, const QString& region) {
  if (mode != u"transit") return QStringLiteral("Не получилось построить линию — откройте маршрут в картах");
  if (region == u"russia") return QStringLiteral("Общественный транспорт — откройте маршрут в Яндекс Картах или 2ГИС");
  if (region == u"china") return QStringLiteral("Общественный транспорт — откройте в Amap");
  return QStringLiteral("Общественный транспорт — откройте маршрут в Google Maps");
}

QCoro::Task<> RouteBlockView::navigate(maps::OpenWeb openWeb) {
  const maps::RouteOption* o = option();
  if (!_answer || !o) co_return;
  auto opening = maps::openInMaps(this, _env, _answer->inChina, pointsOf(*_answer), _answer->inRussia, o->mode,
                                  std::move(openWeb));
  co_await std::move(opening);
}

void RouteBlockView::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  const CardStyle st;
  auto* col = static_cast<QVBoxLayout*>(_card->layout());
  // The map stays while an answer shows: its tiles and camera survive a tab.
  if (_map && !_answer) {
    _map->deleteLater();
    _map = nullptr;
  }
  if (_body) {
    col->removeWidget(_body);
    _body->deleteLater();
  }
  _body = new QWidget(_card);
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  col->addWidget(_body);

  if (!_answer) _shownTab = -1, _shownStepsOpen = false;
  if (!_answer && !_failed) {
    auto* wrap = new QWidget(_body);
    auto* l = new QVBoxLayout(wrap);
    l->setContentsMargins(st.pad, 0, st.pad, st.pad);
    l->addWidget(new Placeholder(wrap));
    body->addWidget(wrap);
  } else if (!_answer) {
    auto* row = new QWidget(_body);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(st.pad, 0, st.pad, st.pad);
    auto* text = new KitLabel(QStringLiteral("Не получилось построить маршрут"), rich::richCaption(), t.text3, 0, row);
    text->setObjectName(QStringLiteral("route-failed"));
    l->addWidget(text, 1);
    auto again = [self = QPointer<RouteBlockView>(this)] {
      if (self) QTimer::singleShot(0, self, [self] { if (self) self->load(); });
    };
    auto* retry = new AppButton(QStringLiteral("Повторить"), again, AppButtonKind::tonal, AppButtonSize::sm, row);
    retry->setObjectName(QStringLiteral("route-retry"));
    l->addWidget(retry);
    body->addWidget(row);
  } else {
    const maps::RouteOption& o = *option();
    if (!_map) _map = new RouteMap(_env, _card);
    _map->setFixedHeight(isNarrow(this) ? st.mapNarrow : st.mapWide);
    col->removeWidget(_map);
    col->insertWidget(col->indexOf(_body), _map);
    _map->showRoute(*_answer, o);

    auto* tabs = new QWidget(_body);
    auto* tl = new QHBoxLayout(tabs);
    tl->setContentsMargins(st.pad - 2, st.gap, st.pad - 2, 0);
    tl->setSpacing(st.tabGap);
    for (std::size_t i = 0; i < _answer->options.size(); ++i) {
      auto* tab = new Tab(_answer->options[i], int(i) == _selected,
                         _shownTab < 0 ? int(i) == _selected : _shownTab == int(i), _env.clock, tabs);
      tab->setOnTap([self = QPointer<RouteBlockView>(this), i] {
        if (self) QTimer::singleShot(0, self, [self, i] { if (self) self->selectTab(int(i)); });
      });
      tl->addWidget(tab, 1);
    }
    body->addWidget(tabs);

    if (!o.steps.empty()) {
      auto* steps = new QWidget(_body);
      auto* sl = new QVBoxLayout(steps);
      sl->setContentsMargins(st.pad, st.gap - 2, st.pad, 0);
      sl->setSpacing(0);
      const QString verb = stepsVerb(o.mode), count = stepsCount(qint64(o.steps.size()));
      auto* header = new StepsHeader(verb + QStringLiteral(" · ") + count, _stepsOpen, steps);
      header->setSemanticLabel(verb + QStringLiteral(", ") + count);
      header->setOnTap([self = QPointer<RouteBlockView>(this)] {
        if (self) QTimer::singleShot(0, self, [self] { if (self) self->toggleSteps(); });
      });
      sl->addWidget(header);
      // The list folds from the look the last build showed.
      const bool was = _shownStepsOpen && _shownTab == _selected;
      if (_stepsOpen || was) sl->addWidget(new Fold(stepsList(o.steps, steps), was, _stepsOpen, _env.clock, this, steps));
      body->addWidget(steps);
    }
    if (o.source == u"none") {
      auto* wrap = new QWidget(_body);
      auto* l = new QVBoxLayout(wrap);
      l->setContentsMargins(st.pad, st.gap, st.pad, 0);
      auto* note = new KitLabel(noneNote(o.mode, _answer->region), rich::richCaption(), t.text3, 0, wrap);
      note->setObjectName(QStringLiteral("route-none"));
      l->addWidget(note);
      body->addWidget(wrap);
    }
    auto* navRow = new QWidget(_body);
    auto* nl = new QHBoxLayout(navRow);
    nl->setContentsMargins(st.pad, st.gap + 2, st.pad, st.pad);
    auto go = [self = QPointer<RouteBlockView>(this)] {
      if (!self) return;
      self->_tasks.start([self]() -> QCoro::Task<> {
        if (!self) co_return;
        auto opening = self->navigate();
        co_await std::move(opening);
      });
    };
    auto* nav = new AppButton(QStringLiteral("Навигация"), go, AppButtonKind::primary, AppButtonSize::md, navRow);
    nav->setObjectName(QStringLiteral("route-nav"));
    nav->setIcon(QStringLiteral("arrow-up-right"));
    nl->addWidget(nav);
    nl->addStretch(1);
    body->addWidget(navRow);
    _shownTab = _selected;
    _shownStepsOpen = _stepsOpen;
  }
  _body->show();
  updateGeometry();
  // The feed's host measures again on this.
  QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

}  // namespace route
