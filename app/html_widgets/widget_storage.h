#pragma once

// The small key-value store of one widget of one reply, kept as a block
// state on the server ({"data": map} under "html#" + hash of the page).
// At most 50 keys of 1 to 64 characters and 16,384 bytes of compact UTF-8;
// a burst of changes is written once after 600 ms of quiet; keys changed here
// and not yet written win over what the server holds.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

class RichStateApi;

namespace html_widgets {

struct StorageError : std::runtime_error {
  StorageError(QString message, int code)
      : std::runtime_error(message.toStdString()), message(std::move(message)), code(code) {}
  QString message;
  int code;
};

class WidgetStorage {
 public:
  static constexpr int kMaxKeys = 50;
  static constexpr int kMaxKeyChars = 64;
  static constexpr qsizetype kMaxBytes = 16384;
  static constexpr int kWriteDelayMs = 600;
  // `states` may be null (no server client): data stays in memory. Writes
  // wait on `clock`'s timers.
  WidgetStorage(QString pageSource, std::optional<QString> messageId, RichStateApi* states,
                std::optional<QString> threadId, core::Clock& clock = core::systemClock());
  ~WidgetStorage();
  WidgetStorage(const WidgetStorage&) = delete;
  WidgetStorage& operator=(const WidgetStorage&) = delete;

  QString key() const;
  // Null when the key holds nothing.
  QCoro::Task<Json> get(Json key);
  QCoro::Task<> set(Json key, Json value);
  QCoro::Task<std::vector<QString>> keys();
  QCoro::Task<> clear();
  // Writes a pending change at once.
  void dispose();

  bool writePending() const { return _timerGen != 0; }
  // The encoded size of an entry.
  static qsizetype entryBytes(const Json& data);

 private:
  QString _key(const Json& key) const;
  QCoro::Task<Json*> _ready();
  std::optional<Json> _stored() const;
  void _refresh();
  void _plan();
  void _write();

  QString _source;
  std::optional<QString> _messageId, _threadId;
  RichStateApi* _states;
  std::optional<Json> _data;
  bool _loaded = false;
  std::optional<Json> _lastSeen;
  std::vector<std::string> _changed;
  bool _cleared = false;
  quint64 _timerGen = 0, _gen = 0;
  core::Clock& _clock;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace html_widgets
