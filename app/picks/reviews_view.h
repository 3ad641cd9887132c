#pragma once

// The card of "velmora-reviews" blocks: the rating and title with the count
// and source, the columns "Хвалят" and "Ругают" (side by side from 480 px),
// and the quotes. No controls, no state.

#include <memory>

#include "picks/reviews.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace picks {

class ReviewsBlockView : public feed::WrapperBlock {
 public:
  static constexpr qreal kSideBySide = 480;
  explicit ReviewsBlockView(std::shared_ptr<const ReviewsBlock> block);
  const ReviewsBlock& block() const { return *_block; }
  // Whether the columns stood side by side at the last layout.
  bool sideBySide() const { return _sideBySide; }
  // Keys of the parts shown at the last layout.
  const QStringList& keys() const { return _keys; }
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }

 private:
  void _build(qreal width);
  std::shared_ptr<const ReviewsBlock> _block;
  feed::BlockPtr _content;
  qreal _builtFor = -1;
  bool _sideBySide = false;
  QStringList _keys;
};

feed::BlockPtr buildReviewsBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                 const QString& body);

}  // namespace picks
