#pragma once

// The chat list of one session as separately paged scopes: "all", "top",
// "unfiled", "archive" and "project:" followed by a project id. Besides the
// pages it keeps each chat's newest known row with a revision, so a change
// made here is never overwritten by the answer of a load that began before
// it, and reaches every page that shows the chat at once.
//
//   ThreadLists lists(api, alive, onChange, owner);
//   co_await lists.refresh("all");
//   co_await lists.more("all");
//   lists.observe(changedRow);   // wins over answers already on their way

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/json.h"
#include "core/ordered_map.h"
#include "platform/async.h"

class Api;

// Whose lists these are: server address, account id, session epoch. A key
// taken before a sign-out, an account change or a new session never equals
// one taken after it.
struct OwnerKey {
  QString server;
  std::optional<QString> userId;
  quint64 epoch = 0;
  bool operator==(const OwnerKey&) const = default;
};

// A page answer that is not what the server should send; what() is the
// whole message.
class ThreadPageFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The state of one scope.
struct ThreadListPage {
  std::vector<Json> rows;              // accepted order, one per chat id
  std::optional<QString> nextCursor;   // none before the first load and at the end
  std::exception_ptr error;            // failure of the last current load
  bool loaded = false;
  bool loadingMore = false;
  bool loading = false;
  bool changed = false;                // a preserving refresh saw a new first page
  bool lastWasMore = false;            // a retry repeats the next-page load
  quint64 generation = 0;              // only a load of the current one applies
  bool extended = false;               // further pages appended since the last reset
  std::optional<QString> firstPageSignature;
  std::shared_ptr<platform::Completion> moreTask;
};

class ThreadLists {
 public:
  ThreadLists(Api* api, std::function<bool()> alive, std::function<void()> onChange,
              std::function<OwnerKey()> owner);
  ~ThreadLists();
  ThreadLists(const ThreadLists&) = delete;
  ThreadLists& operator=(const ThreadLists&) = delete;

  // The page of a scope, made empty on first use; it keeps its address.
  ThreadListPage& page(const QString& scope);
  // Page keys in the order the pages were made.
  std::vector<QString> scopes() const;
  // Rows of every page but "archive", page after page; a chat on several
  // pages comes once for each.
  std::vector<Json> active() const;
  // Revision of the chat's newest known version; 0 when none is known.
  quint64 revision(const QString& chatId) const;

  // Loads the first page. With `preserve`, rows of further pages loaded
  // before stay behind the fresh first page. Fails with the load's error
  // only while the load is still current.
  QCoro::Task<> refresh(QString scope, bool preserve = false);
  // Loads the next page; one at a time per page, shared by callers.
  QCoro::Task<> more(QString scope);
  // A row changed on this client.
  void observe(const Json& row);
  // A chat deleted on this client: gone from every page, every load dropped.
  void forget(const QString& chatId);
  // Fills pages from kept rows at an offline start.
  void seed(const std::vector<Json>& rows, const QStringList& projectIds);

  // Whether a chat row is shown in a scope.
  static bool belongs(const QString& scope, const Json& row);

  // The pure steps of a page load: reading an answer (throws
  // ThreadPageFormatError), one row per chat id, and the first page's
  // signature.
  struct Read {
    std::vector<Json> rows;
    std::optional<QString> cursor;
  };
  static Read _read(const Json& answer);
  static std::vector<Json> _unique(const std::vector<Json>& rows);
  static QString _signature(const std::optional<QString>& cursor, const std::vector<Json>& rows);

 private:
  struct Known {
    quint64 revision = 0;
    std::optional<Json> row;  // none: deleted here
  };
  // Request slots, shared with running loads so a load that ends after this
  // object is gone still hands its slot on.
  struct RequestSlots {
    int running = 0;
    std::deque<std::shared_ptr<platform::Latch>> waiting;
    void release();
  };

  static QString _path(const QString& scope, const std::optional<QString>& cursor);

  bool _current(const ThreadListPage& page, const OwnerKey& key, quint64 generation) const;
  // The answer, or none when the load stopped being current while it waited
  // for a slot.
  QCoro::Task<std::optional<Json>> _fetch(QString path, ThreadListPage* page, OwnerKey key,
                                          quint64 generation);
  // A fetch's answer or its failure, caught so the caller can look at the page first.
  struct Fetched {
    std::optional<Json> answer;
    std::exception_ptr failure;
  };
  QCoro::Task<Fetched> _tryFetch(QString path, ThreadListPage* page, OwnerKey key,
                                 quint64 generation);
  // Applies a fetched page and ends the load marked by `busy`; the failure, from the fetch or the
  // apply, is kept on the page and thrown again. Does nothing when the fetch gave no answer.
  void _settle(ThreadListPage& page, bool ThreadListPage::*busy, const Fetched& got,
               const std::function<void(const Json&)>& apply);
  QCoro::Task<> _more(QString scope, quint64 generation);
  std::vector<Json> _accept(const QString& scope, const std::vector<Json>& rows, quint64 token);
  void _reconcile(const QString& scope, const std::vector<Json>& rows);
  void _applyFirst(const QString& scope, ThreadListPage& page, const Json& answer, quint64 token,
                   bool preserve);
  void _applyMore(const QString& scope, ThreadListPage& page, const Json& answer, quint64 token,
                  const QString& cursor);

  Api* api;
  std::function<OwnerKey()> owner;
  std::function<bool()> alive;
  std::function<void()> onChange;
  OrderedMap<QString, std::unique_ptr<ThreadListPage>> pages;
  quint64 changeCount = 0;
  QHash<QString, Known> known;
  std::shared_ptr<RequestSlots> _slots = std::make_shared<RequestSlots>();
  // Expires with this object; loads check it after every wait.
  std::shared_ptr<int> _life = std::make_shared<int>(0);
};
