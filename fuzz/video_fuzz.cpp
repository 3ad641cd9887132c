// The readers of video and podcast card bodies, the video link rule and the
// time reader on any text: no crash, and every rule of the models holds.
// Input: UTF-8 bytes.

#include <cstdint>

#include "fuzz_check.h"
#include "picks/video.h"
#include "reply_extras/podcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace picks;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto block = VideoBlock::parse(text)) {
    FUZZ_CHECK(!block->title.isEmpty() && block->title.size() <= 140);
    FUZZ_CHECK(block->site == QLatin1String("youtube") || block->site == QLatin1String("bilibili"));
    FUZZ_CHECK(videoRef(block->url) == std::pair(block->site, block->id));
    FUZZ_CHECK(!block->duration || (*block->duration >= 1 && *block->duration <= VideoBlock::kMaxSeconds));
    FUZZ_CHECK(block->chapters.size() <= std::size_t(VideoBlock::kMaxChapters));
    for (std::size_t i = 0; i < block->chapters.size(); ++i) {
      const VideoChapter& c = block->chapters[i];
      FUZZ_CHECK(c.start >= 0 && c.start <= VideoBlock::kMaxSeconds && c.title.size() <= 90);
      FUZZ_CHECK(!block->duration || c.start <= *block->duration);
      if (i) FUZZ_CHECK(block->chapters[i - 1].start < c.start);
      FUZZ_CHECK(block->urlAt(c.start).startsWith(QStringLiteral("https://www.")));
    }
    FUZZ_CHECK(!block->thumbnail || block->site == QLatin1String("bilibili"));
    FUZZ_CHECK(!block->summary || block->summary->size() <= 600);
  }
  if (const auto podcast = reply_extras::PodcastBlock::parse(text)) {
    FUZZ_CHECK(podcast->duration >= 1 && podcast->duration <= 7200 && podcast->audio.size() == 36);
    FUZZ_CHECK(podcast->chapters.size() <= 12 && podcast->lines.size() <= 40 && podcast->hosts.size() <= 2);
    for (std::size_t i = 1; i < podcast->lines.size(); ++i) FUZZ_CHECK(podcast->lines[i - 1].start <= podcast->lines[i].start);
    const int at = podcast->lineAt(podcast->duration / 2);
    FUZZ_CHECK(at >= -1 && at < int(podcast->lines.size()));
    FUZZ_CHECK(!reply_extras::podcastClock(podcast->duration).isEmpty());
  }
  // The whole input as a link and as a time text.
  if (const auto ref = videoRef(text)) FUZZ_CHECK(!ref->second.isEmpty() && text.size() <= 600);
  if (const auto t = videoTime(Json(text.toStdString()))) FUZZ_CHECK(*t >= 0 && *t <= VideoBlock::kMaxSeconds);
  return 0;
}
