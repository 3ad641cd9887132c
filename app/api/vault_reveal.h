#pragma once

// Showing a stored vault value: with the account password (and a one-time
// code when the account has two factors), or with a reveal key the server
// issued earlier and this device keeps, unlocked by device verification.

#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

// The platform's user verification. Linux has none: nothing is available
// and nothing is ever confirmed.
class DeviceBiometrics {
 public:
  virtual ~DeviceBiometrics() = default;
  virtual QCoro::Task<bool> available();
  virtual QCoro::Task<bool> confirm(QString reason);
  virtual QString label() const { return QStringLiteral("Windows Hello"); }
};

class VaultReveal {
 public:
  explicit VaultReveal(std::shared_ptr<Api> api, std::shared_ptr<DeviceBiometrics> biometrics =
                                                     std::make_shared<DeviceBiometrics>());

  // The value; the server's refusal comes as ApiError. A code of only white
  // space is not sent. With `remember`, a reveal key is asked for first and
  // kept in the reveal slot.
  QCoro::Task<QString> byPassword(QString id, QString password, bool remember,
                                  std::optional<QString> code = std::nullopt);
  // The value, or none: no kept key, no verification, declined, or the kept
  // key refused (403, which also forgets it).
  QCoro::Task<std::optional<QString>> byBiometrics(QString id, QString name);
  // POST /v1/vault/<id>/reveal with the body; the answer's "value".
  QCoro::Task<QString> _reveal(QString id, Json body);

  QString _slot() const;

 private:
  std::shared_ptr<Api> _api;
  std::shared_ptr<DeviceBiometrics> _biometrics;
};

// The Russian text of a reveal failure.
QString revealError(std::exception_ptr error);
