#pragma once

// The vault's reveal and the approval keys of the fake server:
//   POST /v1/vault/<id>/reveal  {"password", "totp_code"} or {"reveal_key"}
//   POST /v1/vault/reveal-key   {"password", "totp_code"} -> {"reveal_key"}
//   GET  /v1/approvals/keys     -> {"keys": [{"id", "device", "public_key"}]}
//   POST /v1/approvals/keys     {"password", "public_key", "device"} -> {"id"}
//   POST /v1/approvals/keys/<id>/remove {"password"}
//   POST /v1/me/passkeys/qr-stepup/begin {} -> a QR code {"qr_id",
//        "initiator_token", "qr_url", "qr_matrix", "expires_in"}
//   POST /v1/me/passkeys/qr-stepup/poll {"qr_id", "initiator_token"}
//        -> {"status": "pending" | "approved" | "expired" | "rejected"}
// Refusals: 400 "wrong_password", "totp_required", "totp_invalid",
// "too_many_keys"; 403 "reveal_key_invalid" for an unknown or revoked reveal
// key; 403 "passkey_stepup_required" for a password step while a step-up is
// required and no approval is at hand; 404 "not_found"; 400 "no_value" for
// an entry without a value; 404 "qr_not_found" for a poll of an unknown code
// or with the wrong token. Every route needs a signed-in user; every user has
// the one password. The reveal and step-up routes take the knobs of
// RouteGates ("POST /v1/vault/*/reveal", "POST /v1/vault/reveal-key",
// "POST /v1/me/passkeys/qr-stepup/begin", ".../poll"). Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeVault : public RouteGates {
 public:
  static constexpr const char* kBegin = "POST /v1/me/passkeys/qr-stepup/begin";
  static constexpr const char* kPoll = "POST /v1/me/passkeys/qr-stepup/poll";
  static constexpr const char* kReveal = "POST /v1/vault/*/reveal";

  explicit FakeVault(FakeAuth& auth, std::string password = "secret");

  // An entry; none as value: an entry without one.
  void put(const std::string& id, std::optional<std::string> value);
  // The account has a second factor: password steps need its code. The
  // account's own password and TOTP in FakeAuth count as well (anna's).
  void requireTotp(bool on);
  // A password step needs a passkey approval; each approval serves one step.
  void requireStepup(bool on);
  // The phone's side of the newest step-up code.
  void approveStepup();
  void rejectStepup();
  void expireStepup();
  // Every step-up code is forgotten: polls answer "qr_not_found".
  void forgetStepups();
  // How begin answers: a good code, one without "qr_id", a matrix that is
  // not a list of rows or a map, or a map whose modules miss one.
  enum class QrShape { good, noId, badShape, badSize, idNumber };
  void setQrShape(QrShape shape);
  // What a reveal answers instead of {"value": ...}: none (the value), or
  // without "value", or with a number for it.
  enum class ValueShape { good, missing, number };
  void setValueShape(ValueShape shape);
  std::vector<std::string> stepupIds() const;
  // Polls received, and (qr id) of each in order.
  std::vector<std::string> polledIds() const;
  // Every issued reveal key stops working.
  void revokeRevealKeys();
  std::vector<std::string> issuedRevealKeys() const;

  struct Key {
    std::string id, device, publicKey;
  };
  // A key added as if by another device.
  std::string addKey(const std::string& device, const std::string& publicKey);
  std::vector<Key> keys() const;
  // The decoded ids the reveal and remove routes were called with, in order.
  std::vector<std::string> revealedIds() const;
  std::vector<std::string> removedIds() const;

 private:
  std::optional<Reply> passwordRefusal(const nlohmann::ordered_json& body) const;
  std::optional<Reply> stepupRefusal();
  Reply reveal(const RecordedRequest& req);
  Reply issue(const RecordedRequest& req);
  Reply addKeyRoute(const RecordedRequest& req);
  Reply removeKey(const RecordedRequest& req);
  Reply listKeys();
  Reply begin();
  Reply poll(const RecordedRequest& req);

  mutable std::mutex _mu;
  static constexpr const char* kAccount = "anna";
  bool passwordOk(const std::string& password) const;
  FakeAuth& _auth;
  std::string _password;
  bool _totp = false;
  std::map<std::string, std::optional<std::string>> _entries;
  std::set<std::string> _revealKeys;
  std::vector<std::string> _issued;
  std::vector<Key> _keys;
  int _next = 1;
  std::vector<std::string> _revealed, _removed;
  struct Stepup {
    std::string id, initiator;
    std::string state = "pending";
  };
  std::vector<Stepup> _stepups;
  bool _stepupRequired = false;
  int _approvals = 0;
  QrShape _qrShape = QrShape::good;
  ValueShape _valueShape = ValueShape::good;
  std::vector<std::string> _polled;
};

}  // namespace vtest
