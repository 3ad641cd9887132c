#pragma once

// The body of a "velmora-video" fence: one YouTube or Bilibili video with its
// title, length, channel line, summary and chapters, and the readers it rests
// on: the video link rule and the time reader.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

namespace picks {

struct VideoChapter {
  int start = 0;  // whole seconds, 0 to 172800
  QString title;
  std::optional<QString> text;
};

struct VideoBlock {
  static constexpr int kMaxChapters = 40;
  static constexpr int kMaxSeconds = 172800;

  QString url;   // as given; accepted by videoRef
  QString site;  // "youtube" or "bilibili"
  QString id;
  QString title;
  std::optional<QString> channel, published, lang, summary, thumbnail;
  std::optional<int> duration;  // whole seconds, 1 to 172800
  std::vector<VideoChapter> chapters;  // sorted by start, starts unique

  // None for a body that is not an object, has no title or no video link.
  static std::optional<VideoBlock> parse(const QString& body);
  // The video's link opened at `seconds`.
  QString urlAt(int seconds) const;
  // The preview picture: YouTube's thumbnail of the id, or the Bilibili thumbnail.
  std::optional<QString> previewUrl() const;
};

// (site, id) of a link that names a video on YouTube or Bilibili; none otherwise.
std::optional<std::pair<QString, QString>> videoRef(const QString& link);
// Whole seconds (0 to 172800) of a number or a text "75", "1:15", "01:02:03"; none otherwise.
std::optional<int> videoTime(const Json& value);
// "3:07" under an hour, "1:02:05" from one.
QString videoClock(int seconds);

}  // namespace picks
