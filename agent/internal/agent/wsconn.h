#pragma once

// The agent's WebSocket client: blocking calls over Boost.Beast, for code
// that runs on threads of its own. Each connection runs its socket on one
// I/O thread; writes (messages, pings, the close) go out one at a time from
// a queue, each within a time-out that drops the socket when it passes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/util/result.h"

namespace agent {

enum class WsErrc {
  kTimeout = 1,  // "i/o timeout"
  kRefused,      // the server answered the upgrade with another status
  kPeerClosed,   // the server closed the connection with a close frame
  kClosed,       // the connection is closed or dropped
  kCancelled,    // the caller's stop token fired
};
const std::error_category& WsCategory();
inline std::error_code make_error_code(WsErrc e) { return {static_cast<int>(e), WsCategory()}; }

struct DialOptions {
  std::string url;  // ws://host[:port]/path or wss://...
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{20000};       // connect, TLS and upgrade together
  std::chrono::milliseconds writeTimeout{60000};  // each write
  std::chrono::milliseconds closeWait{1000};      // the closing handshake before the drop
  uint64_t readLimit = 0;                         // largest incoming message; 0: no limit
  std::string extraCAPem;                         // trusted besides the system's authorities
};

class WsConn {
 public:
  virtual ~WsConn() = default;

  // Opens the connection. Never follows a redirect: a refused upgrade
  // fails with WsErrc::kRefused and its HTTP status in *status (else 0).
  // The request offers permessage-deflate without parameters.
  static util::Result<std::shared_ptr<WsConn>> Dial(const DialOptions& options, int* status);

  // The next message (text or binary), in order. Fails with kCancelled when
  // the token fires and kTimeout when the wait passes; messages that come
  // meanwhile wait for the next call. Reading runs ahead of the caller by up
  // to 1 MiB, so pongs are seen while a message is being handled.
  virtual util::Result<std::string> Read(
      std::stop_token stop, std::optional<std::chrono::milliseconds> wait = std::nullopt) = 0;
  // One text message; returns once it is written (never call it on the I/O
  // thread, which does the writing). `written`, when set, runs
  // on the I/O thread as soon as the write completes, before the caller
  // wakes; not at all when the write fails. `compress` false sends it
  // without permessage-deflate, for data that would not shrink.
  virtual util::Result<void> Write(std::string text, std::function<void()> written = nullptr,
                                   bool compress = true) = 0;
  // Called once, on the I/O thread, when a posted message has left (true)
  // or never will (false: the write failed or the connection went).
  using Settled = std::function<void(bool written)>;
  // One text message queued behind the others without waiting for it to be
  // written; a failure shows in the writes that follow. `settled`, when set,
  // runs exactly once. Called on the I/O thread (from `take` or `settled`)
  // the message is queued there and then, without a hand-over.
  virtual void Post(std::string text, Settled settled = nullptr, bool compress = true) = 0;
  // A protocol ping, then waits for the pong (seen only once Read has been
  // called); the whole within `wait`.
  virtual util::Result<void> Ping(std::chrono::milliseconds wait, std::stop_token stop) = 0;
  // The closing handshake with a code and reason, given closeWait to finish;
  // then the socket is dropped.
  virtual void Close(int code, std::string reason) = 0;
  // Closes the socket at once; pending calls fail.
  virtual void Drop() = 0;
  // The close code the server sent; 0 before any.
  virtual int PeerCloseCode() const = 0;
  // While a reader waits in Read with nothing queued, each message is first
  // offered to `take` on the I/O thread; one it returns true for is not
  // queued. It must not block, nor wait for this connection (Post is
  // fine). Nullptr
  // stops the offers; once this returns no call of the old one runs.
  virtual void SetTake(std::function<bool(std::string&)> take) = 0;
};

}  // namespace agent

template <>
struct std::is_error_code_enum<agent::WsErrc> : std::true_type {};
