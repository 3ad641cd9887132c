#pragma once

// The card of a "velmora-places" block while no map is drawn: the title
// and the places in order, numbered, each with its address and note. A tap
// on a place opens it in a web map.

#include <QString>
#include <memory>

#include "reply/places_block.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace places {

class PlacesCard : public feed::WrapperBlock {
 public:
  static constexpr int kMaxPlaces = 30;
  PlacesCard(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block);
  const rich::PlacesBlock& block() const { return *_block; }
  // The web map link a tap on place `index` opens.
  QString linkOf(int index) const;
  QString plainText() const override { return _summary; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {16, 8 + 14}; }

 private:
  feed::RichBlockContext _env;
  std::shared_ptr<const rich::PlacesBlock> _block;
  feed::BlockPtr _content;
  QString _summary;
};

feed::BlockPtr buildPlacesBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace places
