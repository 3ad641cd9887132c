#pragma once

// The card of "velmora-reviews" blocks: the rating and title with the count
// and source, the columns "Хвалят" and "Ругают" (side by side from 480 px),
// and the quotes. No controls, no state.

#include <memory>

#include "picks/reviews.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

namespace picks {

class ReviewsBlockView : public feed::KeyedCard {
 public:
  static constexpr qreal kSideBySide = 480;
  explicit ReviewsBlockView(std::shared_ptr<const ReviewsBlock> block);
  const ReviewsBlock& block() const { return *_block; }
  // Whether the columns stood side by side at the last layout.
  bool sideBySide() const { return _sideBySide; }
  QString plainText() const override;

 private:
  void _build(qreal width) override;
  std::shared_ptr<const ReviewsBlock> _block;
  bool _sideBySide = false;
};

feed::BlockPtr buildReviewsBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                 const QString& body);

}  // namespace picks
