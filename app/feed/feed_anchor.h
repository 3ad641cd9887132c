#pragma once

// Keeping the reader's place while the newest end of the feed changes.
//
// FeedAnchor sums the growth the bottom rows report during one frame and can
// hold one message row in place across the next layout; AnchoredFeedPhysics
// turns both into the offset the view uses after its content size changed
// (FeedView::adjustOffset). BottomWatch runs on every feed build: it compares
// the chat's last message, streamed reply, retry card and waiting bubbles with
// what it saw last time, marks new rows (they report their whole height as
// growth), and turns vanished content into a hold or a negative growth.
//
//   anchor.setGeometry(view);
//   view->adjustOffset = [&](qreal o, qreal n, qreal lo, qreal hi) {
//     return feed::AnchoredFeedPhysics(anchor).adjust(o, n, lo, hi);
//   };

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_list.h"
#include "ui/blocks/feed_geometry.h"

namespace feed {

inline constexpr qreal kBottomZone = 48;  // within it the feed follows the newest end
inline constexpr qreal kGap = 12;         // the space every row takes beside its height
inline constexpr qreal kNewRow = -12;     // initial height of a row that has just appeared

class FeedAnchor {
 public:
  // The view whose frames reset the growth and whose rows are measured; it
  // must outlive the anchor or be replaced first.
  explicit FeedAnchor(FeedGeometry* geometry = nullptr);
  ~FeedAnchor();
  FeedAnchor(const FeedAnchor&) = delete;
  FeedAnchor& operator=(const FeedAnchor&) = delete;

  void setGeometry(FeedGeometry* geometry);
  FeedGeometry* geometry() const { return _geometry; }

  // Growth at the newest end in this frame; what the physics has not taken by
  // the end of the frame is dropped.
  void grew(qreal delta);

  // A message row under its anchor key ("m:" + id) while the view has it laid
  // out. A later registration of the same key replaces the entry in its place;
  // unregistering an older token then leaves the newer entry alone.
  using Token = quint64;
  Token registerRow(const QString& anchorKey, const QString& rowKey);
  void unregisterRow(const QString& anchorKey, Token token);
  // The same, with the tokens kept per row key (for the view's attach and
  // detach callbacks).
  void rowAttached(const QString& anchorKey, const QString& rowKey);
  void rowDetached(const QString& rowKey);

  // Chooses the top-most registered row whose upper edge is on screen, not
  // among `skip` (anchor keys), to stay in place at the next layout; `fallback`
  // is the shift to use when that row is gone by then. False without a
  // position or a qualifying row.
  bool hold(FeedGeometry& geometry, const QSet<QString>& skip, qreal fallback);

  // Returns the growth of this frame and sets it to 0.
  qreal _take();
  struct Moved {
    qreal shift = 0;
    bool gone = false;
    bool operator==(const Moved&) const = default;
  };
  // Releases the held row: its movement since it was chosen, or the fallback
  // when it is no longer laid out; none when nothing is held.
  std::optional<Moved> _heldMoved();
  // Far edge of the registered row of an anchor key: none when it is not
  // registered or not laid out.
  std::optional<qreal> _top(const QString& anchorKey) const;

  struct Reporter {
    QString key;     // anchor key
    QString rowKey;  // the view's row key
    Token token = 0;
  };
  qreal _grown = 0;
  bool _resetQueued = false;
  std::vector<Reporter> _reporters;  // in registration order
  std::optional<Reporter> _held;
  qreal _heldAt = 0;
  qreal _goneShift = 0;
  // True while the anchor itself moves the feed; scroll watchers ignore it.
  bool jumping = false;

 private:
  void _check(quint64 serial);

  FeedGeometry* _geometry = nullptr;
  Token _nextToken = 0;
  quint64 _holdSerial = 0;
  QHash<QString, std::pair<QString, Token>> _byRow;  // row key → anchor key, token
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The offset after the content's size changed: the held row's movement (or
// its fallback plus the growth when it is gone), else the growth, added to the
// new offset unless the reader is at the newest end.
class AnchoredFeedPhysics {
 public:
  explicit AnchoredFeedPhysics(FeedAnchor& anchor) : _anchor(anchor) {}
  qreal adjust(qreal oldOffset, qreal newOffset, qreal minOffset, qreal maxOffset) const;

 private:
  FeedAnchor& _anchor;
};

// The rows at the newest end that report their growth.
enum class BottomRow { message, day, live, retry, approvals, waiting };
// The bottom row kind of a feed entry; none for rows that report nothing.
std::optional<BottomRow> bottomRowOf(FeedEntryKind kind);

struct BottomInputs {
  const Json* messages = nullptr;  // the open chat's messages, oldest first
  std::optional<QString> lastId;   // the last message's id
  std::optional<QString> liveId;   // the streamed reply's turn id
  std::optional<QString> chatId;
  bool retry = false;    // the retry card shows
  bool waiting = false;  // waiting bubbles show
  FeedGeometry* geometry = nullptr;  // none: the anchor's
};

// The watch of the feed's newest end, kept by the chat screen.
class BottomWatch {
 public:
  static constexpr int kWatched = 16;   // messages whose row heights are kept
  static constexpr int kArrivals = 64;  // at most this many count as new at once
  static constexpr int kKept = 96;      // watched rows leaving these are gone

  explicit BottomWatch(FeedAnchor& anchor);
  ~BottomWatch();
  BottomWatch(const BottomWatch&) = delete;
  BottomWatch& operator=(const BottomWatch&) = delete;

  // Run after the frame when content at the newest end changed (the away check)
  // and when the user's own message arrived (to the newest end).
  std::function<void()> scheduleAwaySync;
  std::function<void()> toLatest;

  // On every build of the feed's list, before its rows are made.
  void watch(const BottomInputs& in);
  // The screen switched to another chat.
  void switched();

  // What the rows report (the view's callbacks). `isLast`: the row is, or
  // stands above, the last message.
  std::optional<qreal> initialHeightOf(BottomRow row, const QString& id) const;
  void onGrow(BottomRow row, const QString& id, bool isLast, qreal delta, qreal height);
  void onSize(BottomRow row, const QString& id, qreal height);

  void _bottomGrew(qreal delta);
  // Drops a row's kept height: that height plus the gap, 0 when unknown.
  qreal _goneHeight(const QString& key);
  void _noteSize(const QString& prefix, const QString& id, qreal height);

  std::optional<QString> watchedChatId, seenLastId, seenLiveId;
  bool seenRetry = false, seenWaiting = false;
  // The last message when the reader was found away from the newest end; the
  // to-latest count starts after it.
  std::optional<QString> seenAtBottomId;
  // Set by the send path before a post; cleared when it is refused.
  bool sentByMe = false;
  QSet<QString> freshIds, freshDayIds, watchedIds;
  QHash<QString, qreal> rowHeights;  // "m:"/"d:" + id, "retry", "waiting", "approvals"
  qreal liveHeight = 0;
  bool liveFresh = false, retryFresh = false, waitingFresh = false;

 private:
  void _later(FeedGeometry* geometry, std::function<void()> step);

  FeedAnchor& _anchor;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace feed
