#pragma once

// The block-state client: the small states interactive blocks keep on the
// server per message and block key (checklist ticks, form drafts, an HTML
// page's storage, pins). Views read states synchronously with peek; a change
// shows at once and is written after a quiet time per block (or at once on
// flush); a refused write puts back what the server last had. All states of
// a chat come with one load. A server without these routes makes the client
// keep states in memory only, for the rest of its life. One per Api.
//
//   auto& states = RichStateApi::of(api);
//   co_await states.load(chatId);
//   bool saved = co_await states.change(chatId, messageId, "checklist#ab12", Json{{"done", {1, 3}}});

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/ordered_map.h"
#include "platform/async.h"

class Api;
class QTimer;

class RichStateApi : public QObject {
  Q_OBJECT

 public:
  static RichStateApi& of(const std::shared_ptr<Api>& api);

  explicit RichStateApi(std::weak_ptr<Api> api);
  ~RichStateApi() override;

  // The quiet time before a change is written.
  std::chrono::milliseconds debounce{400};

  // The state the block has now; none as well without a chat or message id.
  std::optional<Json> peek(const QString& chatId, const QString& messageId, const QString& block) const;
  // Completes with whether the change got written (true as well when it
  // need not be). None as the state deletes it.
  QCoro::Task<bool> change(QString chatId, QString messageId, QString block, std::optional<Json> state);
  QCoro::Task<bool> remove(QString chatId, QString messageId, QString block);
  // Loads the states of all blocks of the chat, once per client.
  QCoro::Task<> load(QString chatId);
  // Whether states can be used: loaded (or none on the server), or memory only.
  QCoro::Task<bool> loadOk(QString chatId);
  // Writes every waiting change now, in the order they began.
  QCoro::Task<> flush();
  // Stops the timers and the notices; unwritten changes are dropped.
  void dispose();

  bool localOnly() const { return _localOnly; }

 Q_SIGNALS:
  void changed();

 private:
  struct Waiter {
    platform::Latch done;
    bool ok = false;
  };
  static QString keyOf(const QString& chatId, const QString& messageId, const QString& block);
  QCoro::Task<> _flush(QString key);
  QCoro::Task<> _load(QString chatId);
  void _stopTimer(const QString& key);
  void _notify();

  std::weak_ptr<Api> _api;
  bool _localOnly = false;
  bool _disposed = false;
  std::map<QString, Json> _states;
  std::map<QString, std::optional<Json>> _base;
  std::map<QString, std::shared_ptr<platform::Completion>> _loads;
  QSet<QString> _loaded;
  OrderedMap<QString, QTimer*> _timers;  // in the order the waiting changes began
  std::map<QString, std::vector<std::shared_ptr<Waiter>>> _waiters;
  std::map<QString, std::optional<Json>> _pending;
  QSet<QString> _inFlight;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
