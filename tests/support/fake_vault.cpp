#include "fake_vault.h"

#include <algorithm>
#include <cstdlib>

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

FakeVault::FakeVault(FakeAuth& auth, std::string password) : _auth(auth), _password(std::move(password)) {
  serve(auth, "POST /v1/vault/reveal-key", [this](const RecordedRequest& r) { return issue(r); });
  serve(auth, kReveal, [this](const RecordedRequest& r) { return reveal(r); });
  serve(auth, kBegin, [this](const RecordedRequest&) { return begin(); });
  serve(auth, kPoll, [this](const RecordedRequest& r) { return poll(r); });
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

void FakeVault::requireStepup(bool on) {
  std::lock_guard lock(_mu);
  _stepupRequired = on;
}

void FakeVault::approveStepup() {
  std::lock_guard lock(_mu);
  if (_stepups.empty() || _stepups.back().state != "pending") return;
  _stepups.back().state = "approved";
  ++_approvals;
}

void FakeVault::rejectStepup() {
  std::lock_guard lock(_mu);
  if (!_stepups.empty()) _stepups.back().state = "rejected";
}

void FakeVault::expireStepup() {
  std::lock_guard lock(_mu);
  if (!_stepups.empty()) _stepups.back().state = "expired";
}

void FakeVault::forgetStepups() {
  std::lock_guard lock(_mu);
  _stepups.clear();
}

void FakeVault::setQrShape(QrShape shape) {
  std::lock_guard lock(_mu);
  _qrShape = shape;
}

void FakeVault::setValueShape(ValueShape shape) {
  std::lock_guard lock(_mu);
  _valueShape = shape;
}

std::vector<std::string> FakeVault::stepupIds() const {
  std::lock_guard lock(_mu);
  std::vector<std::string> out;
  for (const auto& s : _stepups) out.push_back(s.id);
  return out;
}

std::vector<std::string> FakeVault::polledIds() const {
  std::lock_guard lock(_mu);
  return _polled;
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
  if (!passwordOk(text(body, "password").value_or(""))) return detail(400, "wrong_password");
  if (!_totp && !_auth.totpOn(kAccount)) return std::nullopt;
  const auto code = text(body, "totp_code");
  if (!code) return detail(400, "totp_required");
  if (!_auth.totpCodeOk(kAccount, *code)) return detail(400, "totp_invalid");
  return std::nullopt;
}

bool FakeVault::passwordOk(const std::string& password) const {
  return _auth.hasUser(kAccount) ? _auth.passwordIs(kAccount, password) : password == _password;
}

// With _mu held: the refusal of a password step that needs an approval; takes
// the approval otherwise.
std::optional<Reply> FakeVault::stepupRefusal() {
  if (!_stepupRequired) return std::nullopt;
  if (_approvals == 0) return detail(403, "passkey_stepup_required");
  --_approvals;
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
  } else if (auto stepup = stepupRefusal()) {
    return *stepup;
  }
  auto it = _entries.find(id);
  if (it == _entries.end()) return detail(404, "not_found");
  if (!it->second) return detail(400, "no_value");
  if (_valueShape == ValueShape::missing) return jsonReply(200, {{"secret", *it->second}});
  if (_valueShape == ValueShape::number) return jsonReply(200, {{"value", 42}});
  return jsonReply(200, {{"value", *it->second}});
}

Reply FakeVault::issue(const RecordedRequest& req) {
  const Body body = parsed(req);
  std::lock_guard lock(_mu);
  if (auto refused = passwordRefusal(body)) return *refused;
  if (auto stepup = stepupRefusal()) return *stepup;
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
  return jsonReply(200, list);  // a list of key records
}

Reply FakeVault::addKeyRoute(const RecordedRequest& req) {
  const Body body = parsed(req);
  std::lock_guard lock(_mu);
  if (!passwordOk(text(body, "password").value_or(""))) return detail(400, "wrong_password");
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
  if (!passwordOk(text(body, "password").value_or(""))) return detail(400, "wrong_password");
  for (auto it = _keys.begin(); it != _keys.end(); ++it) {
    if (it->id != id) continue;
    _keys.erase(it);
    return jsonReply(200, {{"ok", true}});
  }
  return detail(404, "not_found");
}

Reply FakeVault::begin() {
  std::lock_guard lock(_mu);
  const int n = _next++;
  Stepup stepup{"sq-" + std::to_string(n), "si-" + std::to_string(n)};
  _stepups.push_back(stepup);
  // A 21-module code: finder squares in three corners, a pattern of the id
  // elsewhere.
  constexpr int kSide = 21;
  std::string modules;
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      bool dark = false;
      bool finder = false;
      for (auto [r0, c0] : {std::pair{0, 0}, std::pair{0, kSide - 7}, std::pair{kSide - 7, 0}}) {
        const int y = r - r0, x = c - c0;
        if (y < 0 || y > 6 || x < 0 || x > 6) continue;
        finder = true;
        dark = std::max(std::abs(y - 3), std::abs(x - 3)) != 2;
      }
      if (!finder) dark = ((r * 31 + c * 17 + n * 7) % 5) < 2;
      modules += dark ? '1' : '0';
    }
  }
  Body matrix;
  switch (_qrShape) {
    case QrShape::badShape:
      matrix = "not a matrix";
      break;
    case QrShape::badSize:
      matrix = {{"size", kSide}, {"modules", modules.substr(1)}};
      break;
    default:
      matrix = Body::array();
      for (int r = 0; r < kSide; ++r) {
        Body row = Body::array();
        for (int c = 0; c < kSide; ++c) row.push_back(modules[size_t(r * kSide + c)] == '1' ? 1 : 0);
        matrix.push_back(row);
      }
  }
  Body answer = {{"qr_id", stepup.id},
                 {"initiator_token", stepup.initiator},
                 {"qr_url", "https://127.0.0.1/passkey/stepup?qr=" + stepup.id},
                 {"qr_matrix", matrix},
                 {"expires_in", 120}};
  if (_qrShape == QrShape::noId) answer.erase("qr_id");
  if (_qrShape == QrShape::idNumber) answer["qr_id"] = 7;
  return jsonReply(200, answer);
}

Reply FakeVault::poll(const RecordedRequest& req) {
  const Body body = parsed(req);
  const auto id = text(body, "qr_id");
  const auto initiator = text(body, "initiator_token");
  std::lock_guard lock(_mu);
  _polled.push_back(id.value_or(""));
  for (const auto& s : _stepups) {
    if (!id || s.id != *id) continue;
    if (initiator != s.initiator) break;
    return jsonReply(200, {{"status", s.state}});
  }
  return detail(404, "qr_not_found");
}

}  // namespace vtest
