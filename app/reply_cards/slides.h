#pragma once

// Slide decks of "velmora-slides" blocks, read strictly: a title, an
// optional presentation file and 1 to 30 slides with bullets, notes and a
// picture; pictures and the file are https links or "/work/" paths of the
// chat's project. One field out of its rule refuses the whole deck.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

namespace reply_cards {

struct SlideItem {
  QString title;
  QStringList bullets;
  std::optional<QString> notes, image;
};

struct SlidesBlock {
  static constexpr int kMaxBody = 40000, kMaxSlides = 30, kMaxBullets = 8;
  static constexpr int kMaxTitle = 200, kMaxBullet = 300, kMaxNotes = 1000, kMaxLink = 1000;
  std::optional<QString> title, file;
  std::vector<SlideItem> slides;

  static std::optional<SlidesBlock> parse(const QString& body);
};

enum class SlideRef { picture, deck };
// Whether a value may stand as a picture or the deck's file: a clean https
// link, or a "/work/" path with the kind's extension.
bool slideLink(const Json& value, SlideRef kind);

}  // namespace reply_cards
