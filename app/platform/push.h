#pragma once

// Native push as it stands on the desktop: nothing registers and no push
// arrives; the pieces keep their interfaces so callers need no special case.
// PushHealth tells the settings page whether push could be trusted.
//
//   PushRegistrar push(api, [](const PushPayload& p) { ... });
//   co_await push.ensureStarted();   // does nothing here
//   push.stop();                     // also clears the runner's notification

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;
namespace platform {
class Prefs;
}

// The registration status.
struct PushStatus {
  bool enabled = false;
  bool operator==(const PushStatus&) const = default;
};

// The data of a received push; never produced here.
struct PushPayload {
  QString kind;
  Json data = Json::object();
};

// The native push channel; it knows no message.
struct NativePush {
  std::optional<QDateTime> lastMessageAt() const { return std::nullopt; }
};

// The Apple push channel of another platform.
struct NativeApns {};

class PushRegistrar : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(const PushPayload&)>;
  PushRegistrar(std::shared_ptr<Api> api, Callback callback, QObject* parent = nullptr);

  const PushStatus& status() const { return _status; }
  const NativePush& native() const { return _native; }

  // Completes at once; nothing registers on the desktop.
  QCoro::Task<> ensureStarted();
  // Stops, forgets the registration and clears the runner's notification.
  void stop();

  bool stopped() const { return _stopped; }
  quint64 generation() const { return _generation; }

 Q_SIGNALS:
  void statusChanged();

 private:
  void _setStatus(PushStatus status);

  std::shared_ptr<Api> _api;
  Callback _callback;
  PushStatus _status;
  NativePush _native;
  NativeApns _apns;
  // Internal registration state: the token a registration would hold.
  std::optional<QString> _token;
  bool _stopped = false;
  quint64 _generation = 0;
};

// Whether push can be trusted to deliver the notices.
struct PushHealth {
  bool configured = false;
  bool registered = false;
  std::optional<QDateTime> lastPushAt;
  std::optional<QDateTime> lastNoticeAt;
  QDateTime now;

  // From the server's preference map: "delivery"."configured" and
  // "last_notice_at".
  static PushHealth fromPrefs(const Json& serverPrefs, std::optional<QDateTime> lastPushAt,
                              QDateTime now, bool registered);
  bool carries() const;
};

// The observable switch of the live task status.
class LiveStatusFlag : public QObject {
  Q_OBJECT
 public:
  bool value() const { return _value; }
  void set(bool value) {
    if (value == _value) return;
    _value = value;
    Q_EMIT changed();
  }
 Q_SIGNALS:
  void changed();

 private:
  bool _value = false;
};

// The live status line of a running assistant task, which the desktop does
// not mirror.
class TaskLiveStatus {
 public:
  TaskLiveStatus() = delete;
  static constexpr bool supported = false;
  static LiveStatusFlag& enabled();
  static bool shown() { return _shown; }
  // Reads the two keys in `prefs`, once per process.
  static void load(const platform::Prefs& prefs);
  // Does nothing: not supported.
  static void sync(const Json& tasks, const Json& progress,
                   const std::optional<QString>& thread = std::nullopt);

  // Set once load has run; tests reset it.
  static inline bool _loaded = false;

 private:
  static inline bool _shown = false;
};
