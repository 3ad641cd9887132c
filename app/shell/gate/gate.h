#pragma once

// The main window's login gate: it restores a session at start, enters one
// after a sign-in, starts the session's services in a fixed order, and
// closes everything again on sign-out or on a failed entry. At every moment
// it shows one of: a busy mark, the login screen, the no-connection page,
// the forced password change, the AI data-transfer consent, or the home
// shell of the session.

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "platform/task_set.h"
#include "state/session_services.h"
#include "core/json.h"
#include "platform/async.h"
#include "platform/file_shelf.h"

class Api;
class AppState;
namespace core {
class Wiring;
}
class AiConsent;
class DesktopBackground;
namespace platform {
class Prefs;
}

// Every collaborator the gate makes, replaceable together.
struct GateServices {
  // The store the gate and its sessions read and write.
  std::function<platform::Prefs&()> prefs;
  // The process's background mode, started with the first session.
  std::function<DesktopBackground&()> background;
  std::function<std::shared_ptr<Api>(const QString& server)> api;
  std::function<std::unique_ptr<AppState>(std::shared_ptr<Api>)> state;
  std::function<std::unique_ptr<Bridge>(AppState&)> bridge;
  std::function<std::unique_ptr<SessionUpdater>(std::shared_ptr<Api>)> updater;
  std::function<std::unique_ptr<SessionWindows>(AppState&)> windows;
  // What the sessions kept on this machine: the account record and every shelf.
  std::function<QCoro::Task<>(QString server, std::shared_ptr<FileShelf> shelf)> forgetKept;
  // Unsent messages stay when the session was lost rather than left.
  std::function<QCoro::Task<>(bool keepOutboxes)> forgetSession;
  std::function<QCoro::Task<>()> disableNotices;
  // The consent still to be given for the account, or none. With a kept
  // record it is decided locally; otherwise the server is asked.
  std::function<QCoro::Task<std::shared_ptr<AiConsent>>(std::shared_ptr<Api>, Json me, bool fromKept)>
      pendingConsent;
  // The app's own, whose states carry `wiring` and keep their shelves under
  // supportDir.
  static GateServices standard(std::shared_ptr<const core::Wiring> wiring,
                               QString supportDir = FileShelf::platformSupportDir());
};

// The views the gate shows; each maker gets what its screen needs.
struct GateViews {
  struct LoginArgs {
    QString server;
    std::optional<QString> notice;
    std::function<std::shared_ptr<Api>(const QString&)> makeApi;
    std::function<QCoro::Task<bool>(std::shared_ptr<Api>)> enter;
    platform::Prefs* prefs = nullptr;
  };
  std::function<QWidget*(LoginArgs)> login;
  std::function<QWidget*(QString server, std::function<QCoro::Task<bool>()> retry)> noServer;
  std::function<QWidget*(std::shared_ptr<Api>, std::function<void()> onChanged,
                         std::function<void()> signOut)>
      passwordChange;
  std::function<QWidget*(std::shared_ptr<AiConsent>, std::function<void()> onAccepted,
                         std::function<void()> onDeclined)>
      consent;
  std::function<QWidget*(SessionParts, std::function<void()> signOut)> home;
  std::function<QWidget*()> busy;
  static GateViews standard();
};

class Gate : public QWidget {
  Q_OBJECT

 public:
  // The default server address, a setting of the build.
  static QString defaultServer();

  Gate(GateServices services, GateViews views, QWidget* parent = nullptr);
  ~Gate() override;
  // Starts the restore of a kept session (once); the first show starts it too.
  void begin();

  // What shows now: "busy", "login", "noServer", "passwordChange",
  // "consent" or "home".
  QString showing() const { return _shownKind; }
  QWidget* shownView() const { return _shown; }
  const QString& server() const { return _server; }
  const std::optional<QString>& noticeText() const { return _notice; }
  bool busy() const { return _busy; }
  AppState* sessionState() const;
  bool restoring() const { return _restoring; }

  QCoro::Task<> _restore();
  QCoro::Task<bool> _enter(std::shared_ptr<Api> api, std::optional<quint64> generation = std::nullopt);
  QCoro::Task<bool> _enterOr(std::shared_ptr<Api> api, quint64 generation);
  QCoro::Task<bool> _retry();
  // `lost`: the server refused the session; the unsent messages stay.
  QCoro::Task<> _signOut(bool local = false, bool lost = false);
  bool _current(quint64 generation) const { return _mounted && _generation == generation; }

 Q_SIGNALS:
  void viewChanged(const QString& kind);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Session;

  QCoro::Task<> _migrate(QString oldServer, QString newServer);
  QCoro::Task<> _finishSignOut(std::shared_ptr<Session> session, quint64 generation,
                               std::shared_ptr<platform::Completion> account,
                               std::shared_ptr<platform::Completion> close, bool lost);
  QCoro::Task<bool> _enterBody(std::shared_ptr<Api> api, quint64 gen, std::shared_ptr<Session> session);
  static QCoro::Task<> _close(std::shared_ptr<Session> session);
  static std::shared_ptr<platform::Completion> _closeOnce(std::shared_ptr<Session> session);
  // False once the gate is gone or its destructor has begun: a QPointer
  // clears only in ~QObject, after ~Gate has closed the session and so woken
  // the coroutines that waited on it.
  static bool _alive(const QPointer<Gate>& self) { return self && self->_mounted; }
  void _detach(const std::shared_ptr<Session>& session);
  void _redraw();
  void _quitOnFirstPaint(QWidget* view, const QString& kind);

  GateServices _services;
  GateViews _views;
  QStackedLayout* _stack;
  QPointer<QWidget> _shown;
  QString _shownKind;
  QString _shownKey;

  SessionParts _parts;
  bool _busy = true;
  QString _server;
  std::shared_ptr<Api> _offlineApi;
  std::optional<QString> _notice;
  std::shared_ptr<Session> _session;
  quint64 _generation = 0;
  std::shared_ptr<platform::Completion> _signingOut;
  bool _mounted = true;
  bool _restoreStarted = false;
  bool _restoring = false;
  platform::TaskSet _tasks;  // its restore; it is aborted with it
};
