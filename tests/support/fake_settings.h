#pragma once

// The account security and notice settings of the fake server:
//   GET  /v1/me/sessions            {"sessions": [...]}   DELETE /v1/me/sessions/<id>
//   POST /v1/me/sessions/revoke-others
//   GET  /v1/devices (through FakeChats)   DELETE /v1/devices/<id>   POST /v1/devices/revoke-all
//   GET  /v1/me/security-events     {"events": [...]}
//   POST /v1/auth/password {"current_password", "new_password"} (8 characters at least)
//   GET  /v1/auth/totp  {"enabled", "recovery_codes_left"}; POST .../setup {"password"}
//        -> {"secret", "otpauth_uri"} (a fresh RFC 6238 key); .../confirm {"code"}
//        -> {"recovery_codes"}; .../disable {"password", "code" | "recovery_code"}
//   GET  /v1/me/passkeys {"keys", "enabled", "stepup"}; PATCH /v1/me/passkeys/<id> {"label"};
//   POST /v1/me/passkeys/<id>/delete; POST .../qr-register/begin|poll|confirm;
//   POST .../qr-stepup/begin|poll (codes drawn with libqrencode)
//   GET|PUT /v1/notices/prefs (partial PUTs merged), POST /v1/notices/test
//   (counted; onTestNotice sends the notice itself)
//   (the zone found by FakeClockGeo comes in through zoneFromGeo)
// The password, the TOTP key, its recovery codes and whether usable passkeys
// exist are the account's in FakeAuth, so a sign-in meets what was set here.
// The phone is played by phoneLine ("/phone scan|approve|reject|expire").
// Every route takes the knobs of RouteGates by its "METHOD /path". Thread-safe.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeSettings : public RouteGates {
 public:
  using Body = nlohmann::ordered_json;
  static constexpr const char* kRevokeSession = "DELETE /v1/me/sessions/*";
  static constexpr const char* kPutPrefs = "PUT /v1/notices/prefs";
  static constexpr const char* kGetPrefs = "GET /v1/notices/prefs";

  FakeSettings(FakeAuth& auth, FakeChats& chats, std::string login = "anna");

  void setSessions(Body list);
  void setEvents(Body list);
  void setAgents(Body list);  // into FakeChats' /v1/devices
  void setPrefs(Body prefs);  // null: 404
  Body prefs() const;
  // TOTP on with a code that always works (kFixedCode), as the demo starts.
  void enableFixedTotp();
  static constexpr const char* kFixedCode = "123456";
  bool totpEnabled() const;
  // The current secret (raw bytes) of a set-up or enabled key; empty when none.
  std::string totpSecret() const;
  void setPasskeys(Body keys);
  // How new codes are drawn: libqrencode, or a short matrix (for the client's check).
  bool shortMatrix = false;

  // The phone: scan the newest registration code (prints its six digits), approve,
  // reject or expire the newest code. True when the line was one of these.
  bool phoneLine(const std::string& line, std::function<void(const std::string&)> say);
  std::string phoneCode() const;

  // RFC 6238 / 4226 with HMAC-SHA1.
  static std::string hotp(const std::string& key, unsigned long long counter, int digits = 6);
  static std::string base32(const std::string& bytes);
  // The QR module matrix of a text ("1" dark), row after row, and its side.
  static std::pair<int, std::string> qrModules(const std::string& text);

  int testNotices() const;
  // Called (outside the lock) by each POST /v1/notices/test: the owner sends the notice.
  void onTestNotice(std::function<void()> send);
  // The account's zone as the clock's location gave it.
  void zoneFromGeo(const std::string& zone);

  // The demo: three sessions, five agents (one shared, hidden by the client), twelve events.
  void seedDemo();

 private:
  struct Qr {
    std::string id, initiator, kind;  // kind: "register" | "stepup"
    std::string status = "pending";
    std::string label{}, code{};
    int attempts = 3;
  };
  Reply sessions(const RecordedRequest& req);
  Reply totp(const RecordedRequest& req, const std::string& step);
  Reply passkeys(const RecordedRequest& req, const std::string& step);
  Reply qrAnswer(const Qr& qr);
  Reply password(const RecordedRequest& req);
  bool codeOk(const std::string& code) const;
  bool passwordOk(const std::string& password) const;
  void keysChangedLocked();

  FakeAuth& _auth;
  FakeChats& _chats;
  std::string _login;
  mutable std::mutex _mu;
  Body _sessions = Body::array(), _events = Body::array(), _agents = Body::array(), _keys = Body::array();
  Body _prefs;
  std::string _secret, _pendingSecret;
  bool _steppedUp = false;
  std::vector<Qr> _qrs;
  int _next = 1;
  int _tests = 0;
  std::function<void()> _sendTest;
};

}  // namespace vtest
