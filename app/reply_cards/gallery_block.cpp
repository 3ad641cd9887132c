#include "reply_cards/gallery_block.h"

#include <QUrl>

#include "core/json.h"
#include "reply/rich_blocks.h"

namespace reply_cards {

namespace {

bool webAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

}  // namespace

std::optional<GalleryBlock> GalleryBlock::parse(const QString& body) {
  const Json j = jsonParseOrDiscarded(body);
  const Json* images = j.is_object() ? jsonFind(j, "images") : nullptr;
  if (!images || !images->is_array()) return std::nullopt;
  GalleryBlock out;
  for (const Json& e : *images) {
    if (int(out.images.size()) >= kMaxImages) break;
    if (!e.is_object()) continue;
    const auto url = rich::cardText(e, "url", 2000);
    if (!url || !webAddress(*url)) continue;
    out.images.push_back({*url, rich::cardText(e, "caption", 300), rich::cardText(e, "source", 120)});
  }
  if (out.images.empty()) return std::nullopt;
  out.title = rich::cardText(j, "title", 120);
  return out;
}

}  // namespace reply_cards
