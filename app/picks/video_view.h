#pragma once

// The card of "velmora-video" blocks: the preview (240 px beside the head
// from 520 px, else above it), the title, the channel line and a summary
// folded to three lines, the chapters (six, or all after "Ещё …"; eight in a
// snapshot) that open the video at their time, and the actions "Открыть",
// "Копировать ссылку" and "Спросить о видео". Nothing plays in the app.

#include <map>
#include <memory>

#include "picks/video.h"
#include "reply/reply_body.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

namespace picks {

class VideoBlockView : public feed::KeyedCard {
 public:
  static constexpr qreal kWide = 520, kWidePreview = 240;
  static constexpr int kFewChapters = 6, kSnapshotChapters = 8, kSummaryLines = 3;

  VideoBlockView(feed::RichBlockContext env, std::shared_ptr<const VideoBlock> block);
  const VideoBlock& block() const { return *_block; }
  // The spoken label of the whole card.
  QString summary() const;
  int shownChapters() const;
  bool allChapters() const { return _allChapters; }
  bool summaryOpen() const { return _summaryOpen; }
  // Whether the layout was wide at the last layout.
  bool wide() const { return _wide; }
  // Runs the action behind a key ("video-open", "video-copy", "video-ask",
  // "video-ch-<i>", "video-ch-more", "video-more", "video-plate"); false when none is shown.
  using feed::KeyedCard::press;
  QString plainText() const override { return summary(); }

 private:
  void _build(qreal width) override;
  feed::BlockPtr _preview(qreal width);
  feed::BlockPtr _head(qreal width);
  feed::BlockPtr _chapterRow(int index);
  void _open(const QString& link) const;
  void _copy() const;

  feed::RichBlockContext _env;
  std::shared_ptr<const VideoBlock> _block;
  bool _allChapters = false;
  bool _summaryOpen = false;
  bool _wide = false;
  qreal _timeWidth = 52;
};

feed::BlockPtr buildVideoBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                               const QString& body);

}  // namespace picks
