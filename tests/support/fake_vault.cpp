#include "fake_vault.h"

#include <nlohmann/json.hpp>

#include "fake_reply.h"

namespace vtest {

namespace {

using Body = nlohmann::ordered_json;

Reply detail(int status, const std::string& code) { return jsonReply(status, {{"detail", code}}); }

Body parsed(const RecordedRequest& req) {
  Body body = Body::parse(req.body, nullptr, false);
  return body.is_object() ? body : Body::object();
}

std::optional<std::string> text(const Body& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

FakeVault::FakeVault(FakeAuth& auth, std::string password) : _password(std::move(password)) {
  auth.protectedRoute("POST", "/v1/vault/reveal-key",
                      [this](const RecordedRequest& r, const std::string&) { return issue(r); });
  auth.protectedRoute("POST", "/v1/vault/*/reveal",
                      [this](const RecordedRequest& r, const std::string&) { return reveal(r); });
  auth.protectedRoute("GET", "/v1/approvals/keys",
                      [this](const RecordedRequest&, const std::string&) { return listKeys(); });
  auth.protectedRoute(
      "POST", "/v1/approvals/keys",
      [this](const RecordedRequest& r, const std::string&) { return addKeyRoute(r); });
  auth.protectedRoute(
      "POST", "/v1/approvals/keys/*/remove",
      [this](const RecordedRequest& r, const std::string&) { return removeKey(r); });
}

void FakeVault::put(const std::string& id, std::optional<std::string> value) {
  std::lock_guard lock(_mu);
  _entries[id] = std::move(value);
}

void FakeVault::requireTotp(bool on) {
  std::lock_guard lock(_mu);
  _totp = on;
}

void FakeVault::revokeRevealKeys() {
  std::lock_guard lock(_mu);
  _revealKeys.clear();
}

std::vector<std::string> FakeVault::issuedRevealKeys() const {
  std::lock_guard lock(_mu);
  return _issued;
}

std::string FakeVault::addKey(const std::string& device, const std::string& publicKey) {
  std::lock_guard lock(_mu);
  const std::string id = "key-" + std::to_string(_next++);
  _keys.push_back({id, device, publicKey});
  return id;
}

std::vector<FakeVault::Key> FakeVault::keys() const {
  std::lock_guard lock(_mu);
  return _keys;
}

std::vector<std::string> FakeVault::revealedIds() const {
  std::lock_guard lock(_mu);
  return _revealed;
}

std::vector<std::string> FakeVault::removedIds() const {
  std::lock_guard lock(_mu);
  return _removed;
}

// With _mu held.
std::optional<Reply> FakeVault::passwordRefusal(const Body& body) const {
  if (text(body, "password") != _password) return detail(400, "wrong_password");
  if (!_totp) return std::nullopt;
  const auto code = text(body, "totp_code");
  if (!code) return detail(400, "totp_required");
  if (*code != FakeAuth::kTotpCode) return detail(400, "totp_invalid");
  return std::nullopt;
}

Reply FakeVault::reveal(const RecordedRequest& req) {
  const Body body = parsed(req);
  const std::string id = pathSegment(req, 2);
  std::lock_guard lock(_mu);
  _revealed.push_back(id);
  if (const auto key = text(body, "reveal_key")) {
    if (!_revealKeys.count(*key)) return detail(403, "reveal_key_invalid");
  } else if (auto refused = passwordRefusal(body)) {
    return *refused;
  }
  auto it = _entries.find(id);
  if (it == _entries.end()) return detail(404, "not_found");
  if (!it->second) return detail(400, "no_value");
  return jsonReply(200, {{"value", *it->second}});
}

Reply FakeVault::issue(const RecordedRequest& req) {
  const Body body = parsed(req);
  std::lock_guard lock(_mu);
  if (auto refused = passwordRefusal(body)) return *refused;
  const std::string key = "rk-" + std::to_string(_next++);
  _revealKeys.insert(key);
  _issued.push_back(key);
  return jsonReply(200, {{"reveal_key", key}});
}

Reply FakeVault::listKeys() {
  std::lock_guard lock(_mu);
  Body list = Body::array();
  for (const auto& k : _keys)
    list.push_back({{"id", k.id}, {"device", k.device}, {"public_key", k.publicKey}});
  return jsonReply(200, {{"keys", list}});
}

Reply FakeVault::addKeyRoute(const RecordedRequest& req) {
  const Body body = parsed(req);
  std::lock_guard lock(_mu);
  if (text(body, "password") != _password) return detail(400, "wrong_password");
  const auto publicKey = text(body, "public_key");
  if (!publicKey || publicKey->empty()) return detail(400, "invalid_key");
  if (_keys.size() >= 10) return detail(400, "too_many_keys");
  const std::string id = "key-" + std::to_string(_next++);
  _keys.push_back({id, text(body, "device").value_or(""), *publicKey});
  return jsonReply(200, {{"id", id}});
}

Reply FakeVault::removeKey(const RecordedRequest& req) {
  const Body body = parsed(req);
  const std::string id = pathSegment(req, 3);
  std::lock_guard lock(_mu);
  _removed.push_back(id);
  if (text(body, "password") != _password) return detail(400, "wrong_password");
  for (auto it = _keys.begin(); it != _keys.end(); ++it) {
    if (it->id != id) continue;
    _keys.erase(it);
    return jsonReply(200, {{"ok", true}});
  }
  return detail(404, "not_found");
}

}  // namespace vtest
