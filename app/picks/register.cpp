#include "picks/register.h"

#include "picks/parcel_view.h"
#include "picks/products_view.h"
#include "picks/quiz_view.h"
#include "picks/reviews_view.h"
#include "picks/video_view.h"
#include "reply/reply_registry.h"

namespace picks {

void registerPicks(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-products"), &buildProductsBlock);
  registry.setKind(QStringLiteral("velmora-reviews"), &buildReviewsBlock);
  registry.setKind(QStringLiteral("velmora-parcel"), &buildParcelBlock);
  registry.setKind(QStringLiteral("velmora-quiz"), &buildQuizBlock);
  registry.setKind(QStringLiteral("velmora-video"), &buildVideoBlock);
}

}  // namespace picks
