#pragma once

// The device link: this computer as an executor device of the server. One
// per signed-in account. It keeps the registration (token and id in the
// secure store), the shared folders and their root ids (preferences), one
// WebSocket to "/v1/devices/connect" with hello, welcome, pings and
// back-off, and answers the server's file and command requests inside the
// shared folders. Everything runs on the UI event loop; a run generation
// cuts off stale work after each wait.
//
// Layers: core, platform (prefs, secrets, workers), state (the Bridge base).

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/json.h"
#include "machines/link_clock.h"
#include "machines/path_policy.h"
#include "machines/root_bindings.h"
#include "net/web_socket.h"
#include "platform/async.h"
#include "state/session_services.h"

namespace net {
class WebSocket;
}

namespace platform {
class Worker;
class Prefs;
class Secrets;
}  // namespace platform

namespace machines {

// The argument list of "powershell.exe" for a command (Windows hosts).
QStringList powershellArgs(const QString& command);

using net::upgradeStatus;

// The last bytes of one output stream.
class OutputTail {
 public:
  explicit OutputTail(qsizetype maxBytes) : _max(maxBytes) {}
  void add(const QByteArray& chunk);
  QString text() const;
  qsizetype keptBytes() const { return _kept; }

 private:
  qsizetype _max;
  std::deque<QByteArray> _parts;
  qsizetype _kept = 0;
};

// Replaces the file at path through a temporary file beside it (fsync,
// rename), keeping its mode bits; beforeRename may throw to cancel. On any
// failure the old file stays and the temporary file is gone.
void writeFileReplacing(const QString& path, const QByteArray& data,
                        const std::function<void()>& beforeRename = {});

class DeviceBridge : public QObject, public Bridge {
  Q_OBJECT

 public:
  using Call = std::function<QCoro::Task<Json>(QString method, QString path, std::optional<Json> body)>;
  // Starts a detached program (the file opener of "open").
  using StartDetached = std::function<bool(const QString& program, const QStringList& args)>;

  struct Options {
    Call call;
    std::shared_ptr<LinkClock> clock = LinkClock::system();
    platform::Prefs* prefs = nullptr;            // the session's store; required
    std::shared_ptr<platform::Secrets> secrets;  // the session's; required
    StartDetached startDetached;           // QProcess::startDetached when empty
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds pingEvery{30000};
    // The home folder the never-shared places hang from; HOME when empty.
    QString home;
  };

  DeviceBridge(QString server, QString userId, Options options, QObject* parent = nullptr);
  ~DeviceBridge() override;

  QCoro::Task<> start() override;
  QCoro::Task<> stop() override;
  void dispose();
  QCoro::Task<> registerDevice(QString name);
  QCoro::Task<> forget();

  QCoro::Task<> addFolder(QString path);
  QCoro::Task<> removeFolder(QString alias);
  Json folderDescriptors();

  // One request; throws Refused, FileError or another failure.
  QCoro::Task<Json> handle(Json message, std::function<bool()> requestActive);

  const std::optional<QString>& deviceToken() const { return _deviceToken; }
  const std::optional<QString>& deviceId() const { return _deviceId; }
  bool connected() const override { return _connected; }
  void onChanged(QObject* context, std::function<void()> call) override;
  const std::optional<QString>& errorText() const { return _errorText; }
  const FolderMap& folders() const { return _folders; }
  const RootBindings& roots() const { return _roots; }
  bool looping() const { return _looping; }
  bool stopped() const { return _stopped; }
  quint64 generation() const { return _generation; }
  // The socket address: the server with "https://" made "wss://" (and
  // "http://" made "ws://" for a local server).
  QUrl socketUrl() const;
  QString keyBase() const;
  int trackedProcesses() const { return int(_processes.size()); }

  static QString revokedText() {
    return QStringLiteral("Устройство отключено на сервере — подключите его снова.");
  }
  // The thread that runs the server's search patterns.
  static platform::Worker& searchWorker();
  static QString offlineText() { return QStringLiteral("Нет связи с сервером"); }

 Q_SIGNALS:
  void changed();

 private:
  struct Request {
    QPointer<net::WebSocket> socket;
    bool cancelled = false;
  };
  struct Attempt;

  bool _active(quint64 g) const { return !_disposed && !_stopped && _generation == g; }
  void _notify();
  QCoro::Task<> _load(quint64 g);
  QCoro::Task<> _register(QString name, quint64 g, std::shared_ptr<platform::Completion> stopping);
  QCoro::Task<> _saveCredentials(std::optional<QString> token, std::optional<QString> id);
  QCoro::Task<> _saveFolders();
  QCoro::Task<> _loop(quint64 g);
  QCoro::Task<> _connectOnce(quint64 g, std::shared_ptr<Attempt> attempt);
  QCoro::Task<> _answer(QPointer<net::WebSocket> socket, Json message, quint64 g);
  QCoro::Task<> _revoke();
  QCoro::Task<> _sleep(std::chrono::milliseconds delay);
  void _wake();
  static QCoro::Task<> _close(QPointer<net::WebSocket> socket);

  // Requests (device_bridge_ops.cpp, device_bridge_run.cpp).
  QCoro::Task<Json> _run(Json m, QString path, QString root, std::function<void()> check);
  QCoro::Task<QProcess*> _launchTracked(QString id, QStringList args, std::function<void()> check, QString dir);
  void _untrack(const QString& id, QProcess* process);
  QCoro::Task<> _terminate(QPointer<QProcess> process);

  QString _server;
  QString _userId;
  Options _o;
  platform::Prefs& _prefs;
  platform::Secrets& _secrets;  // held by _o

  std::optional<QString> _deviceId;
  std::optional<QString> _deviceToken;
  FolderMap _folders;
  RootBindings _roots;
  platform::AsyncMutex _folderSaves;
  platform::AsyncMutex _credentialSaves;
  bool _connected = false;
  std::optional<QString> _errorText;
  QPointer<net::WebSocket> _socket;
  bool _looping = false;
  bool _stopped = false;
  bool _disposed = false;
  quint64 _generation = 0;
  std::shared_ptr<platform::Completion> _starting;
  std::shared_ptr<platform::Completion> _registering;
  std::map<QString, QPointer<QProcess>> _processes;
  std::map<QString, std::shared_ptr<Request>> _requests;
  std::shared_ptr<platform::Latch> _sleeping;
  std::weak_ptr<Attempt> _attempt;
  std::shared_ptr<void> _sleepTimer;
};

}  // namespace machines
