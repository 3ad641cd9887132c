#pragma once

// The vault's reveal and the approval keys of the fake server:
//   POST /v1/vault/<id>/reveal  {"password", "totp_code"} or {"reveal_key"}
//   POST /v1/vault/reveal-key   {"password", "totp_code"} -> {"reveal_key"}
//   GET  /v1/approvals/keys     -> {"keys": [{"id", "device", "public_key"}]}
//   POST /v1/approvals/keys     {"password", "public_key", "device"} -> {"id"}
//   POST /v1/approvals/keys/<id>/remove {"password"}
// Refusals: 400 "wrong_password", "totp_required", "totp_invalid",
// "too_many_keys"; 403 "reveal_key_invalid" for an unknown or revoked reveal
// key; 404 "not_found"; 400 "no_value" for an entry without a value. Every
// route needs a signed-in user; every user has the one password. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeVault {
 public:
  explicit FakeVault(FakeAuth& auth, std::string password = "secret");

  // An entry; none as value: an entry without one.
  void put(const std::string& id, std::optional<std::string> value);
  // The account has a second factor: password steps need FakeAuth::kTotpCode.
  void requireTotp(bool on);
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
  Reply reveal(const RecordedRequest& req);
  Reply issue(const RecordedRequest& req);
  Reply addKeyRoute(const RecordedRequest& req);
  Reply removeKey(const RecordedRequest& req);
  Reply listKeys();

  mutable std::mutex _mu;
  std::string _password;
  bool _totp = false;
  std::map<std::string, std::optional<std::string>> _entries;
  std::set<std::string> _revealKeys;
  std::vector<std::string> _issued;
  std::vector<Key> _keys;
  int _next = 1;
  std::vector<std::string> _revealed, _removed;
};

}  // namespace vtest
