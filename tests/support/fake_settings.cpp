#include "fake_settings.h"

#include <qrencode.h>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>

#include <QDateTime>
#include <QTimeZone>

#include "fake_reply.h"

namespace vtest {

namespace {

using Body = FakeSettings::Body;

Reply detail(int status, const std::string& code) { return jsonReply(status, {{"detail", code}}); }

Body parsed(const RecordedRequest& req) {
  Body body = Body::parse(req.body, nullptr, false);
  return body.is_object() ? body : Body::object();
}

std::string text(const Body& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string randomBytes(int n) {
  std::string out(size_t(n), '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

std::string digits(int n) {
  std::string out;
  for (unsigned char c : randomBytes(n)) out += char('0' + c % 10);
  return out;
}

std::string isoAgo(long long seconds) {
  const auto t = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
  return buf;
}

}  // namespace

FakeSettings::FakeSettings(FakeAuth& auth, FakeChats& chats, std::string login)
    : _auth(auth), _chats(chats), _login(std::move(login)) {
  serve(auth, "POST /v1/auth/password", [this](const RecordedRequest& r) { return password(r); });
  serve(auth, "GET /v1/me/sessions", [this](const RecordedRequest& r) { return sessions(r); });
  serve(auth, kRevokeSession, [this](const RecordedRequest& r) { return sessions(r); });
  serve(auth, "POST /v1/me/sessions/revoke-others", [this](const RecordedRequest& r) { return sessions(r); });
  serve(auth, "GET /v1/me/security-events", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"events", _events}});
  });
  serve(auth, "DELETE /v1/devices/*", [this](const RecordedRequest& r) {
    const std::string id = pathSegment(r, 2);
    std::lock_guard lock(_mu);
    Body kept = Body::array();
    bool found = false;
    for (const Body& a : _agents) {
      if (a.value("id", "") == id) found = true;
      else kept.push_back(a);
    }
    if (!found) return detail(404, "not_found");
    _agents = kept;
    _chats.setDevices({{"devices", _agents}});
    return jsonReply(200, Body::object());
  });
  serve(auth, "POST /v1/devices/revoke-all", [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    Body kept = Body::array();
    for (const Body& a : _agents)
      if (a.value("shared", false)) kept.push_back(a);
    _agents = kept;
    _chats.setDevices({{"devices", _agents}});
    return jsonReply(200, Body::object());
  });
  for (const char* step : {"", "/setup", "/confirm", "/disable"}) {
    const std::string s = step;
    serve(auth, std::string(s.empty() ? "GET" : "POST") + " /v1/auth/totp" + s,
          [this, s](const RecordedRequest& r) { return totp(r, s); });
  }
  serve(auth, "GET /v1/me/passkeys", [this](const RecordedRequest& r) { return passkeys(r, "list"); });
  serve(auth, "PATCH /v1/me/passkeys/*", [this](const RecordedRequest& r) { return passkeys(r, "rename"); });
  serve(auth, "POST /v1/me/passkeys/*/delete", [this](const RecordedRequest& r) { return passkeys(r, "delete"); });
  for (const char* step : {"qr-register/begin", "qr-register/poll", "qr-register/confirm", "qr-stepup/begin",
                           "qr-stepup/poll"}) {
    const std::string s = step;
    serve(auth, "POST /v1/me/passkeys/" + s, [this, s](const RecordedRequest& r) { return passkeys(r, s); });
  }
  serve(auth, kGetPrefs, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    if (_prefs.is_null()) return detail(404, "not_found");
    return jsonReply(200, _prefs);
  });
  serve(auth, kPutPrefs, [this](const RecordedRequest& r) {
    const Body change = parsed(r);
    std::lock_guard lock(_mu);
    if (_prefs.is_null()) return detail(404, "not_found");
    for (auto it = change.begin(); it != change.end(); ++it) {
      if (it.key() == "quiet" && it->is_object()) {
        Body& quiet = _prefs["quiet"];
        if (!quiet.is_object()) quiet = Body::object();
        for (auto q = it->begin(); q != it->end(); ++q) quiet[q.key()] = *q;
      } else {
        _prefs[it.key()] = *it;
      }
    }
    return jsonReply(200, _prefs);
  });
  serve(auth, "POST /v1/notices/test", [this](const RecordedRequest&) {
    std::function<void()> send;
    {
      std::lock_guard lock(_mu);
      ++_tests;
      send = _sendTest;
    }
    if (send) send();
    return jsonReply(200, {{"ok", true}});
  });
}

void FakeSettings::onTestNotice(std::function<void()> send) {
  std::lock_guard lock(_mu);
  _sendTest = std::move(send);
}

void FakeSettings::setSessions(Body list) {
  std::lock_guard lock(_mu);
  _sessions = std::move(list);
}
void FakeSettings::setEvents(Body list) {
  std::lock_guard lock(_mu);
  _events = std::move(list);
}
void FakeSettings::setAgents(Body list) {
  std::lock_guard lock(_mu);
  _agents = std::move(list);
  _chats.setDevices({{"devices", _agents}});
}
void FakeSettings::setPrefs(Body prefs) {
  std::lock_guard lock(_mu);
  _prefs = std::move(prefs);
}
FakeSettings::Body FakeSettings::prefs() const {
  std::lock_guard lock(_mu);
  return _prefs;
}
void FakeSettings::enableFixedTotp() {
  std::lock_guard lock(_mu);
  _secret.clear();
  _auth.setTotp(_login, {}, {"rc-1111-2222", "rc-3333-4444"});
}
bool FakeSettings::totpEnabled() const { return _auth.totpOn(_login); }
std::string FakeSettings::totpSecret() const {
  std::lock_guard lock(_mu);
  return _pendingSecret.empty() ? _secret : _pendingSecret;
}
void FakeSettings::setPasskeys(Body keys) {
  std::lock_guard lock(_mu);
  _keys = std::move(keys);
  keysChangedLocked();
}
void FakeSettings::keysChangedLocked() {
  bool usable = false;
  for (const Body& k : _keys) usable = usable || (k.is_object() && k.value("usable", true));
  _auth.setHasPasskeys(_login, usable);
}
int FakeSettings::testNotices() const {
  std::lock_guard lock(_mu);
  return _tests;
}
void FakeSettings::zoneFromGeo(const std::string& zone) {
  const QTimeZone tz(QByteArray::fromStdString(zone));
  const int offset = tz.isValid() ? tz.standardTimeOffset(QDateTime::currentDateTimeUtc()) / 60 : 0;
  std::lock_guard lock(_mu);
  _prefs["timezone"] = {{"zone", zone}, {"offset_min", offset}, {"source", "geo"}};
}
std::string FakeSettings::phoneCode() const {
  std::lock_guard lock(_mu);
  for (auto it = _qrs.rbegin(); it != _qrs.rend(); ++it)
    if (it->kind == "register") return it->code;
  return {};
}

std::string FakeSettings::hotp(const std::string& key, unsigned long long counter, int digitsWanted) {
  return FakeAuth::hotp(key, counter, digitsWanted);
}

std::string FakeSettings::base32(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::pair<int, std::string> FakeSettings::qrModules(const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return {0, {}};
  std::string modules;
  modules.reserve(size_t(code->width * code->width));
  for (int i = 0; i < code->width * code->width; ++i) modules += (code->data[i] & 1) ? '1' : '0';
  const int side = code->width;
  QRcode_free(code);
  return {side, modules};
}

bool FakeSettings::codeOk(const std::string& code) const { return _auth.totpCodeOk(_login, code); }

bool FakeSettings::passwordOk(const std::string& password) const { return _auth.passwordIs(_login, password); }

Reply FakeSettings::password(const RecordedRequest& req) {
  const Body body = parsed(req);
  const std::string current = text(body, "current_password"), next = text(body, "new_password");
  std::lock_guard lock(_mu);
  if (!passwordOk(current)) return detail(400, "wrong_password");
  if (next.size() < 8) return detail(400, "password_policy");
  _auth.setPassword(_login, next);
  _events.insert(_events.begin(), Body{{"id", "e" + std::to_string(_next++)}, {"kind", "password_changed"},
                                      {"detail", "Пароль изменён"}, {"at", isoAgo(0)}});
  return jsonReply(200, Body::object());
}

Reply FakeSettings::sessions(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  if (req.method == "GET") return jsonReply(200, {{"sessions", _sessions}});
  Body kept = Body::array();
  if (req.method == "DELETE") {
    const std::string id = pathSegment(req, 3);
    bool found = false;
    for (const Body& s : _sessions) {
      if (s.value("id", "") == id && !s.value("current", false)) found = true;
      else kept.push_back(s);
    }
    if (!found) return detail(404, "not_found");
  } else {
    for (const Body& s : _sessions)
      if (s.value("current", false)) kept.push_back(s);
  }
  _sessions = kept;
  _events.insert(_events.begin(), Body{{"id", "e" + std::to_string(_next++)}, {"kind", "session_revoked"},
                                      {"detail", "Сессия завершена"}, {"at", isoAgo(0)}});
  return jsonReply(200, Body::object());
}

Reply FakeSettings::totp(const RecordedRequest& req, const std::string& step) {
  const Body body = parsed(req);
  std::lock_guard lock(_mu);
  const bool on = _auth.totpOn(_login);
  if (step.empty()) {
    return jsonReply(200, {{"enabled", on}, {"recovery_codes_left", int(_auth.recoveryCodes(_login).size())}});
  }
  if (step == "/setup") {
    if (on) return detail(409, "totp_enabled");
    if (!passwordOk(text(body, "password"))) return detail(400, "wrong_password");
    _pendingSecret = randomBytes(20);
    const std::string secret = base32(_pendingSecret);
    return jsonReply(200, {{"secret", secret},
                           {"otpauth_uri", "otpauth://totp/Velmora:anna?secret=" + secret + "&issuer=Velmora"}});
  }
  if (step == "/confirm") {
    if (_pendingSecret.empty()) return detail(409, "totp_off");
    if (!FakeAuth::totpMatches(_pendingSecret, text(body, "code"))) return detail(400, "totp_invalid");
    _secret = std::exchange(_pendingSecret, {});
    std::vector<std::string> recovery;
    for (int i = 0; i < 8; ++i) recovery.push_back(digits(4) + "-" + digits(4));
    _auth.setTotp(_login, _secret, recovery);
    _events.insert(_events.begin(), Body{{"id", "e" + std::to_string(_next++)}, {"kind", "totp_enabled"},
                                        {"detail", "Второй фактор включён"}, {"at", isoAgo(0)}});
    return jsonReply(200, {{"recovery_codes", recovery}});
  }
  // disable
  if (!on) return detail(409, "totp_off");
  if (!passwordOk(text(body, "password"))) return detail(400, "wrong_password");
  if (body.contains("recovery_code")) {
    if (!_auth.useRecoveryCode(_login, text(body, "recovery_code"))) return detail(400, "totp_invalid");
  } else if (!codeOk(text(body, "code"))) {
    return detail(400, text(body, "code").empty() ? "totp_required" : "totp_invalid");
  }
  _secret.clear();
  _auth.clearTotp(_login);
  return jsonReply(200, Body::object());
}

Reply FakeSettings::qrAnswer(const Qr& qr) {
  const std::string url = "https://127.0.0.1/passkey/" + qr.kind + "?qr=" + qr.id;
  auto [side, modules] = qrModules(url);
  if (shortMatrix) modules.pop_back();
  return jsonReply(200, {{"qr_id", qr.id},
                         {"initiator_token", qr.initiator},
                         {"qr_url", url},
                         {"qr_matrix", {{"size", side}, {"modules", modules}}},
                         {"expires_in", 300}});
}

Reply FakeSettings::passkeys(const RecordedRequest& req, const std::string& step) {
  const Body body = parsed(req);
  std::lock_guard lock(_mu);
  auto find = [&](const std::string& id) -> Qr* {
    for (Qr& q : _qrs)
      if (q.id == id && q.initiator == text(body, "initiator_token")) return &q;
    return nullptr;
  };
  if (step == "list") return jsonReply(200, {{"keys", _keys}, {"enabled", !_keys.empty()}, {"stepup", _steppedUp}});
  if (step == "rename" || step == "delete") {
    const std::string id = pathSegment(req, 3);
    for (size_t i = 0; i < _keys.size(); ++i) {
      if (_keys[i].value("id", "") != id) continue;
      if (step == "rename") {
        _keys[i]["label"] = text(body, "label");
        return jsonReply(200, Body::object());
      }
      const bool usable = _keys[i].value("usable", true);
      if (!usable && !passwordOk(text(body, "password")))
        return detail(400, text(body, "password").empty() ? "password_required" : "wrong_password");
      if (usable && !_steppedUp && _keys.size() > 1) return detail(403, "passkey_stepup_required");
      _keys.erase(_keys.begin() + long(i));
      keysChangedLocked();
      return jsonReply(200, Body::object());
    }
    return detail(404, "not_found");
  }
  if (step == "qr-register/begin") {
    if (_keys.empty()) {
      if (text(body, "password").empty()) return detail(400, "password_required");
      if (!passwordOk(text(body, "password"))) return detail(400, "wrong_password");
      if (_auth.totpOn(_login)) {
        if (text(body, "totp_code").empty()) return detail(400, "totp_required");
        if (!codeOk(text(body, "totp_code"))) return detail(400, "totp_invalid");
      }
    } else if (!_steppedUp) {
      return detail(403, "passkey_stepup_required");
    }
    Qr qr{"qr" + std::to_string(_next++), "init-" + digits(8), "register"};
    qr.label = text(body, "label");
    _qrs.push_back(qr);
    return qrAnswer(qr);
  }
  if (step == "qr-stepup/begin") {
    Qr qr{"su" + std::to_string(_next++), "init-" + digits(8), "stepup"};
    _qrs.push_back(qr);
    return qrAnswer(qr);
  }
  Qr* qr = find(text(body, "qr_id"));
  if (!qr) return detail(404, "qr_not_found");
  if (step == "qr-register/poll" || step == "qr-stepup/poll") {
    Body answer{{"status", qr->status}};
    if (qr->status == "code_required") {
      answer["attempts_left"] = qr->attempts;
      answer["phone_ip"] = "192.168.1.23";
    }
    return jsonReply(200, answer);
  }
  // qr-register/confirm
  if (qr->status != "code_required") return jsonReply(200, {{"status", qr->status}});
  if (text(body, "code") == qr->code) {
    qr->status = "approved";
    const std::string id = "pk" + std::to_string(_next++);
    _keys.push_back({{"id", id}, {"label", qr->label}, {"created_at", isoAgo(0)}, {"usable", true}, {"backed_up", true}});
    keysChangedLocked();
    return jsonReply(200, {{"status", "approved"}});
  }
  if (--qr->attempts <= 0) {
    qr->status = "rejected";
    return jsonReply(200, {{"status", "rejected"}, {"reason", "code_attempts"}});
  }
  return jsonReply(200, {{"status", "code_invalid"}, {"attempts_left", qr->attempts}});
}

bool FakeSettings::phoneLine(const std::string& line, std::function<void(const std::string&)> say) {
  if (line.rfind("/phone", 0) != 0) return false;
  const std::string what = line.size() > 7 ? line.substr(7) : std::string();
  std::lock_guard lock(_mu);
  Qr* newest = nullptr;
  for (Qr& q : _qrs)
    if (q.status == "pending" || q.status == "code_required") newest = &q;
  if (!newest) {
    // A sign-in's code, when one waits.
    if (what == "scan" || what == "approve") {
      _auth.scanPasskey();
      _auth.approvePasskey();
      say("phone: sign-in approved, if one waited");
    } else if (what == "reject") {
      _auth.rejectPasskey();
      say("phone: sign-in rejected, if one waited");
    } else {
      say("phone: no code waits");
    }
    return true;
  }
  if (what == "scan" && newest->kind == "register") {
    newest->status = "code_required";
    newest->code = digits(6);
    say("phone: code " + newest->code);
  } else if (what == "scan" || what == "approve") {
    if (newest->kind == "stepup") {
      newest->status = "approved";
      _steppedUp = true;
      say("phone: step-up approved");
    } else {
      say("phone: a new key is confirmed by its code; /phone scan shows it");
    }
  } else if (what == "reject") {
    newest->status = "rejected";
    say("phone: rejected");
  } else if (what == "expire") {
    newest->status = "expired";
    say("phone: expired");
  } else {
    say("phone: scan, approve, reject or expire");
  }
  return true;
}

void FakeSettings::seedDemo() {
  setSessions(Body::array({
      {{"id", "s-this"}, {"current", true}, {"online", true}, {"hardware_bound", true}, {"device", "Этот компьютер"},
       {"platform", "linux"}, {"app_version", "1.1.2176"}, {"last_ip", "127.0.0.1"}, {"created_at", isoAgo(86400 * 3)}},
      {{"id", "s-phone"}, {"device_model", "Pixel 8"}, {"platform", "android"}, {"os_version", "15"},
       {"app_version", "v1.0.9"}, {"last_ip", "192.168.1.23"}, {"last_seen_at", isoAgo(5400)},
       {"created_at", isoAgo(86400 * 20)}},
      {{"id", "s-web"}, {"app", "Браузер"}, {"platform", "web"}, {"last_ip", "203.0.113.7"},
       {"last_seen_at", isoAgo(86400 * 2)}, {"created_at", isoAgo(86400 * 40)}},
  }));
  setAgents(Body::array({
      {{"id", "a-studio"}, {"name", "studio"}, {"kind", "executor"}, {"online", true}, {"platform", "linux"},
       {"os_user", "anna"}, {"last_ip", "10.0.0.5"}, {"grants", {"files", "shell"}}, {"connected_at", isoAgo(3600)},
       {"key_bound", true}},
      {{"id", "a-laptop"}, {"name", "Ноутбук"}, {"kind", "executor"}, {"online", false}, {"info", {{"os", "darwin"}}},
       {"last_seen_at", isoAgo(86400 * 4)}, {"grants", {"files", "shell", "browser", "screen"}}},
      {{"id", "a-bridge"}, {"name", "Мост Velmora"}, {"kind", "app"}, {"online", true}, {"platform", "windows"},
       {"connected_at", isoAgo(600)}},
      {{"id", "a-build"}, {"name", "build-01"}, {"kind", "executor"}, {"online", false}, {"platform", "linux"},
       {"last_seen_at", isoAgo(86400 * 30)}},
      {{"id", "a-shared"}, {"name", "Общая машина"}, {"kind", "executor"}, {"online", true}, {"shared", true}},
  }));
  Body events = Body::array();
  const char* kinds[] = {"login", "login", "login_failed", "login", "password_changed", "login", "totp_enabled",
                         "login", "login", "session_revoked", "login", "token_reuse"};
  const char* details[] = {"Вход в аккаунт", "Вход в аккаунт", "Неудачная попытка входа", "Вход в аккаунт",
                           "Пароль изменён", "Вход в аккаунт", "Второй фактор включён", "Вход в аккаунт",
                           "Вход в аккаунт", "Сессия завершена", "Вход в аккаунт", "Повторное использование токена"};
  for (int i = 0; i < 12; ++i) {
    Body e{{"id", "e" + std::to_string(i + 1)}, {"kind", kinds[i]}, {"detail", details[i]},
           {"address", "192.168.1." + std::to_string(10 + i)}, {"at", isoAgo(3600LL * (i * 7 + 1))}};
    if (i == 2) e["count"] = 3;
    if (i == 11) e["alert"] = true;
    events.push_back(e);
  }
  setEvents(events);
  enableFixedTotp();
  setPrefs({{"done", true}, {"card", true}, {"reminder", true}, {"failed", true}, {"assistant", false},
            {"quiet", {{"on", false}, {"from", "23:00"}, {"to", "08:00"}}},
            {"timezone", {{"zone", "Europe/Moscow"}, {"offset_min", 180}, {"source", "device"}}}});
}

}  // namespace vtest
