#pragma once

// Relayed terminals on the user's machines, servers and sandboxes: the REST
// client (targets, sessions, owner confirmation) and its failure texts. The
// socket of a created session is opened through connect().
//
// Layers: core, net, api (Api, ApiError, DeviceBiometrics).

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "core/json.h"
#include "machines/link_clock.h"

class Api;
class DeviceBiometrics;
class TerminalSocket;

namespace terminal {

// A place where a terminal can run.
struct TerminalTarget {
  QString kind = QStringLiteral("sandbox");  // "machine", "ssh", "sandbox" or any other value as sent
  QString id;
  QString title;
  QString subtitle;
  bool online = true;

  static TerminalTarget fromJson(const Json& j);
  Json toJson() const;
  bool needsProof() const;
  bool operator==(const TerminalTarget&) const = default;
};

// A created session.
struct TerminalInfo {
  QString id;
  QString title;
  QString ws;  // the socket's path on the server
};

// A JSON value read as text: strings as they are, nothing for a missing or

// Whether a socket path may be joined to the server address: it starts with
// one "/", holds no "//" and no "@", so the credentials stay with the host.
bool safeSocketPath(const QString& path);

class TerminalApi {
 public:
  using Connector = std::function<QCoro::Task<std::shared_ptr<TerminalSocket>>(QString path)>;

  explicit TerminalApi(std::shared_ptr<Api> api, std::shared_ptr<DeviceBiometrics> biometrics = nullptr);

  QCoro::Task<std::vector<TerminalTarget>> targets();
  QCoro::Task<TerminalInfo> create(TerminalTarget target);
  // Never fails.
  QCoro::Task<> close(QString id);
  // Never fails; a check that cannot be made refuses.
  QCoro::Task<bool> confirmOwner(TerminalTarget target);
  QCoro::Task<std::shared_ptr<TerminalSocket>> connect(QString path);

  const std::shared_ptr<Api>& api() const { return _api; }

  Connector _connector;
  std::shared_ptr<DeviceBiometrics> _biometrics;
  // Longest wait for the device's answer to its availability check.
  std::chrono::milliseconds availableWait{10000};
  // The clock of the time limits; none: the platform's timers.
  std::shared_ptr<machines::LinkClock> clockForTimeouts;

 private:
  QCoro::Task<std::shared_ptr<TerminalSocket>> _connect(QString path);
  std::shared_ptr<Api> _api;
};

// The Russian message of a failed opening.
QString terminalError(std::exception_ptr error);

}  // namespace terminal
