#pragma once

// The feed block of a "velmora-places" fence: hosts the places block view
// (places_view.h) and gives the title and place names as its text.

#include <QString>
#include <memory>

#include "agentask/card_block.h"
#include "reply/places_block.h"
#include "reply/reply_body.h"

namespace md {
struct BuildContext;
}

namespace places {

class PlacesBlockView;

class PlacesCard : public agentask::WidgetBlock {
 public:
  static constexpr int kMaxPlaces = 30;
  PlacesCard(feed::RichBlockContext env, std::shared_ptr<const rich::PlacesBlock> block);
  const rich::PlacesBlock& block() const { return *_block; }
  PlacesBlockView* view() const;
  QString plainText() const override { return _summary; }

 protected:
  bool mayRest() const override { return true; }
  bool settled() const override;

 private:
  std::shared_ptr<const rich::PlacesBlock> _block;
  QString _summary;
};

feed::BlockPtr buildPlacesBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                const QString& body);

}  // namespace places
