#include "places/map_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "core/geo.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace places {

namespace {

void softShadow(QPainter& p, const QRectF& circle, double opacity, int blur) {
  p.setPen(Qt::NoPen);
  for (int i = blur / 2; i >= 1; --i) {
    p.setBrush(QColor(0, 0, 0, int(255 * opacity / (i + 1))));
    p.drawEllipse(circle.translated(0, 2).adjusted(-i, -i, i, i));
  }
}

}  // namespace

NumberDot::NumberDot(int number, int size, bool selected, bool shadow, QWidget* parent, bool was, core::Clock* clock)
    : QWidget(parent), _number(number), _size(size), _selected(selected), _shadow(shadow),
      _scale(this, clock, was ? kSelectedScale : 1.0) {
  setFixedSize(kBox, kBox);
  _scale.to(selected ? kSelectedScale : 1.0, AppMotion::d(parent, maps::kMapChangeMs), maps::mapChangeCurve());
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Место %1").arg(number));
}

void NumberDot::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double d = std::min<double>(kBox, _size * scale());
  const QRectF circle((kBox - d) / 2, (kBox - d) / 2, d, d);
  if (_shadow) softShadow(p, circle, _selected ? 0.38 : 0.28, _selected ? 8 : 5);
  p.setBrush(_selected ? t.accentStrong : t.accent);
  p.setPen(QPen(Qt::white, _size >= 28 ? 2.5 : 1.5));
  p.drawEllipse(circle);
  p.setFont(AppText::weight(_size >= 28 ? AppText::label() : AppText::caption(), 650).font());
  p.setPen(Qt::white);
  p.drawText(circle, Qt::AlignCenter, QString::number(_number));
}

void NumberDot::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (onTap && rect().contains(event->position().toPoint())) onTap();
}

OriginDot::OriginDot(QString kind, int size, QWidget* parent) : QWidget(parent), _kind(std::move(kind)), _size(size) {
  setFixedSize(kBox, kBox);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OriginDot::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle((kBox - _size) / 2.0, (kBox - _size) / 2.0, _size, _size);
  softShadow(p, circle, 0.30, 5);
  p.setBrush(t.blue);
  p.setPen(QPen(Qt::white, 2.5));
  p.drawEllipse(circle);
  const QRectF icon(circle.center().x() - 7.5, circle.center().y() - 7.5, 15, 15);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_kind == u"work" ? QStringLiteral("briefcase") : QStringLiteral("house")),
                    Qt::white, 2.2);
}

RichMap::RichMap(RichMapInput input, maps::MapController* controller, QWidget* parent)
    : QWidget(parent), _in(std::move(input)), _view(new maps::TileMapView(this)) {
  if (controller) controller->attach(_view);
  _build();
}

void RichMap::setInput(RichMapInput input) {
  _in = std::move(input);
  _build();
}

std::optional<maps::Camera> RichMap::initialFit() const {
  auto b = _in.model.bounds(_in.layer);
  if (!b) return std::nullopt;
  auto [sw, ne] = *b;
  auto extend = [&](const maps::LatLon& w) {
    const maps::LatLon p = geo::onLayer(w, _in.layer);
    sw = {std::max(-90.0, std::min(sw.first, p.first)), std::max(-180.0, std::min(sw.second, p.second))};
    ne = {std::min(90.0, std::max(ne.first, p.first)), std::min(180.0, std::max(ne.second, p.second))};
  };
  if (_in.originPoint) extend(*_in.originPoint);
  for (const auto& p : _in.originLine) extend(p);
  const double maxZoom = sw == ne ? 15 : 17;
  return _view->fitCamera(sw, ne, _in.fitPadding, maxZoom, 0);
}

void RichMap::_build() {
  const AppTokens& t = AppTokens::of(this);
  const QString& layer = _in.layer;
  _view->setCrs(maps::crsForLayer(layer));
  _view->setBackground(t.inset());
  maps::MapGestures g;
  g.wheelZoom = true;
  _view->setGestures(_in.feed ? maps::feedGestures(g) : g);
  _view->setTileLayer(QStringLiteral("tiles-") + layer, maps::serverTiles(_in.context.api, layer));

  std::vector<maps::MapLine> lines;
  if (_in.model.line.size() >= 2) {
    maps::MapLine route;
    route.color = t.accent;
    route.dashed = _in.model.straight;
    for (const auto& p : _in.model.line) route.points.push_back(geo::onLayer(p, layer));
    lines.push_back(std::move(route));
  }
  if (_in.originLine.size() >= 2) {
    maps::MapLine origin;
    origin.width = 5;
    origin.color = t.blue;
    origin.dashed = _in.originStraight;
    for (const auto& p : _in.originLine) origin.points.push_back(geo::onLayer(p, layer));
    lines.push_back(std::move(origin));
  }
  _view->setLines(std::move(lines));

  _view->clearMarkers();
  if (_in.originPoint)
    _view->setMarker(QStringLiteral("origin-marker"), geo::onLayer(*_in.originPoint, layer), new OriginDot(_in.originKind, 30));
  std::vector<int> order;
  for (const auto& [i, p] : _in.model.points)
    if (i != _in.selected) order.push_back(i);
  if (_in.selected && _in.model.pointOf(*_in.selected)) order.push_back(*_in.selected);
  for (int i : order) {
    auto* dot = new NumberDot(i + 1, 30, _in.selected == i, true, _view, _shown ? *_shown == i : _in.selected == i,
                              _in.context.clock);
    dot->onTap = [pin = _in.onPin, i] {
      if (pin) pin(i);
    };
    _view->setMarker(QStringLiteral("marker-%1").arg(i), geo::onLayer(*_in.model.pointOf(i), layer), dot);
  }
  _shown = _in.selected;
  // Markers stack in the order they were set: the selected one last.
  for (int i : order)
    if (QWidget* w = _view->marker(QStringLiteral("marker-%1").arg(i))) w->raise();

  if (_in.attribution) {
    if (!_attribution) _attribution = new maps::MapAttribution(layer, this);
    _attribution->setLayer(layer);
    _attribution->show();
    _attribution->raise();
  } else if (_attribution) {
    _attribution->hide();
  }
  if (isVisible()) resizeEvent(nullptr);
}

void RichMap::resizeEvent(QResizeEvent*) {
  _view->setGeometry(rect());
  if (isVisible()) _firstFit();
  if (_attribution) {
    _attribution->adjustSize();
    _attribution->move(width() - _attribution->width() - 8, height() - _attribution->height() - 6);
  }
}

void RichMap::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _view->setGeometry(rect());
  _firstFit();
}

// The first fit waits for the map's own size: it is shown.
void RichMap::_firstFit() {
  if (_fitted || size().isEmpty()) return;
  _fitted = true;
  _view->setCamera(initialFit().value_or(maps::Camera{{kStartLat, kStartLon}, kStartZoom}));
}

}  // namespace places
