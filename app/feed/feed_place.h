#pragma once

// The chat screen's scroll routines: a self-correcting scroll to a row, the
// jump to a message (loading older pages until it is there), the reading place
// kept when a chat is left and restored when it opens, the away-from-the-
// bottom state behind the to-latest button, and the return to the newest end.
//
// It works on the feed's geometry and the open chat; the screen hands it what
// only the screen knows (PlaceFacts). Work that needs the new layout runs after
// the next frame; stale work is recognised by `_scrollSeq` and by the open
// chat, `loadGen`, `focusSerial` and `messagesRevision` it noted.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "state/open_chat_face.h"
#include "ui/blocks/feed_geometry.h"

namespace feed {

class BottomWatch;

// What makes the to-latest button show.
struct AwayState {
  bool away = false;
  int newBelow = 0;
  bool anchored = false;
  bool live = false;
  bool operator==(const AwayState&) const = default;
};

struct PlaceFacts {
  std::function<bool()> mounted;  // none: always
  std::function<void()> rebuild;
  // The row key of a message id (none: the id itself) and the message index
  // a row key shows, −1 for other rows (none: the row key read as an id).
  std::function<QString(const QString& messageId)> rowKeyOf;
  std::function<int(const QString& rowKey)> messageOfRow;
  std::function<std::optional<QString>()> unreadFrom;
  std::function<void(const std::optional<QString>&)> setUnreadFrom;
  std::function<std::optional<QString>()> highlightId;
  std::function<void(const std::optional<QString>&)> setHighlightId;
  std::function<std::optional<QString>()> shownChatId;  // the chat the screen shows
  std::function<void(const AwayState&)> awayChanged;
};

class FeedPlace {
 public:
  static constexpr int kAttempts = 400;
  static constexpr int kMaxPasses = 200;  // older pages per search
  static constexpr int kMaxMisses = 40;   // pages in a row that brought nothing
  static constexpr qreal kFocusAt = 0.3;  // of the viewport, from its top
  static constexpr qreal kPageStep = 0.9;
  static constexpr qreal kAwayAt = 300;
  static constexpr std::chrono::milliseconds kAfterLoad{50}, kHighlight{3000}, kToLatest{250};

  // The geometry must outlive this object or be replaced first.
  FeedPlace(FeedGeometry* geometry, OpenChatFace chat, PlaceFacts facts,
            BottomWatch* watch = nullptr);
  ~FeedPlace();
  FeedPlace(const FeedPlace&) = delete;
  FeedPlace& operator=(const FeedPlace&) = delete;

  void setGeometry(FeedGeometry* geometry) { _geometry = geometry; }
  FeedGeometry* geometry() const { return _geometry; }
  PlaceFacts& facts() { return _facts; }

  // The pause after a page load and the highlight's life; none: a timer.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;

  // Brings the target's row (a message id or "unread-line") to the top that
  // `place` gives for the viewport height.
  void _scrollTo(const QString& target, std::function<qreal(qreal viewport)> place, int attempts,
                 std::optional<int> generation = std::nullopt);
  // The row's top in viewport coordinates (0: the viewport's upper edge);
  // none when it is not laid out.
  std::optional<qreal> _topOf(const QString& key) const;
  void _toFocus(int misses = 0, int passes = 0);
  void _openPlace(int passes = 0, int misses = 0);
  void _keepPlace(const std::optional<QString>& chatId);
  void _watchAway();
  void _scheduleAwaySync();
  int _newBelow() const;
  void _toLatest();

  int _scrollSeq = 0;
  bool _autoScrolling = false;
  bool _placeNeedsOlder = false;
  bool _awaySyncQueued = false;
  AwayState _awayState;
  // The newest message when the reader left the bottom; shared with the
  // bottom watch when there is one.
  std::optional<QString>& _awayAnchorId();

 private:
  struct Noted {
    std::optional<QString> chatId;
    quint64 revision = 0;
    int focus = 0;
  };
  void _scrollStep(QString target, std::function<qreal(qreal)> place, int attempts, int generation, Noted noted);
  QCoro::Task<std::optional<bool>> _olderPage(std::function<bool(const OpenChatFace&)> still);
  QCoro::Task<> _focusOlder(QString target, int misses, int passes);
  QCoro::Task<> _placeOlder(int passes, int misses);
  QCoro::Task<> _unhighlight(QString target, int serial);
  QCoro::Task<> _pause(std::chrono::milliseconds length);
  void _later(std::function<void()> step);
  bool _mounted() const;
  QString _rowKey(const QString& messageId) const;
  // Row key → message index, for one pass over the laid-out rows.
  std::function<int(const QString&)> _messageOf() const;
  void _setAway(const AwayState& state);

  FeedGeometry* _geometry;
  OpenChatFace _chat;
  PlaceFacts _facts;
  BottomWatch* _watch;
  std::optional<QString> _ownAwayAnchor;
  int _highlightSerial = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace feed
