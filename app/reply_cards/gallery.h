#pragma once

// The gallery card of a reply: the web pictures of a "velmora-gallery" fence
// (the reply's runs of pictures become one) as a strip with their captions,
// or, without texts, a mosaic of at most four tiles. Each picture comes
// through the consent-gated web picture of the reply layer.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "reply/pictures.h"
#include "reply_cards/gallery_block.h"
#include "reply/reply_body.h"
#include "reply/web_image.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

class GalleryBlockView : public feed::WrapperBlock {
 public:
  static constexpr qreal kMosaicMax = 440, kGap = 3;
  GalleryBlockView(feed::RichBlockContext env, std::shared_ptr<const GalleryBlock> block);
  const GalleryBlock& block() const { return *_block; }
  // A strip (some picture has a text, or there is one picture), else a mosaic.
  bool strip() const { return _strip; }
  // The tiles' rectangles of the last layout (mosaic: the shown ones).
  const std::vector<QRectF>& tiles() const { return _tiles; }
  QString plainText() const override;
  // The picture viewer over every picture of the block, at `index`.
  void open(QWidget* context, int index) const;
  // The viewer's pages: every picture, loaded through the rich client.
  QList<feed::ShownPicture> pictures() const;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {0, 8}; }

 private:
  feed::BlockPtr _makeStrip(qreal width);
  feed::BlockPtr _makeMosaic(qreal width);
  rich::WebImageOptions _tileOptions(int index, QSizeF size, qreal radius) const;

  feed::RichBlockContext _env;
  std::shared_ptr<const GalleryBlock> _block;
  bool _strip = false;
  qreal _builtFor = -1;
  bool _builtNarrow = false;
  feed::BlockPtr _content;
  std::vector<QRectF> _tiles;
};

// The mosaic's tiles for `shown` pictures (2 to 4) in a width `w` (at most 440).
std::vector<QRectF> mosaicTiles(int shown, qreal w);

feed::BlockPtr buildGalleryBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                 const QString& body);

}  // namespace reply_cards
