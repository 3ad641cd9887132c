#include "places/places.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/rich_api.h"
#include "core/geo.h"
#include "core/failures.h"
#include "files/file_source.h"
#include "files/file_viewer.h"
#include "places/place_card.h"
#include "places/itinerary.h"
#include "places/places_card.h"
#include "places/places_view.h"
#include "reply/doc_cite.h"
#include "reply/entity_view.h"
#include "reply/reply_registry.h"
#include "reply/rich_elements.h"
#include "state/files_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.places")

namespace places {

// ---- The map model -------------------------------------------------------------------

PlacesMapModel PlacesMapModel::build(const rich::PlacesBlock& block, const std::optional<maps::MapsResolved>& answer) {
  PlacesMapModel m;
  m.block = std::make_shared<const rich::PlacesBlock>(block);
  m.answer = answer;
  std::map<int, const maps::ResolvedPlace*> found;
  if (answer)
    for (const maps::ResolvedPlace& p : answer->places)
      if (p.found != u"none" && p.lat && p.lon) found[p.i] = &p;
  std::vector<maps::LatLon> all;
  for (int i = 0; i < int(block.places.size()); ++i) {
    const rich::RichPlace& place = block.places[std::size_t(i)];
    if (auto it = found.find(i); it != found.end()) {
      m.points[i] = {*it->second->lat, *it->second->lon};
    } else if (place.lat && place.lon) {
      const maps::LatLon own{*place.lat, *place.lon};
      m.points[i] = block.gcj02 ? geo::gcj2wgs(own) : own;
    } else {
      continue;
    }
    all.push_back(m.points[i]);
  }
  if (answer && answer->route) {
    m.line = answer->route->line;
    m.straight = answer->route->straight();
  }
  if (m.line.size() < 2) {
    m.line.clear();
    if (block.routeMode && m.points.size() > 1) {
      for (const auto& [i, p] : m.points) m.line.push_back(p);
      m.straight = true;
    }
  }
  if (!answer) {
    m.region = maps::pointsRegion(all);
    m.base = maps::defaultBaseForRegion(m.region);
  } else {
    m.region = answer->inChina || answer->region == u"china"    ? maps::MapRegion::china
               : answer->inRussia || answer->region == u"russia" ? maps::MapRegion::russia
                                                                   : maps::MapRegion::world;
    if (answer->layer != u"osm")
      m.base = answer->layer;
    else if (answer->regionGiven && m.region != maps::MapRegion::china)
      m.base = maps::defaultBaseForRegion(m.region);
    else
      m.base = QStringLiteral("osm");
  }
  m.inChina = m.region == maps::MapRegion::china;
  return m;
}

std::optional<std::pair<maps::LatLon, maps::LatLon>> PlacesMapModel::bounds(const QString& layer) const {
  std::vector<maps::LatLon> all;
  for (const auto& [i, p] : points) all.push_back(geo::onLayer(p, layer));
  for (const maps::LatLon& p : line) all.push_back(geo::onLayer(p, layer));
  if (all.empty()) {
    if (!answer || !answer->bounds) return std::nullopt;
    return std::make_pair(geo::onLayer(answer->bounds->first, layer), geo::onLayer(answer->bounds->second, layer));
  }
  maps::LatLon sw = all.front(), ne = all.front();
  for (const maps::LatLon& p : all) {
    sw = {std::min(sw.first, p.first), std::min(sw.second, p.second)};
    ne = {std::max(ne.first, p.first), std::max(ne.second, p.second)};
  }
  return std::make_pair(sw, ne);
}

std::vector<maps::MapPoint> PlacesMapModel::mapPoints() const {
  std::vector<maps::MapPoint> out;
  for (const auto& [i, p] : points)
    out.push_back({block && i < int(block->places.size()) ? block->places[std::size_t(i)].name : QString(), p.first, p.second});
  return out;
}

std::optional<maps::LatLon> PlacesMapModel::pointOf(int index) const {
  auto it = points.find(index);
  if (it == points.end()) return std::nullopt;
  return it->second;
}

// ---- Pieces of the sheets ----------------------------------------------------------------

namespace {

// A web picture cropped to cover its box, corners rounded.
class CoverPicture : public QWidget {
 public:
  CoverPicture(QString accessible, int height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
    setAccessibleName(accessible);
  }
  void setImage(QImage image) {
    _image = std::move(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    const AppTokens& t = AppTokens::of(this);
    p.fillRect(rect(), t.inset());
    if (_image.isNull()) return;
    const QSizeF box = size();
    const qreal scale = std::max(box.width() / _image.width(), box.height() / _image.height());
    const QSizeF drawn = QSizeF(_image.size()) * scale;
    p.drawImage(QRectF(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn), _image);
  }

 private:
  QImage _image;
};

QCoro::Task<> loadPicture(QPointer<CoverPicture> view, feed::RichBlockContext env, QString url) {
  RichApi* net = env.net();
  if (!net) co_return;
  auto loading = net->webImage(env.threadId.value_or(QString()), url);
  const WebImageResult r = co_await std::move(loading);
  if (view && r.kind == WebImageResult::Kind::bytes) view->setImage(QImage::fromData(r.bytes));
}

QVBoxLayout* sheetColumn(QWidget* w) {
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(20, 8, 20, 20);
  column->setSpacing(0);
  return column;
}

}  // namespace

ProductSheet::ProductSheet(rich::RichProduct product, feed::RichBlockContext env, QWidget* parent)
    : QWidget(parent), _product(std::move(product)), _env(std::move(env)) {
  setObjectName(QStringLiteral("product-sheet"));
  const AppTokens& t = AppTokens::of(parent);
  QVBoxLayout* column = sheetColumn(this);
  if (_product.image) {
    auto* picture = new CoverPicture(_product.name, 180, this);
    column->addWidget(picture);
    column->addSpacing(12);
    _tasks.start([&] { return loadPicture(picture, _env, *_product.image); });
  }
  column->addWidget(new KitLabel(_product.name, rich::richTitle(), t.text, 0, this));
  if (_product.price || _product.store) {
    column->addSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    if (_product.price) {
      TextStyle bold = rich::richBody();
      bold.weight = 600;
      row->addWidget(new KitLabel(*_product.price, bold, t.text, 0, this));
    }
    if (_product.store) {
      auto* store = new QHBoxLayout();
      store->setSpacing(5);
      auto* icon = new LucideIcon(QStringLiteral("shopping-bag"), 15, this);
      LucideIcon::setIconColor(icon, t.text3);
      store->addWidget(icon);
      store->addWidget(new KitLabel(*_product.store, rich::richBody(), t.text2, 0, this));
      row->addLayout(store);
    }
    row->addStretch(1);
    column->addLayout(row);
  }
  if (_product.note) {
    column->addSpacing(8);
    column->addWidget(new KitLabel(*_product.note, rich::richBody(), t.text2, 0, this));
  }
  if (_product.url) {
    column->addSpacing(14);
    const QString url = *_product.url;
    const auto open = _env.openLink;
    auto* button = new AppButton(
        QStringLiteral("Открыть"), [open, url] { if (open) open(url); }, AppButtonKind::secondary,
        AppButtonSize::lg, this);
    button->setIcon(QStringLiteral("external-link"));
    column->addWidget(button);
    _open = button;
  }
}

PlaceSheet::PlaceSheet(rich::RichEntity entity, feed::RichBlockContext env, QWidget* window, QWidget* parent,
                       maps::OpenWeb openWeb)
    : QWidget(parent), _entity(std::move(entity)), _env(std::move(env)), _openWeb(std::move(openWeb)) {
  setObjectName(QStringLiteral("place-sheet"));
  const int windowWidth = window ? window->width() : kMaxWidth;
  _cardWidth = std::min(windowWidth, kMaxWidth) - 40;
  QVBoxLayout* column = sheetColumn(this);
  const rich::RichPlace* place = _entity.place();
  if (!place) return;
  QPointer<PlaceSheet> self(this);
  PlaceCardInput in;
  in.index = _entity.index;
  in.place = *place;
  in.width = _cardWidth;
  in.photoSlot = place->photo.has_value();
  in.onMap = [self] {
    if (self) platform::outliving([&] { return self->_showOnMap(); });
  };
  in.inMaps = [self] {
    if (self) platform::outliving([&] { return self->_openInMaps(); });
  };
  in.urlRow = place->url.has_value();
  auto* card = new PlaceCard(_env, std::move(in), this);
  column->addWidget(card, 0, Qt::AlignHCenter);
  _onMap = card->onMapButton();
  _inMaps = card->inMapsButton();
}

QCoro::Task<PlacesMapModel> PlaceSheet::model() {
  const std::shared_ptr<const rich::PlacesBlock> block = _entity.block;
  const Json request = block->toJson();
  std::optional<maps::MapsResolved> answer;
  if (_env.api) {
    maps::MapsApi& net = maps::MapsApi::of(_env.api);
    answer = net.resolvedIfKnown(request);
    if (!answer) {
      try {
        auto resolving = net.mapsResolve(request);
        answer = co_await std::move(resolving);
      } catch (...) {
        logDropped(lcArea(), "place resolve");
      }
    }
  }
  co_return PlacesMapModel::build(*block, answer);
}

QCoro::Task<> PlaceSheet::_showOnMap() {
  QPointer<PlaceSheet> self(this);
  const feed::RichBlockContext env = _env;
  const int index = _entity.index;
  auto modelling = model();
  PlacesMapModel m = co_await std::move(modelling);
  if (!self) co_return;
  if (!m.pointOf(index)) {
    if (env.say) env.say(QString::fromUtf8(kNoPoint), {});
    co_return;
  }
  QPointer<QWidget> root = window();
  if (AppModalHost* host = AppModalHost::of(this)) host->close(QVariant());
  if (!root) co_return;
  auto showing = showPlacesMap(root, env, std::move(m), index);
  co_await std::move(showing);
}

QCoro::Task<> PlaceSheet::_openInMaps() {
  QPointer<PlaceSheet> self(this);
  const feed::RichBlockContext env = _env;
  const int index = _entity.index;
  const QString name = _entity.name();
  auto modelling = model();
  PlacesMapModel m = co_await std::move(modelling);
  if (!self) co_return;
  const auto point = m.pointOf(index);
  if (!point) {
    if (env.say) env.say(QString::fromUtf8(kNoPoint), {});
    co_return;
  }
  if (!self->isVisible()) co_return;
  auto choosing = maps::openInMaps(self, env, m.inChina, {{name, point->first, point->second}},
                                   m.region == maps::MapRegion::russia, std::nullopt, self->_openWeb);
  co_await std::move(choosing);
}

QCoro::Task<> openEntitySheet(QWidget* context, rich::RichEntity entity, feed::RichBlockContext env) {
  if (!context) co_return;
  QWidget* window = context->window();
  AppModalBuilder builder = [entity, env, window](AppModalHost* host) -> QWidget* {
    if (entity.kind == u"places") return new PlaceSheet(entity, env, window, host);
    return new ProductSheet(entity.product.value_or(rich::RichProduct{}), env, host);
  };
  auto showing = showAppSheet<bool>(context, std::move(builder));
  co_await std::move(showing);
}

// ---- Registration ------------------------------------------------------------------------

namespace {

QCoro::Task<> openCitedDocument(QWidget* context, QPointer<AppState> state, rich::DocRef ref,
                                std::optional<QString> threadId) {
  const FilesFace session(state);
  if (!session) co_return;
  files::FileSource source = ref.attachmentId ? files::attachmentSource(session, *ref.attachmentId, ref.name)
                                              : files::projectFileSource(session, *ref.projectPath, threadId);
  source = source.at(ref.quote, ref.page);
  auto opening = files::openFileViewer(context, session, std::move(source));
  co_await std::move(opening);
}

}  // namespace

void registerPlaces(rich::ReplyRegistry& registry) {
  registry.entitySheet = &openEntitySheet;
  registry.docCite = &openCitedDocument;
  registry.setKind(QStringLiteral("velmora-places"), &buildPlacesBlock);
  registry.setKind(QStringLiteral("velmora-itinerary"), &buildItineraryBlock);
}

}  // namespace places
