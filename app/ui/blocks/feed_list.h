#pragma once

// The feed's entry list: what the chat screen shows, oldest first, each
// entry under a stable key, and the view that draws it (shown reversed:
// offset 0 is the newest end).

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/text_hash.h"

enum class FeedEntryKind {
  missing,
  loadingHistory,
  empty,
  older,
  day,
  unreadLine,
  message,
  live,
  typing,
  retry,
  approvals,
  waiting,
};

struct FeedEntry {
  QString key;
  FeedEntryKind kind;
  int message = -1;  // index into the messages for message and day entries
  bool sliced = false;
};

// What the entry list is made from.
struct FeedFacts {
  const Json* messages = nullptr;  // a list, oldest first
  bool missing = false;            // never loaded on this device, offline
  bool loading = false;
  bool moreOlder = false;
  std::optional<QString> liveId;
  QString liveText;
  bool assistantChat = false;
  bool sending = false;
  bool canRetry = false;
  bool approvals = false;  // the assistant has waiting approvals
  bool waiting = false;    // the chat has waiting messages
  std::optional<QString> unreadFrom;
  // Messages left out of the list (service messages); none: all are shown.
  std::function<bool(const Json& message)> hidden;
};

// What the list keeps between builds so that a build does not read every
// message again: the local day of each "created_at" text, and per position
// the key and facts of the message last seen there (checked against the
// message's id, role, text length and a hash of its stamp before reuse).
// Stamps are held as 64-bit hashes under a key drawn once per process, so a
// long chat's texts are not held a second and third time. The zone is the
// process's local one.
class FeedMemo {
 public:
  std::optional<QDate> dayOf(const Json& message);
  std::optional<QDate> dayOf(const std::string& createdAt);
  void clear() {
    _days.clear();
    _rows.clear();
  }

  struct Row {
    QString key;  // the message's id, or "#" and its position when it has none
    std::string role;
    std::uint64_t stamp = 0;  // hash of "created_at"
    std::size_t textBytes = 0;
    std::optional<QDate> day;
    bool anonymous = false;  // the key was made up
    bool sliced = false;
  };
  // The row of the message at position i, made anew when it changed.
  const Row& row(std::size_t i, const Json& message);
  // Room for rows up to position n, made at once rather than one by one.
  void reserve(std::size_t n) {
    if (_rows.capacity() < n) _rows.reserve(n);
  }

 private:
  struct SameHash {
    std::size_t operator()(std::uint64_t h) const noexcept { return std::size_t(h); }
  };
  std::unordered_map<std::uint64_t, std::optional<QDate>, SameHash> _days;
  std::vector<Row> _rows;
};

struct FeedList {
  std::vector<FeedEntry> entries;
  QSet<QString> sliced;     // keys of rows that draw their own slices
  qreal width = 0;          // the column width the list was made for
  qreal pad = 20;           // side space of each row
  bool searchHits = false;  // lay out further beyond the screen
  // The position of a key, or -1 (a key listed twice: its last place); the
  // table is made on first use.
  int indexOf(const QString& key) const;

 private:
  // Open addressing over positions into entries, empty slots -1: four bytes
  // a slot where a map of keys costs a node each. A copy of the list, whose
  // entries may then change, makes its own.
  struct Slots : std::vector<int> {
    Slots() = default;
    Slots(const Slots&) : std::vector<int>() {}
    Slots(Slots&&) = default;
    Slots& operator=(const Slots&) {
      clear();
      return *this;
    }
    Slots& operator=(Slots&&) = default;
  };
  mutable Slots _slots;
};

// A reply text long enough to be drawn in slices.
bool isSlicedAssistantReply(const QString& text);

// The entries in order, oldest first.
std::shared_ptr<FeedList> makeFeedList(const FeedFacts& facts, FeedMemo& memo);

// The view of the feed. The chat screen hands it a new list on every build of
// the feed and the frame it is drawn in; rows are found by key.
class ChatFeedView {
 public:
  virtual ~ChatFeedView() = default;
  virtual QWidget* widget() = 0;
  struct Frame {
    const Json* messages = nullptr;
    QString liveText;
    std::optional<QString> highlightId, searchCurrent;
    QSet<QString> searchHits;
    std::function<QString(const Json& message)> dayLabel;
  };
  virtual void setList(std::shared_ptr<const FeedList> list, Frame frame) = 0;
  // The distance from the newest end; 0 at the bottom.
  virtual qreal offset() const = 0;
  virtual void jumpTo(qreal offset) = 0;
  virtual void scrolled(std::function<void(qreal offset)> callback) = 0;
};

// "Сегодня", "Вчера", the day and month name this year, else with the year.
QString dayLabel(const QDate& day, const QDate& today);
