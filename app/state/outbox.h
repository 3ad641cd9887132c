#pragma once

// The persistent queue of unsent messages of one session: its items, their
// stored form, and the flush that hands them one by one to a send and
// decides from each failure whether the item waits, fails for good or stops
// the whole flush.
//
//   outbox.add(item);                      // saves
//   auto sent = co_await outbox.flush([](OutboxItem& item) -> QCoro::Task<> { ... });

#include <QDateTime>
#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/json.h"

// What the outbox could not keep or send is logged here.
Q_DECLARE_LOGGING_CATEGORY(lcOutbox)

struct OutboxItem {
  QString id;
  QString thread;  // the chat; for one not yet made, the id chosen for it
  QString text;
  std::optional<QString> model, effort;
  Json attachments = Json::array();  // uploaded attachment records (maps)
  std::optional<QString> replyToId;
  Json replyTo;  // a map or null
  QDateTime at = QDateTime::currentDateTimeUtc();
  Json chat;  // a local chat to create first, or null
  std::optional<QString> error;
  QStringList missing;  // uploads not finished
  bool queued = false;
  std::optional<bool> steer;
  // The draft this send cleared: its key, the revision of the clear and the
  // text as typed.
  std::optional<QString> draftKey;
  qint64 draftRevision = 0;
  QString draftText;
  // Not stored.
  bool attempted = false;
  int serverErrors = 0;

  bool ready() const { return missing.isEmpty(); }
  // The body of a message post / of a queue post.
  Json body() const;
  Json queueBody() const;
  Json toJson() const;
  // None for a value that is not a map with text "id", "thread" and "text",
  // or with a wrongly typed field.
  static std::optional<OutboxItem> fromJson(const Json& value);
};

class Outbox {
 public:
  Outbox() = default;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  ~Outbox() { *_alive = false; }

  // Called with the encoded list after each change that must persist.
  std::function<void(const QString& encoded)> save;
  // When set, called with the items in place of `save` (a store that keeps
  // them one by one has no use for the whole text).
  std::function<void(const std::list<OutboxItem>& items)> keep;
  // Called when the item being sent changes.
  std::function<void()> changed;

  std::list<OutboxItem> unsent;  // sending order
  bool busy = false, rerun = false, authFailed = false, offline = false;
  std::optional<QString> sendingId;

  void add(OutboxItem item);
  void touch();
  QString encode() const;
  std::vector<OutboxItem> of(const QString& chatId) const;
  OutboxItem* find(const QString& id);
  // Some item has no error and is ready.
  bool waiting() const;
  // Removes and gives the item, unless it is the one being sent. A chat
  // record it carried moves to the next item of the same chat. Saves.
  std::optional<OutboxItem> take(const QString& id);
  // Clears a failed item's error and server error count; saves.
  bool again(const QString& id);
  // Replaces the items with the stored ones, each marked attempted; an
  // unfinished upload gives "upload_lost". A bad entry is skipped. No save.
  void load(const std::optional<QString>& encoded);
  // The same for items kept one by one: each readable one is taken, in order.
  void load(const std::vector<Json>& entries);

  // Delivers the item, or fails with the error that decides its fate.
  using Send = std::function<QCoro::Task<>(OutboxItem& item)>;
  // The items sent, in order; a flush asked for during one only adds a pass.
  QCoro::Task<std::vector<OutboxItem>> flush(Send send);

 private:
  void _save();
  bool _restore(const Json& entry);
  void _takeSent(const QString& id, std::vector<OutboxItem>& sent);
  bool _holdFailed(OutboxItem& item, std::exception_ptr failure, QSet<QString>& held);
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
