#pragma once

// The sign-in side of the fake server: accounts, access and refresh tokens,
// device keys and the server clock. Every signed request is checked with
// OpenSSL's Ed25519, so a wrong proof fails the request as the real server
// would. Thread-safe: handlers run on the server's threads.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"

namespace vtest {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(const std::string& bytes);

struct ProofLabels {
  std::string request;  // first line of a request proof's signed text
  std::string media;    // first line of a media proof's signed text
};

class FakeAuth {
 public:
  FakeAuth(FakeServer& server, ProofLabels labels);
  FakeServer& server() const { return _server; }

  void addUser(const std::string& login, const std::string& password);

  struct Tokens {
    std::string access;
    std::string refresh;
  };
  // A signed-in session of the user bound to the device key ("ed25519:" and
  // base64url), as if a sign-in had happened.
  Tokens mintSession(const std::string& user, const std::string& devicePubkey);
  // Access tokens stop working (the next call meets 401 and renews).
  void expireAccessTokens();
  // Another client renewed with this refresh token: it is rotated as a
  // refresh would, and the new one given; empty when no session holds it.
  std::string renewElsewhere(const std::string& refresh);

  // The second step a user's sign-in asks for.
  enum class Factor { none, totp, passkey };
  void setFactor(const std::string& login, Factor factor);
  // The one code the authenticator of every TOTP user shows.
  static constexpr const char* kTotpCode = "123456";
  // A TOTP user's recovery codes; each one works once.
  std::vector<std::string> recoveryCodes(const std::string& login) const;

  // The account's own factors, as its security settings leave them. A TOTP
  // key (raw bytes) replaces kTotpCode and the recovery codes with its own;
  // an empty key keeps kTotpCode. A user with passkeys signs in with one.
  void setTotp(const std::string& login, std::string key, std::vector<std::string> recovery);
  void clearTotp(const std::string& login);
  bool totpOn(const std::string& login) const;
  // Whether the code is the user's current one (the key's, one step either side).
  bool totpCodeOk(const std::string& login, const std::string& code) const;
  // Uses up one recovery code; false when it is not one of the user's.
  bool useRecoveryCode(const std::string& login, const std::string& code);
  void setHasPasskeys(const std::string& login, bool any);
  bool passwordIs(const std::string& login, const std::string& password) const;
  bool hasUser(const std::string& login) const;
  void setPassword(const std::string& login, const std::string& password);
  // RFC 4226 with HMAC-SHA1; RFC 6238 counts 30-second steps.
  static std::string hotp(const std::string& key, unsigned long long counter, int digits = 6);
  static bool totpMatches(const std::string& key, const std::string& code);

  // The phone's side of the passkey QR codes of pending sign-ins: the
  // current code of every pending passkey sign-in is scanned, approved or
  // rejected, or it expires.
  void scanPasskey();
  void approvePasskey();
  void rejectPasskey();
  void expirePasskeyQr();
  // Every ticket of a pending sign-in stops working ("invalid_ticket").
  void expireTickets();
  std::atomic<int> qrSize{21};               // modules per side of new codes
  std::atomic<long long> qrLifetimeMs{120000};
  std::atomic<int> pollDelayMs{0};
  int passkeyPolls() const { return _polls.load(); }
  // The last body of POST /v1/auth/login, as JSON text.
  std::string lastLoginBody() const;

  // A route that answers only with a valid token and device proof.
  using UserHandler = std::function<Reply(const RecordedRequest&, const std::string& user)>;
  void protectedRoute(const std::string& method, const std::string& path, UserHandler handler);

  // Knobs.
  std::atomic<long long> clockSkewSec{0};  // server clock minus the real one
  std::atomic<int> skewAnswersLeft{0};     // next signed requests answered device_clock_skew
  std::atomic<bool> cookieMode{false};     // refresh token kept in a cookie
  std::atomic<int> refreshStatusOverride{0};  // answer refresh with this status
  std::atomic<int> refreshDelayMs{0};

  int refreshCount() const { return _refreshes.load(); }
  int logoutCount() const { return _logouts.load(); }
  // Outcome of the last proof check: empty when it passed, else the detail.
  std::string lastProofError() const;
  // The last body of POST /v1/auth/refresh, as JSON text.
  std::string lastRefreshBody() const;

  long long serverNow() const;
  // Checks "X-Device-Proof" of a request against a public key and token;
  // empty when valid, else the detail code.
  std::string checkProof(const RecordedRequest& req, const std::string& devicePubkey,
                         const std::string& signedToken) const;

 private:
  struct Session {
    std::string user;
    std::string devicePubkey;
    std::string refresh;
    std::string access;
    bool cookie = false;
  };
  Reply withClock(Reply r) const;
  struct Qr {
    std::string id;
    std::string initiator;
    std::vector<std::string> rows;  // of '0' and '1'
    std::string state = "pending";  // scanned, approved, rejected
    bool expired = false;
    long long expiresAtMs = 0;      // steady clock
  };
  struct Ticket {
    std::string user;
    std::string devicePubkey;
    Factor factor = Factor::none;
    bool valid = true;
    Qr qr;
  };
  Reply refresh(const RecordedRequest& req);
  Reply login(const RecordedRequest& req);
  Reply loginTotp(const RecordedRequest& req);
  Reply qrRefresh(const RecordedRequest& req);
  Reply qrPoll(const RecordedRequest& req);
  Reply logout(const RecordedRequest& req);
  std::string newToken(const char* prefix);
  Session* sessionByAccess(const std::string& access);
  Tokens mintLocked(const std::string& user, const std::string& devicePubkey);
  Reply tokenReply(const Tokens& tokens);
  Qr newQr();
  // The valid ticket of a request body, or nullptr.
  Ticket* ticketOf(const std::string& body);
  void setQrState(const char* state);
  // With _mu held: sets `t` to the passkey ticket of the body and checks its
  // device proof; the refusal to send when either fails.
  std::optional<Reply> passkeyRefusalLocked(const RecordedRequest& req, Ticket*& t);

  FakeServer& _server;
  ProofLabels _labels;
  mutable std::mutex _mu;
  std::map<std::string, std::string> _passwords;
  std::map<int, Session> _sessions;
  int _nextSession = 1;
  long long _counter = 0;
  std::atomic<int> _refreshes{0};
  std::atomic<int> _logouts{0};
  std::atomic<int> _polls{0};
  std::string _lastProofError;
  std::string _lastRefreshBody;
  std::string _lastLoginBody;
  std::map<std::string, Factor> _factors;
  std::map<std::string, std::vector<std::string>> _recovery;
  std::map<std::string, std::string> _totpKeys;
  std::map<std::string, bool> _passkeyUsers;
  std::map<std::string, Ticket> _tickets;
};

// Ed25519 verification by OpenSSL; the key and signature are raw bytes.
bool opensslVerifyEd25519(const std::string& publicKey, const std::string& message,
                          const std::string& signature);
std::optional<std::string> base64UrlDecode(const std::string& text);

}  // namespace vtest
