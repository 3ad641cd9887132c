#pragma once

// The card of "velmora-podcast" blocks: the cover, title and hosts; the
// player panel bound to the app's one voice deck (seek bar with chapter
// marks, times, 15-second jumps, play and the rate chip); the chapter chips;
// and the dialogue, whose line playing now is highlighted. The panel shows
// only while the reply holds the audio attachment; a snapshot shows six lines
// and nothing to press.

#include <QObject>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "core/json.h"
#include "reply/reply_body.h"
#include "reply_extras/podcast.h"
#include "ui/blocks/keyed_card.h"
#include "voice/voice_deck.h"

namespace md {
struct BuildContext;
}

namespace reply_extras {

// How the seek bar reads to assistive technology: a slider at `at` of `length`
// seconds whose steps go 15 s either way, kept within the podcast.
struct PodcastBarSemantics {
  QString label, value, increased, decreased;
  double increaseTo = 0, decreaseTo = 0;
};
PodcastBarSemantics podcastBarSemantics(double at, double length);

// Lower-cased audio ids of every podcast fence of a reply's text.
QStringList podcastAudioIds(const QString& replyText);
// A copy of the attachment `audioId` of the reply that carries the card; none without one.
std::optional<Json> podcastAttachment(const feed::RichBlockContext& env, const QString& audioId);

class PodcastBlockView : public feed::KeyedCard {
 public:
  static constexpr int kSnapshotLines = 6;
  static constexpr double kJump = 15;

  PodcastBlockView(feed::RichBlockContext env, std::shared_ptr<const PodcastBlock> block,
                   voice::VoiceDeck* deck = nullptr);
  ~PodcastBlockView() override;
  const PodcastBlock& block() const { return *_block; }
  QString summary() const;
  // The deck's item for this podcast; none without the attachment.
  std::optional<voice::VoiceItem> item() const;
  bool on() const;
  double at() const;
  double length() const;
  int current() const;
  int currentChapter() const;
  void seekTo(double seconds);
  void toggle();
  bool dialogueOpen() const { return _open; }
  // The dialogue box's scroll offset.
  qreal scrolled() const { return _scroll; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  // Runs the action behind a key ("podcast-play", "podcast-back", "podcast-fwd",
  // "podcast-rate", "podcast-toggle", "podcast-ch-<i>", "podcast-line-<i>"); false when none.
  using feed::KeyedCard::press;
  QString plainText() const override { return summary(); }

 private:
  void _build(qreal width) override;
  feed::BlockPtr _panel(qreal width);
  feed::BlockPtr _chips();
  feed::BlockPtr _dialogue(int current, bool tappable);
  // Scrolls the open dialogue so the row sits a third down its box, gliding
  // there over 200 ms unless motion is reduced.
  void _follow(int index);
  void _glideStep();

  feed::RichBlockContext _env;
  std::shared_ptr<const PodcastBlock> _block;
  voice::VoiceDeck* _deck;
  std::optional<Json> _att;
  bool _open = false;
  int _lastCurrent = -1;
  qreal _scroll = 0;
  // The follow glide: from, to, its start on the card's clock, and the offset
  // it set last (a scroll by the user since stops it).
  struct Glide {
    qreal from = 0, to = 0, set = 0;
    qint64 start = 0;
    bool running = false;
  } _glide;
  mutable bool _reduced = false;
  std::weak_ptr<feed::Block> _box;
  std::vector<feed::BlockPtr> _rowBlocks;
  std::unique_ptr<QObject> _watch;
};

feed::BlockPtr buildPodcastBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                 const QString& body);

}  // namespace reply_extras
