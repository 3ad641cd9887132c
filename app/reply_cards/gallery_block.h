#pragma once

// The body of a "velmora-gallery" fence: an optional title and 1 to 20 web
// pictures with their captions and sources.

#include <QString>
#include <optional>
#include <vector>

namespace reply_cards {

struct GalleryImage {
  QString url;
  std::optional<QString> caption, source;
};

struct GalleryBlock {
  static constexpr int kMaxImages = 20;
  std::optional<QString> title;
  std::vector<GalleryImage> images;

  // None for text that is not JSON or holds no usable picture in "images".
  static std::optional<GalleryBlock> parse(const QString& body);
};

}  // namespace reply_cards
