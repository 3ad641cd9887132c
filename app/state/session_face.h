#pragma once

// What a screen that needs only the session holds: its client, the signed-in
// account, the notice line and the change signal. A guarded handle, not the
// state: once the session is gone the face reads empty (no client, no
// account, disposed) and its actions do nothing, so a screen that outlives a
// sign-out never reaches a dead session. The faces of the other concerns
// (models, federation, machines, uploads) build on it.
//
//   SessionFace session(state);          // from AppState& or AppState*
//   std::shared_ptr<Api> api = session.api();
//   if (!api) co_return;                 // the session is gone
//   session.say(QStringLiteral("Готово"));

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "core/failure_kind.h"
#include "core/json.h"

class Api;
class AppState;
class QObject;
namespace platform {
struct Desktop;
class Prefs;
}
namespace core {
class Wiring;
}

class SessionFace {
 public:
  SessionFace() = default;
  // Implicit: a caller holding the state hands it on as it stands.
  SessionFace(AppState& state);
  SessionFace(AppState* state);
  SessionFace(const QPointer<AppState>& state);

  // False once the session is gone.
  explicit operator bool() const { return !_state.isNull(); }

  // The session's client; null once the session is gone.
  std::shared_ptr<Api> api() const;
  // The client's server address; empty once the session is gone.
  QString server() const;
  // The features the session's screens call upward; null once the session is gone.
  std::shared_ptr<const core::Wiring> wiring() const;
  // The account record; null until identified and once the session is gone.
  Json me() const;
  QString userId() const;
  // Gone or disposed: nothing more should be asked of the session.
  bool disposed() const;
  // What the session hands to the desktop; the system's once it is gone.
  const platform::Desktop& desktop() const;
  // The session's preferences (sessionPrefs); null once it is gone.
  platform::Prefs* prefs() const;

  // The one-line notice; nothing once the session is gone.
  void say(const QString& text, NoticeMark mark = {}) const;
  // The bad notice of a thrown failure, of its kind.
  void say(const QString& text, const std::exception_ptr& why) const;
  // The notice as it stands; `serial` rises with every say. Empty once the
  // session is gone.
  struct Notice {
    QString text;
    bool bad = false;
    int serial = 0;
  };
  Notice notice() const;
  // Clears the notice while it is still the one of that serial.
  void clearNotice(int serial) const;
  // Calls `slot` on every change while both the session and `context` live;
  // an empty connection once the session is gone.
  QMetaObject::Connection onChanged(QObject* context, std::function<void()> slot) const;

 protected:
  QPointer<AppState> _state;
};
