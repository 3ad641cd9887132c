#include "reply_cards/gallery.h"

#include <QPainter>

#include "core/js_text.h"
#include "reply_cards/card_parts.h"
#include "api/rich_api.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/reply_registry.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace reply_cards {

namespace {

struct GalleryStyle {
  qreal wideTile = 220, narrowTile = 180, narrowFrom = 600, texts = 64, stripGap = 10, stripRadius = 14,
        mosaicRadius = 10, titleGap = 10;
  static const GalleryStyle& of() {
    static const GalleryStyle s;
    return s;
  }
};

bool hasTexts(const GalleryBlock& b) {
  return std::any_of(b.images.begin(), b.images.end(), [](const GalleryImage& i) { return i.caption || i.source; });
}

// Tiles placed at given rectangles; the last one may carry "+N" over it.
class Mosaic : public feed::ChildrenBlock {
 public:
  Mosaic(std::vector<feed::BlockPtr> tiles, std::vector<QRectF> rects, int more, qreal radius)
      : _more(more), _radius(radius) {
    for (auto& t : tiles) addChild(std::move(t));
    _placed = std::move(rects);
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    feed::ChildrenBlock::paint(p, at, env);
    if (_more <= 0 || _placed.empty()) return;
    const QRectF last = _placed.back().translated(at);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(last, _radius, _radius);
    p.restore();
    drawLine(p, QStringLiteral("+") + QString::number(_more), rich::shown(AppText::title()), last, Qt::AlignCenter, Qt::white);
  }

 protected:
  QSizeF layout(qreal) override {
    QRectF all;
    for (std::size_t i = 0; i < _children.size(); ++i) {
      _children[i]->size(_placed[i].width());
      all |= _placed[i];
    }
    _rects = _placed;
    return all.size() + QSizeF(all.left(), all.top());
  }

 private:
  std::vector<QRectF> _placed;
  int _more;
  qreal _radius;
};

// Items side by side in one run at their natural widths: the strip scrolls
// sideways instead of wrapping.
class StripRow : public feed::ChildrenBlock {
 public:
  StripRow(std::vector<feed::BlockPtr> items, qreal gap) : _gap(gap) {
    for (auto& i : items) addChild(std::move(i));
  }

 protected:
  QSizeF layout(qreal) override {
    qreal x = 0, h = 0;
    _rects.clear();
    for (auto& c : _children) {
      const QSizeF s = c->size(1e6);
      _rects.push_back(QRectF(QPointF(x, 0), s));
      x += s.width() + _gap;
      h = std::max(h, s.height());
    }
    return QSizeF(std::max<qreal>(0, x - _gap), h);
  }

 private:
  qreal _gap;
};

// One viewer page: none without a chat, or when the picture is not allowed or fails.
QCoro::Task<std::optional<QByteArray>> loadShown(feed::RichBlockContext env, QString url) {
  RichApi* net = env.threadId ? env.net() : nullptr;
  if (!net) co_return std::nullopt;
  auto asking = net->webImage(*env.threadId, url);
  const WebImageResult r = co_await std::move(asking);
  if (r.kind != WebImageResult::Kind::bytes) co_return std::nullopt;
  co_return r.bytes;
}

QCoro::Task<> saveShown(feed::RichBlockContext env, QString name, QByteArray bytes) {
  if (!env.saveBytes) co_return;
  auto saving = env.saveBytes(std::move(name), std::move(bytes));
  co_await std::move(saving);
}

}  // namespace

std::vector<QRectF> mosaicTiles(int shown, qreal w) {
  const qreal g = GalleryBlockView::kGap;
  switch (shown) {
    case 2: {
      const qreal tw = (w - g) / 2;
      return {QRectF(0, 0, tw, 1.1 * tw), QRectF(tw + g, 0, tw, 1.1 * tw)};
    }
    case 3: {
      const qreal b = w - g, left = 0.62 * b, right = b - left, tall = 0.72 * w, half = (tall - g) / 2;
      return {QRectF(0, 0, left, tall), QRectF(left + g, 0, right, half), QRectF(left + g, half + g, right, half)};
    }
    case 4: {
      const qreal tw = (w - g) / 2, th = 0.78 * tw;
      return {QRectF(0, 0, tw, th), QRectF(tw + g, 0, tw, th), QRectF(0, th + g, tw, th),
              QRectF(tw + g, th + g, tw, th)};
    }
    default:
      return {};
  }
}

GalleryBlockView::GalleryBlockView(feed::RichBlockContext env, std::shared_ptr<const GalleryBlock> block)
    : _env(std::move(env)), _block(std::move(block)), _strip(_block->images.size() == 1 || hasTexts(*_block)) {}

QString GalleryBlockView::plainText() const {
  QStringList parts;
  if (_block->title) parts << *_block->title;
  for (const GalleryImage& i : _block->images)
    if (i.caption) parts << *i.caption;
  return parts.join(u'\n');
}

QList<feed::ShownPicture> GalleryBlockView::pictures() const {
  QList<feed::ShownPicture> out;
  for (const GalleryImage& img : _block->images)
    out.push_back({rich::imageFileName(img.url), [env = _env, url = img.url] { return loadShown(env, url); }});
  return out;
}

void GalleryBlockView::open(QWidget* context, int index) const {
  const auto& show = rich::registryOf(_env).showPictures;
  if (!show) return;
  show(context, pictures(), index,
       [env = _env](QString name, QByteArray bytes) { return saveShown(env, std::move(name), std::move(bytes)); });
}

rich::WebImageOptions GalleryBlockView::_tileOptions(int index, QSizeF size, qreal radius) const {
  rich::WebImageOptions o;
  o.width = size.width();
  o.height = size.height();
  o.radius = radius;
  o.description = _block->images[std::size_t(index)].caption;
  // Only a shown picture is pressable: the viewer opens over all of them.
  std::weak_ptr<const feed::Block> weak = weak_from_this();
  o.open = [weak, index](QWidget* context, QByteArray) {
    if (auto self = weak.lock()) static_cast<const GalleryBlockView&>(*self).open(context, index);
  };
  return o;
}

feed::BlockPtr GalleryBlockView::_makeStrip(qreal width) {
  const GalleryStyle& s = GalleryStyle::of();
  const AppTokens& t = AppTokens::of(nullptr);
  const qreal h = width < s.narrowFrom ? s.narrowTile : s.wideTile, w = h * 4 / 3;
  const bool texts = hasTexts(*_block);
  std::vector<feed::BlockPtr> items;
  _tiles.clear();
  qreal x = 0;
  for (std::size_t i = 0; i < _block->images.size(); ++i) {
    const GalleryImage& img = _block->images[i];
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
    const rich::WebImageOptions o = _tileOptions(int(i), QSizeF(w, h), s.stripRadius);
    column->add(std::make_shared<feed::PressBlock>(rich::WebImage::create(_env, img.url, o),
                                                   QStringLiteral("gallery-image-%1").arg(i), QString(), nullptr, 0));
    if (texts) {
      auto under = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 1);
      if (img.caption) under->add(std::make_shared<feed::TextBlock>(*img.caption, rich::shownCaption(), t.text2, 2));
      if (img.source) under->add(std::make_shared<feed::TextBlock>(*img.source, rich::shownCaption(), t.text3, 1));
      feed::BoxBlock::Look look;
      look.padding = QMarginsF(0, 6, 0, 0);
      look.maxWidth = w;
      look.minHeight = s.texts;
      column->add(std::make_shared<feed::BoxBlock>(under, look));
    }
    feed::BoxBlock::Look tile;
    tile.maxWidth = w;
    items.push_back(std::make_shared<feed::BoxBlock>(column, tile));
    _tiles.push_back(QRectF(x, 0, w, h));
    x += w + s.stripGap;
  }
  return std::make_shared<rich::RichScroll>(std::make_shared<StripRow>(std::move(items), s.stripGap));
}

feed::BlockPtr GalleryBlockView::_makeMosaic(qreal width) {
  const GalleryStyle& s = GalleryStyle::of();
  const int n = int(_block->images.size());
  const int shown = std::min(n, 4);
  const qreal w = std::clamp<qreal>(width, 0, kMosaicMax);
  _tiles = mosaicTiles(shown, w);
  std::vector<feed::BlockPtr> tiles;
  for (int i = 0; i < shown; ++i) {
    const rich::WebImageOptions o = _tileOptions(i, _tiles[std::size_t(i)].size(), s.mosaicRadius);
    tiles.push_back(std::make_shared<feed::PressBlock>(rich::WebImage::create(_env, _block->images[std::size_t(i)].url, o),
                                                       QStringLiteral("gallery-image-%1").arg(i), QString(), nullptr, 0));
  }
  return std::make_shared<Mosaic>(std::move(tiles), _tiles, n - shown, s.mosaicRadius);
}

QSizeF GalleryBlockView::layout(qreal width) {
  const GalleryStyle& s = GalleryStyle::of();
  const bool narrow = width < s.narrowFrom;
  // Remade only when what it depends on changes: the mosaic's width, the strip's tile size.
  const qreal key = _strip ? (narrow ? 0 : 1) : std::clamp<qreal>(width, 0, kMosaicMax);
  if (!_content || key != _builtFor || narrow != _builtNarrow) {
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, s.titleGap);
    if (_block->title)
      column->add(std::make_shared<feed::TextBlock>(*_block->title, rich::shownTitle(), AppTokens::of(nullptr).text, 2));
    column->add(_strip ? _makeStrip(width) : _makeMosaic(width), {}, feed::Cross::stretch);
    _content = column;
    adopt(*_content);
    _builtFor = key;
    _builtNarrow = narrow;
  }
  const QSizeF c = _content->size(width);
  return QSizeF(width, c.height() + 16);
}

feed::BlockPtr buildGalleryBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  auto model = rich::cachedBlockParse<GalleryBlock>(QStringLiteral("gallery"), body, &GalleryBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<GalleryBlockView>(env, model);
}

}  // namespace reply_cards
