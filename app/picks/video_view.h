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
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace picks {

class VideoBlockView : public feed::WrapperBlock {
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
  // Keys of the parts shown at the last layout.
  const QStringList& keys() const { return _keys; }
  // Runs the action behind a key ("video-open", "video-copy", "video-ask",
  // "video-ch-<i>", "video-ch-more", "video-more", "video-plate"); false when none is shown.
  bool press(const QString& key);
  QString plainText() const override { return summary(); }

 protected:
  QSizeF layout(qreal width) override;
  Block* inner() const override { return _content.get(); }

 private:
  void _build(qreal width);
  feed::BlockPtr _preview(qreal width);
  feed::BlockPtr _head(qreal width);
  feed::BlockPtr _chapterRow(int index);
  feed::BlockPtr _pressable(feed::BlockPtr child, const QString& key, const QString& label,
                            std::function<void()> act, qreal radius);
  void _open(const QString& link) const;
  void _copy() const;
  void _changed();

  feed::RichBlockContext _env;
  std::shared_ptr<const VideoBlock> _block;
  bool _allChapters = false;
  bool _summaryOpen = false;
  bool _wide = false;
  qreal _timeWidth = 52;
  feed::BlockPtr _content;
  qreal _builtFor = -1;
  bool _stale = true;
  QStringList _keys;
  std::map<QString, std::function<void()>> _actions;
};

feed::BlockPtr buildVideoBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                               const QString& body);

}  // namespace picks
