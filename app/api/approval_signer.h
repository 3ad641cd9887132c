#pragma once

// Approval signing: this device may hold an approval key in the platform's
// key store (the server keeps the public half); an action that needs the
// owner's approval fetches a challenge and sends it back signed.

#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/json.h"

class Api;

// The prompt was cancelled (`reset` false), or the platform key is gone or
// no longer valid (`reset` true).
class ApprovalCancelled : public std::runtime_error {
 public:
  explicit ApprovalCancelled(bool reset)
      : std::runtime_error(reset ? "approval key reset" : "approval cancelled"), reset(reset) {}
  bool reset;
};

// An approval key was asked for before the account was loaded.
class ApprovalNoAccount : public std::runtime_error {
 public:
  ApprovalNoAccount() : std::runtime_error("account not loaded") {}
};

// The platform key store, over the channel "kavri/approval".
class NativeDeviceKey {
 public:
  virtual ~NativeDeviceKey() = default;
  virtual bool available() const { return false; }
  // The public key; a missing answer is a failure.
  virtual QCoro::Task<QString> create(QString name);
  // Failures are ignored.
  virtual QCoro::Task<> remove(QString name);
  // The signature; a platform error becomes ApprovalCancelled.
  virtual QCoro::Task<QString> sign(QString name, QString message, QString reason);
};

class ApprovalSigner {
 public:
  ApprovalSigner(std::shared_ptr<Api> api, QString accountId,
                 std::shared_ptr<NativeDeviceKey> key = std::make_shared<NativeDeviceKey>());

  bool available() const { return _key->available(); }
  QCoro::Task<std::optional<QString>> keyId();
  QCoro::Task<> enroll(QString password, QString deviceName);
  QCoro::Task<> remove(QString password, QString keyId);
  // {"challenge_id", "key_id", "signature"}, or none when this device holds no key.
  QCoro::Task<std::optional<Json>> approve(QString challengePath, QString reason);
  QCoro::Task<> forgetHere();

  // "approval.<server>.<account id>"
  QString _slot() const;
  // The first 16 hex digits of SHA-256 of "<server>\n<account id>".
  QString _name() const;

 private:
  std::shared_ptr<Api> _api;
  QString _accountId;
  std::shared_ptr<NativeDeviceKey> _key;
};

// The Russian text of an approval failure.
QString approvalError(std::exception_ptr error);
