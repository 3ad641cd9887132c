#pragma once

// A fake device-link server for the agent's tests: a WebSocket server on
// 127.0.0.1 with a random port (plain or TLS) that checks the signed
// opening headers with its own Ed25519 code, answers the hello as each
// connection's plan says, sends requests and closes, and records what it
// received. Everything runs on one I/O thread; the calls below may come from
// any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace testutil {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// What the server does with one opening request and its hello.
struct Plan {
  enum class Reply { kWelcome, kClockSkew, kRevoke, kText, kNothing };
  int status = 0;  // answer the upgrade with this HTTP status instead (401, 403, 302)
  Reply reply = Reply::kWelcome;
  bool keyBound = true;                    // welcome: "key_bound"
  std::optional<std::string> serverKey{};  // welcome: "server_pubkey"; default the server's key
  std::optional<Json> protocol = Json(2);  // welcome: "protocol"; none: left out
  std::optional<Json> device{};  // welcome: "device"; default the device of the token or key
  std::string text{};            // kText: the first message, as it is
  std::string reason{};          // kRevoke: the order's reason
  bool badSignature = false;    // kRevoke: signed over another reason
  bool deflate = true;          // accept permessage-deflate when offered
  size_t plainFrom = SIZE_MAX;  // messages of at least this many bytes go out uncompressed
  bool reading = true;          // false: read nothing after the hello until Resume
};

// One opening request as received.
struct Upgrade {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string mode;                            // "enroll" or "connect" once checked
  std::string failure;                         // why the check failed; empty when it passed
  int64_t timestamp = 0;
  std::chrono::steady_clock::time_point at;
};

// One accepted connection whose hello was read and answered.
class ServerConn {
 public:
  virtual ~ServerConn() = default;

  const Json& Hello() const { return hello_; }
  const Upgrade& Opening() const { return opening_; }
  std::chrono::steady_clock::time_point OpenedAt() const { return opened_; }

  virtual void Send(const Json& msg) = 0;
  virtual void SendText(std::string text) = 0;
  // Bytes on the socket outside any frame.
  virtual void SendRaw(std::string bytes) = 0;
  virtual void Close(int code, std::string reason = "") = 0;
  // Reads nothing more, so pings go unanswered.
  virtual void Silence() = 0;
  // Reads again after Silence or a plan that reads nothing.
  virtual void Resume() = 0;
  // Bytes that arrived on the socket and wait to be read.
  virtual size_t Unread() = 0;
  // From now on every message goes to `hook`, on the server's thread, and is
  // not recorded.
  void OnMessage(std::function<void(const std::string&)> hook);

  // Every message read after the hello, as it came.
  std::vector<std::string> Messages();
  // The "chunk" members of the streamed messages of `id` (a request or a
  // terminal), in order.
  std::vector<Json> Chunks(const std::string& id);
  // The first message that decodes to an object `pred` accepts.
  std::optional<Json> Wait(const std::function<bool(const Json&)>& pred,
                           std::chrono::milliseconds wait = 10s);
  // The messages answering request `id` ("id" equal, with "ok").
  std::optional<Json> Answer(const std::string& id, std::chrono::milliseconds wait = 10s);
  // Waits until the connection has ended.
  bool WaitEnd(std::chrono::milliseconds wait = 10s);
  bool Ended();
  std::chrono::steady_clock::time_point EndedAt();
  // The close frame the agent sent or echoed: code (0 none) and reason.
  std::pair<int, std::string> CloseFrame();

 protected:
  struct Shared;
  explicit ServerConn(std::shared_ptr<Shared> shared);
  void Record(std::string message);
  void End(int code, std::string reason);

  std::shared_ptr<Shared> shared_;
  Json hello_;
  Upgrade opening_;
  std::chrono::steady_clock::time_point opened_;
};

class LinkServer {
 public:
  struct Options {
    bool tls = false;
    int64_t window = 60;  // seconds a timestamp may be off before a clock_skew reply
    // Non-zero: a refused opening is accepted, then closed at once with this
    // code and the connection dropped, without waiting for the agent's answer.
    int refuseByClose = 0;
  };
  LinkServer();
  explicit LinkServer(Options options);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // "ws://127.0.0.1:PORT", or "wss://..." with TLS.
  std::string Address() const;
  const std::string& CAPem() const;
  // "ed25519:" and the server's public key in URL-safe Base64 without padding.
  std::string ServerKey() const;
  // "ed25519:" and the server's signature of the bytes.
  std::string Sign(std::string_view text) const;
  // The text a revoke order is signed over.
  static std::string WipeText(std::string_view device, int64_t ts, std::string_view reason);
  // The text server grants are signed over.
  static std::string GrantsText(std::string_view device, int64_t ts,
                                std::vector<std::string> names);
  // A "grants" message for the device, signed over the names as given.
  Json GrantsMessage(std::string_view device, const std::vector<std::string>& names, int64_t ts,
                     bool ask = false) const;
  // A "wizard" message.
  static Json WizardMessage(std::string_view action, const std::vector<std::string>& names);

  // An enrolment token and the device id it enrols.
  void AllowToken(const std::string& token, const std::string& device);
  // A bound device and its key ("ed25519:...").
  void AllowDevice(const std::string& device, const std::string& pubkey);
  // The key a device was bound with; "" when none.
  std::string DeviceKey(const std::string& device);
  // The server's clock runs this many seconds ahead of the machine's.
  void SetClock(int64_t offset);
  int64_t Now() const;
  // A file that plain GETs of `target` get, with Range, 206 and 416 (a
  // release beside the link, on the same host and port).
  void ServeFile(const std::string& target, std::string bytes);
  // The Range header of each such request ("" when none), in order.
  std::vector<std::string> FileRanges();
  // One plan per opening request, in order; the last one repeats.
  void SetPlans(std::vector<Plan> plans);

  std::vector<Upgrade> Upgrades();
  bool WaitUpgrades(size_t n, std::chrono::milliseconds wait = 10s);
  // The n-th connection (from 0) whose hello was answered.
  std::shared_ptr<ServerConn> Conn(size_t n, std::chrono::milliseconds wait = 10s);
  size_t Conns();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testutil
