#include "fake_auth.h"
#include "fake_reply.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

namespace vtest {

namespace {

using json = nlohmann::ordered_json;


std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

Reply detail(int status, const std::string& code) { return jsonReply(status, {{"detail", code}}); }

std::string cookieValue(const RecordedRequest& req, const std::string& name) {
  for (const std::string& part : split(req.header("cookie"), ';')) {
    std::string p = part;
    while (!p.empty() && p.front() == ' ') p.erase(0, 1);
    if (p.rfind(name + "=", 0) == 0) return p.substr(name.size() + 1);
  }
  return {};
}

}  // namespace

std::string sha256Hex(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::optional<std::string> base64UrlDecode(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

bool opensslVerifyEd25519(const std::string& publicKey, const std::string& message,
                          const std::string& signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

FakeAuth::FakeAuth(FakeServer& server, ProofLabels labels)
    : _server(server), _labels(std::move(labels)) {
  _server.route("POST", "/v1/auth/refresh", [this](const RecordedRequest& r) { return refresh(r); });
  _server.route("POST", "/v1/auth/login", [this](const RecordedRequest& r) { return login(r); });
  _server.route("POST", "/v1/auth/logout", [this](const RecordedRequest& r) { return logout(r); });
  _server.route("POST", "/v1/auth/login/totp",
                [this](const RecordedRequest& r) { return loginTotp(r); });
  _server.route("POST", "/v1/auth/login/passkey/qr-refresh",
                [this](const RecordedRequest& r) { return qrRefresh(r); });
  _server.route("POST", "/v1/auth/login/passkey/qr-poll",
                [this](const RecordedRequest& r) { return qrPoll(r); });
}

long long FakeAuth::serverNow() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + clockSkewSec;
}

Reply FakeAuth::withClock(Reply r) const {
  r.headers.emplace_back("X-Server-Time", std::to_string(serverNow()));
  return r;
}

std::string FakeAuth::newToken(const char* prefix) {
  return std::string(prefix) + std::to_string(++_counter) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000003);
}

void FakeAuth::addUser(const std::string& login, const std::string& password) {
  std::lock_guard lock(_mu);
  _passwords[login] = password;
}

FakeAuth::Tokens FakeAuth::mintSession(const std::string& user, const std::string& devicePubkey) {
  std::lock_guard lock(_mu);
  return mintLocked(user, devicePubkey);
}

FakeAuth::Tokens FakeAuth::mintLocked(const std::string& user, const std::string& devicePubkey) {
  Session s;
  s.user = user;
  s.devicePubkey = devicePubkey;
  s.access = newToken("acc-");
  s.refresh = newToken("ref-");
  s.cookie = cookieMode;
  _sessions[_nextSession++] = s;
  return {s.access, s.refresh};
}

void FakeAuth::expireAccessTokens() {
  std::lock_guard lock(_mu);
  for (auto& [id, s] : _sessions) s.access = newToken("acc-");
}

std::string FakeAuth::renewElsewhere(const std::string& refresh) {
  std::lock_guard lock(_mu);
  for (auto& [id, s] : _sessions) {
    if (refresh.empty() || s.refresh != refresh) continue;
    ++_refreshes;
    s.access = newToken("acc-");
    s.refresh = newToken("ref-");
    return s.refresh;
  }
  return {};
}

FakeAuth::Session* FakeAuth::sessionByAccess(const std::string& access) {
  for (auto& [id, s] : _sessions)
    if (!access.empty() && s.access == access) return &s;
  return nullptr;
}

std::string FakeAuth::lastProofError() const {
  std::lock_guard lock(_mu);
  return _lastProofError;
}

std::string FakeAuth::lastRefreshBody() const {
  std::lock_guard lock(_mu);
  return _lastRefreshBody;
}

std::string FakeAuth::checkProof(const RecordedRequest& req, const std::string& devicePubkey,
                                 const std::string& signedToken) const {
  const std::string proof = req.header("x-device-proof");
  const auto parts = split(proof, '.');
  // "v1" signs the request; "v1m" (media players, which cannot sign each
  // request) signs only the token.
  const bool media = parts.size() == 4 && parts[0] == "v1m";
  if (parts.size() != 4 || (parts[0] != "v1" && !media)) return "device_key_mismatch";
  if (devicePubkey.rfind("ed25519:", 0) != 0) return "device_key_mismatch";
  const auto key = base64UrlDecode(devicePubkey.substr(8));
  const auto sig = base64UrlDecode(parts[3]);
  if (!key || !sig) return "device_key_mismatch";
  const std::string text =
      media ? _labels.media + "\n" + parts[1] + "\n" + parts[2] + "\n" + sha256Hex(signedToken)
            : _labels.request + "\n" + req.method + "\n" + req.path + "\n" + parts[1] + "\n" + parts[2] + "\n" +
                  sha256Hex(signedToken);
  if (!opensslVerifyEd25519(*key, text, *sig)) return "device_key_mismatch";
  long long ts = 0;
  try {
    ts = std::stoll(parts[1]);
  } catch (...) {
    return "device_key_mismatch";
  }
  if (std::llabs(ts - serverNow()) > 300) return "device_clock_skew";
  return {};
}

void FakeAuth::protectedRoute(const std::string& method, const std::string& path,
                              UserHandler handler) {
  _server.route(method, path, [this, handler](const RecordedRequest& req) {
    std::string user, pubkey, access;
    {
      std::lock_guard lock(_mu);
      const std::string auth = req.header("authorization");
      access = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
      Session* s = sessionByAccess(access);
      if (!s) return withClock(detail(401, "unauthenticated"));
      user = s->user;
      pubkey = s->devicePubkey;
    }
    if (skewAnswersLeft > 0) {
      --skewAnswersLeft;
      return withClock(jsonReply(401, {{"detail", "device_clock_skew"}, {"server_time", serverNow()}}));
    }
    const std::string err = checkProof(req, pubkey, access);
    {
      std::lock_guard lock(_mu);
      _lastProofError = err;
    }
    if (err == "device_clock_skew")
      return withClock(jsonReply(401, {{"detail", err}, {"server_time", serverNow()}}));
    if (!err.empty()) return withClock(detail(401, err));
    return withClock(handler(req, user));
  });
}

Reply FakeAuth::refresh(const RecordedRequest& req) {
  ++_refreshes;
  if (int ms = refreshDelayMs; ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  {
    std::lock_guard lock(_mu);
    _lastRefreshBody = req.body;
  }
  if (int status = refreshStatusOverride; status != 0) return withClock(detail(status, "boom"));
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return withClock(detail(422, "bad body"));
  std::string token;
  bool viaCookie = false;
  if (body.contains("refresh_token") && body["refresh_token"].is_string()) {
    token = body["refresh_token"].get<std::string>();
  } else {
    token = cookieValue(req, "vrt");
    viaCookie = true;
  }
  std::lock_guard lock(_mu);
  Session* s = nullptr;
  for (auto& [id, sess] : _sessions)
    if (!token.empty() && sess.refresh == token) s = &sess;
  if (!s) return withClock(detail(401, "unauthenticated"));
  if (body.contains("device_pubkey") && body["device_pubkey"].is_string()) {
    const std::string pub = body["device_pubkey"].get<std::string>();
    if (s->devicePubkey.empty()) s->devicePubkey = pub;
    if (pub != s->devicePubkey) return withClock(detail(401, "device_key_mismatch"));
  }
  if (skewAnswersLeft > 0) {
    --skewAnswersLeft;
    return withClock(jsonReply(401, {{"detail", "device_clock_skew"}, {"server_time", serverNow()}}));
  }
  const std::string err = checkProof(req, s->devicePubkey, viaCookie ? "cookie" : token);
  _lastProofError = err;
  if (err == "device_clock_skew")
    return withClock(jsonReply(401, {{"detail", err}, {"server_time", serverNow()}}));
  if (!err.empty()) return withClock(detail(401, err));
  s->access = newToken("acc-");
  s->refresh = newToken("ref-");
  Reply r;
  if (viaCookie) {
    r = jsonReply(200, {{"access_token", s->access}, {"cookie", true}});
    r.headers.emplace_back("Set-Cookie", "vrt=" + s->refresh + "; HttpOnly; Path=/v1/auth");
  } else {
    r = jsonReply(200, {{"access_token", s->access}, {"refresh_token", s->refresh}});
  }
  return withClock(r);
}

Reply FakeAuth::tokenReply(const Tokens& tokens) {
  Reply r;
  if (cookieMode) {
    r = jsonReply(200, {{"access_token", tokens.access}, {"cookie", true}});
    r.headers.emplace_back("Set-Cookie", "vrt=" + tokens.refresh + "; HttpOnly; Path=/v1/auth");
  } else {
    r = jsonReply(200, {{"access_token", tokens.access}, {"refresh_token", tokens.refresh}});
  }
  return r;
}

void FakeAuth::setFactor(const std::string& login, Factor factor) {
  std::lock_guard lock(_mu);
  _factors[login] = factor;
  if (factor == Factor::totp && !_recovery.count(login))
    _recovery[login] = {"rc-" + login + "-1111", "rc-" + login + "-2222", "rc-" + login + "-3333"};
}

std::vector<std::string> FakeAuth::recoveryCodes(const std::string& login) const {
  std::lock_guard lock(_mu);
  auto it = _recovery.find(login);
  return it == _recovery.end() ? std::vector<std::string>{} : it->second;
}

void FakeAuth::setTotp(const std::string& login, std::string key, std::vector<std::string> recovery) {
  std::lock_guard lock(_mu);
  _factors[login] = Factor::totp;
  if (key.empty()) _totpKeys.erase(login);
  else _totpKeys[login] = std::move(key);
  _recovery[login] = std::move(recovery);
}

void FakeAuth::clearTotp(const std::string& login) {
  std::lock_guard lock(_mu);
  _factors.erase(login);
  _totpKeys.erase(login);
  _recovery.erase(login);
}

bool FakeAuth::totpOn(const std::string& login) const {
  std::lock_guard lock(_mu);
  auto it = _factors.find(login);
  return it != _factors.end() && it->second == Factor::totp;
}

bool FakeAuth::totpCodeOk(const std::string& login, const std::string& code) const {
  std::lock_guard lock(_mu);
  auto it = _totpKeys.find(login);
  return it == _totpKeys.end() ? code == kTotpCode : totpMatches(it->second, code);
}

bool FakeAuth::useRecoveryCode(const std::string& login, const std::string& code) {
  std::lock_guard lock(_mu);
  auto& codes = _recovery[login];
  auto hit = std::find(codes.begin(), codes.end(), code);
  if (hit == codes.end()) return false;
  codes.erase(hit);
  return true;
}

void FakeAuth::setHasPasskeys(const std::string& login, bool any) {
  std::lock_guard lock(_mu);
  _passkeyUsers[login] = any;
}

bool FakeAuth::passwordIs(const std::string& login, const std::string& password) const {
  std::lock_guard lock(_mu);
  auto it = _passwords.find(login);
  return it != _passwords.end() && it->second == password;
}

bool FakeAuth::hasUser(const std::string& login) const {
  std::lock_guard lock(_mu);
  return _passwords.count(login) > 0;
}

void FakeAuth::setPassword(const std::string& login, const std::string& password) {
  std::lock_guard lock(_mu);
  _passwords[login] = password;
}

std::string FakeAuth::hotp(const std::string& key, unsigned long long counter, int digitsWanted) {
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), int(key.size()), msg, sizeof msg, mac, &len);
  const int off = mac[len - 1] & 0x0f;
  const unsigned long bin = (static_cast<unsigned long>(mac[off] & 0x7f) << 24) |
                            (static_cast<unsigned long>(mac[off + 1]) << 16) |
                            (static_cast<unsigned long>(mac[off + 2]) << 8) | mac[off + 3];
  unsigned long mod = 1;
  for (int i = 0; i < digitsWanted; ++i) mod *= 10;
  std::string out = std::to_string(bin % mod);
  return std::string(size_t(digitsWanted) - std::min(out.size(), size_t(digitsWanted)), '0') + out;
}

bool FakeAuth::totpMatches(const std::string& key, const std::string& code) {
  if (key.empty() || code.size() != 6) return false;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const unsigned long long step = static_cast<unsigned long long>(now / 30);
  for (unsigned long long c : {step - 1, step, step + 1})
    if (hotp(key, c) == code) return true;
  return false;
}

std::string FakeAuth::lastLoginBody() const {
  std::lock_guard lock(_mu);
  return _lastLoginBody;
}

namespace {

long long steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A square of modules with the three finder squares of a QR symbol and a
// pattern from the code's id elsewhere; nobody scans it.
FakeAuth::Qr FakeAuth::newQr() {
  Qr qr;
  qr.id = newToken("qr-");
  qr.initiator = newToken("init-");
  qr.expiresAtMs = steadyMs() + qrLifetimeMs;
  const int n = qrSize;
  const std::string hash = sha256Hex(qr.id);
  auto finder = [n](int r, int c) -> int {
    for (auto [r0, c0] : {std::pair{0, 0}, std::pair{0, n - 7}, std::pair{n - 7, 0}}) {
      const int y = r - r0, x = c - c0;
      if (y < -1 || y > 7 || x < -1 || x > 7) continue;
      if (y < 0 || y > 6 || x < 0 || x > 6) return 0;
      const int ring = std::max(std::abs(y - 3), std::abs(x - 3));
      return ring == 2 ? 0 : 1;
    }
    return -1;
  };
  for (int r = 0; r < n; ++r) {
    std::string row;
    for (int c = 0; c < n; ++c) {
      int v = n >= 15 ? finder(r, c) : -1;
      if (v < 0) {
        const int bit = (r * n + c) % int(hash.size() * 4);
        const int nibble = std::stoi(std::string(1, hash[size_t(bit / 4)]), nullptr, 16);
        v = ((nibble >> (bit % 4)) ^ (r * 7 + c * 3)) & 1;
      }
      row += v ? '1' : '0';
    }
    qr.rows.push_back(row);
  }
  return qr;
}

namespace {

// The code as an answer gives it: its matrix as rows of numbers, or as an
// object with the modules as one text.
json qrJson(const std::string& id, const std::string& initiator, const std::vector<std::string>& rows,
            bool asObject, long long expiresIn) {
  json matrix;
  if (asObject) {
    std::string modules;
    for (const auto& row : rows) modules += row;
    matrix = {{"size", rows.size()}, {"modules", modules}};
  } else {
    matrix = json::array();
    for (const auto& row : rows) {
      json cells = json::array();
      for (char c : row) cells.push_back(c == '1' ? 1 : 0);
      matrix.push_back(cells);
    }
  }
  return {{"qr_id", id},
          {"initiator_token", initiator},
          {"qr_url", "https://127.0.0.1/passkey/approve?qr=" + id},
          {"qr_matrix", matrix},
          {"expires_in", expiresIn}};
}

}  // namespace

Reply FakeAuth::login(const RecordedRequest& req) {
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return withClock(detail(422, "bad body"));
  {
    std::lock_guard lock(_mu);
    _lastLoginBody = req.body;
  }
  std::string login = body.value("username", std::string());
  if (login.empty()) login = body.value("login", std::string());
  const std::string password = body.value("password", std::string());
  const std::string pubkey = body.value("device_pubkey", std::string());
  // A sign-in with a stored device key proves it over the user name.
  if (req.hasHeader("x-device-proof") && !pubkey.empty()) {
    if (skewAnswersLeft > 0) {
      --skewAnswersLeft;
      return withClock(jsonReply(401, {{"detail", "device_clock_skew"}, {"server_time", serverNow()}}));
    }
    const std::string err = checkProof(req, pubkey, lower(login));
    {
      std::lock_guard lock(_mu);
      _lastProofError = err;
    }
    if (err == "device_clock_skew")
      return withClock(jsonReply(401, {{"detail", err}, {"server_time", serverNow()}}));
    if (!err.empty()) return withClock(detail(401, err));
  }
  std::lock_guard lock(_mu);
  auto it = _passwords.find(login);
  if (it == _passwords.end()) it = _passwords.find(lower(login));
  if (it == _passwords.end() || it->second != password)
    return withClock(detail(401, "Неверное имя или пароль"));
  const std::string user = it->first;
  Factor factor = _factors.count(user) ? _factors[user] : Factor::none;
  if (_passkeyUsers.count(user) && _passkeyUsers[user]) factor = Factor::passkey;
  if (factor == Factor::none) return withClock(tokenReply(mintLocked(user, pubkey)));
  Ticket t;
  t.user = user;
  t.devicePubkey = pubkey;
  t.factor = factor;
  const std::string ticket = newToken("tk-");
  if (factor == Factor::totp) {
    _tickets[ticket] = t;
    return withClock(jsonReply(200, {{"second_factor", "totp"}, {"ticket", ticket}, {"expires_in", 300}}));
  }
  t.qr = newQr();
  _tickets[ticket] = t;
  return withClock(jsonReply(
      200, {{"second_factor", "passkey"},
            {"ticket", ticket},
            {"expires_in", 300},
            {"rp_id", "127.0.0.1"},
            {"qr", qrJson(t.qr.id, t.qr.initiator, t.qr.rows, false, qrLifetimeMs / 1000)}}));
}

FakeAuth::Ticket* FakeAuth::ticketOf(const std::string& text) {
  const json body = json::parse(text, nullptr, false);
  if (!body.is_object() || !body.contains("ticket") || !body["ticket"].is_string()) return nullptr;
  auto it = _tickets.find(body["ticket"].get<std::string>());
  if (it == _tickets.end() || !it->second.valid) return nullptr;
  return &it->second;
}

Reply FakeAuth::loginTotp(const RecordedRequest& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard lock(_mu);
  Ticket* t = ticketOf(req.body);
  if (!t || t->factor != Factor::totp) return withClock(detail(401, "invalid_ticket"));
  const std::string code = body.contains("code") && body["code"].is_string() ? body["code"].get<std::string>() : "";
  auto key = _totpKeys.find(t->user);
  bool ok = key == _totpKeys.end() ? code == kTotpCode : totpMatches(key->second, code);
  if (!ok && body.contains("recovery_code") && body["recovery_code"].is_string()) {
    auto& codes = _recovery[t->user];
    auto hit = std::find(codes.begin(), codes.end(), body["recovery_code"].get<std::string>());
    if (hit != codes.end()) {
      codes.erase(hit);
      ok = true;
    }
  }
  if (!ok) return withClock(detail(401, "totp_invalid"));
  t->valid = false;
  return withClock(tokenReply(mintLocked(t->user, t->devicePubkey)));
}

std::optional<Reply> FakeAuth::passkeyRefusalLocked(const RecordedRequest& req, Ticket*& t) {
  t = ticketOf(req.body);
  if (!t || t->factor != Factor::passkey) return withClock(detail(401, "invalid_ticket"));
  if (!t->devicePubkey.empty()) {
    const json body = json::parse(req.body);
    const std::string err = checkProof(req, t->devicePubkey, body["ticket"].get<std::string>());
    _lastProofError = err;
    if (!err.empty()) return withClock(detail(401, err));
  }
  return std::nullopt;
}

Reply FakeAuth::qrRefresh(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  Ticket* t = nullptr;
  if (auto refused = passkeyRefusalLocked(req, t)) return *refused;
  if (t->qr.state == "approved") return withClock(detail(409, "qr_already_approved"));
  t->qr = newQr();
  return withClock(jsonReply(200, qrJson(t->qr.id, t->qr.initiator, t->qr.rows, true,
                                         qrLifetimeMs / 1000)));
}

Reply FakeAuth::qrPoll(const RecordedRequest& req) {
  ++_polls;
  if (int ms = pollDelayMs; ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard lock(_mu);
  Ticket* t = nullptr;
  if (auto refused = passkeyRefusalLocked(req, t)) return *refused;
  const json body = json::parse(req.body);
  if (body.value("qr_id", std::string()) != t->qr.id) return withClock(detail(404, "qr_not_found"));
  if (body.value("initiator_token", std::string()) != t->qr.initiator)
    return withClock(detail(403, "forbidden"));
  const long long left = t->qr.expiresAtMs - steadyMs();
  if (t->qr.state == "approved") {
    t->valid = false;
    Reply r = tokenReply(mintLocked(t->user, t->devicePubkey));
    json answer = json::parse(r.body);
    answer["status"] = "approved";
    r.body = answer.dump();
    return withClock(r);
  }
  if (t->qr.state == "rejected") {
    t->valid = false;
    return withClock(jsonReply(200, {{"status", "rejected"}}));
  }
  if (t->qr.expired || left <= 0) return withClock(jsonReply(200, {{"status", "expired"}}));
  return withClock(jsonReply(200, {{"status", t->qr.state}, {"expires_in", left / 1000}}));
}

void FakeAuth::setQrState(const char* state) {
  std::lock_guard lock(_mu);
  // An approval may land just as the code expires.
  const bool late = std::string(state) == "approved";
  for (auto& [id, t] : _tickets)
    if (t.valid && t.factor == Factor::passkey && (late || !t.qr.expired)) t.qr.state = state;
}

void FakeAuth::scanPasskey() { setQrState("scanned"); }
void FakeAuth::approvePasskey() { setQrState("approved"); }
void FakeAuth::rejectPasskey() { setQrState("rejected"); }

void FakeAuth::expirePasskeyQr() {
  std::lock_guard lock(_mu);
  for (auto& [id, t] : _tickets)
    if (t.valid && t.factor == Factor::passkey) t.qr.expired = true;
}

void FakeAuth::expireTickets() {
  std::lock_guard lock(_mu);
  for (auto& [id, t] : _tickets) t.valid = false;
}

Reply FakeAuth::logout(const RecordedRequest& req) {
  ++_logouts;
  std::lock_guard lock(_mu);
  const std::string auth = req.header("authorization");
  const std::string access = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
  for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
    if (it->second.access == access) {
      _sessions.erase(it);
      break;
    }
  }
  Reply r;
  r.status = 204;
  return withClock(r);
}

}  // namespace vtest
