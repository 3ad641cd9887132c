// One connection: the signed opening, the hello and its first answer, the
// key binding, the keep-alive and the reading loop.

#include <chrono>
#include <cmath>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/protocol.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/util/format.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace agent {

namespace {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The error's text without the client library's prefix, at most 300 characters.
std::string brief(const util::Error& err) {
  std::string_view text = err.message();
  constexpr std::string_view kPrefix = "failed to WebSocket dial: ";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return Cut(text, 300);
}

util::Error SessionError(SessionErrc e) {
  return util::Error(SessionCategory().message(static_cast<int>(e)), e);
}

}  // namespace

bool Agent::connectOnceCred(std::stop_token stop, config::Credentials c) {
  // Every way out waits for the status.json writes of this attempt.
  struct WaitWrites {
    WaitGroup& bg;
    ~WaitWrites() { bg.Wait(); }
  } wait_writes{bg};
  {
    std::lock_guard lock(mu);
    connectedAt = {};
  }
  auto headers = SignedHeaders(c, config::HardwareIDHashFor(configDir()),
                               UnixNow() + clockOffset.load(), version::kVersion);
  if (!headers) {
    logx::Error("cannot sign auth headers: %v", headers.error());
    noteLinkError(util::Format("cannot sign: %v", headers.error()));
    return true;
  }
  DialOptions o;
  o.url = Cfg.URL;
  o.headers = std::move(*headers);
  o.timeout = settings.dialTimeout;
  o.writeTimeout = settings.writeTimeout;
  o.closeWait = settings.closeWait;
  o.readLimit = kReadLimit;
  o.extraCAPem = settings.extraCAPem;
  int status = 0;
  auto ws = WsConn::Dial(o, &status);
  if (!ws) {
    if (status == 401 || status == 403) {
      logx::Error("the server refused the token (HTTP %d): revoked? replaced by another agent?",
                  status);
      noteLinkError(util::Format("the server refused the token (HTTP %d)", status));
      return true;
    }
    if (status >= 300 && status <= 399) {
      logx::Warn("disconnected: the server answered with a redirect (HTTP %d), not followed",
                 status);
      noteLinkError(util::Format("the server answered with a redirect (HTTP %d)", status));
      return false;
    }
    logx::Warn("disconnected: %s", brief(ws.error()));
    noteLinkError(brief(ws.error()));
    return false;
  }
  const std::shared_ptr<WsConn>& conn = *ws;
  const util::Error end = session(stop, conn, c);
  if (end.Is(SessionErrc::kRevoked)) {
    conn->Close(1000, "revoked");
    return true;
  }
  if (end.Is(SessionErrc::kClockSkew)) {
    logx::Info("connecting again: adjusting clock skew (%+ds)", clockOffset.load());
    again = true;
    conn->Close(1000, "clock skew");
    return false;
  }
  if (stop.stop_requested()) {
    conn->Close(1001, "agent stopping");
    return false;
  }
  if (end.Is(SessionErrc::kFoldersChanged)) {
    logx::Info("connecting again: the folders changed");
    again = true;
    conn->Close(1000, "folders changed");
    return false;
  }
  const int code = end.Is(WsErrc::kPeerClosed) ? conn->PeerCloseCode() : 0;
  if (code == 4401 || code == 4403) {
    logx::Error("the server refused the token (close code %d): revoked? replaced by another agent?",
                code);
    noteLinkError(util::Format("the server refused the token (close code %d)", code));
    conn->Drop();
    return true;
  }
  if (code == 0) {
    logx::Warn("disconnected: %s", brief(end));
    noteLinkError(brief(end));
    conn->Close(1011, "");
    return false;
  }
  logx::Info("disconnected (close code %d)", code);
  noteLinkError(util::Format("the server closed the link (close code %d)", code));
  conn->Drop();
  return false;
}

util::Result<void> Agent::bind(const Json& welcome, const std::string& dev) {
  const Json* key = Field(welcome, "server_pubkey");
  const std::string text = key && key->is_string() ? key->get<std::string>() : "";
  auto raw = config::ParseEd25519Prefixed(text, 32);
  if (!raw) {
    logx::Warn("ignoring invalid server_pubkey in welcome: %v", raw.error());
    return util::Ok();
  }
  config::Credentials c = credentials();
  config::Credentials next = c;
  next.ServerPubkey = text;
  // A key is taken only while none is bound: an unsigned welcome must not
  // replace the key that signed orders are checked against.
  if (!c.ServerPubkey.empty()) {
    auto bound = config::ParseEd25519Prefixed(c.ServerPubkey, 32);
    if (!bound || *bound != *raw) {
      logx::Error("security: welcome names server key %s, bound to %s: refused", text,
                  c.ServerPubkey);
      return SessionError(SessionErrc::kServerKey);
    }
    next.ServerPubkey = c.ServerPubkey;  // the same key, perhaps written otherwise
  }
  next.DeviceID = util::ToLower(dev);
  next.BootstrapToken.clear();
  if (next == c) return util::Ok();
  if (!Cfg.TokenFile.empty()) {
    if (auto r = config::SaveCredentials(Cfg.TokenFile, next); !r)
      logx::Error("save bound credentials: %v", r.error());
  }
  setCredentials(std::move(next));
  return util::Ok();
}

util::Error Agent::session(std::stop_token stop, const std::shared_ptr<WsConn>& ws,
                           const config::Credentials&) {
  // The handshake: the hello at once, then one answer.
  auto hello = marshal(Hello());
  if (!hello) return hello.error();
  if (auto r = ws->Write(std::move(*hello)); !r) return r.error();
  auto first = ws->Read(stop, settings.welcomeWait);
  if (!first) {
    if (first.error().Is(WsErrc::kTimeout)) return SessionError(SessionErrc::kNoWelcome);
    return first.error();
  }
  auto parsed = util::ParseJSON(*first);
  const Json msg = parsed ? std::move(*parsed) : Json();
  const Json* type = Field(msg, "type");
  const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
  if (!msg.is_object() || (kind != "welcome" && kind != "clock_skew" && kind != "revoke_wipe")) {
    return util::Error(util::Format("ConnectionError: expected welcome, got %.100s", *first),
                       SessionErrc::kBadWelcome);
  }
  if (kind == "clock_skew") {
    const Json* t = Field(msg, "server_time");
    if (t && t->is_number() && std::isfinite(t->get<double>())) {
      const auto [secs, ok] = int64Field(msg, "server_time");
      if (ok && secs >= 0 && secs <= kMaxUnixTime) clockOffset = secs - UnixNow();
    }
    return SessionError(SessionErrc::kClockSkew);
  }
  if (kind == "revoke_wipe") {
    if (handleRevokeWipe(msg)) return SessionError(SessionErrc::kRevoked);
    return SessionError(SessionErrc::kBadRevoke);
  }
  const Json* protocol = Field(msg, "protocol");
  if (!protocol || !protocol->is_number() || protocol->get<double>() != kProtocol) {
    logx::Warn("the server speaks protocol %v: only protocol 1 operations will come",
               protocol ? text(protocol) : std::string("1"));
  }
  const Json* device_value = Field(msg, "device");
  const std::string dev = device_value ? text(device_value) : "?";
  const Json* bound = Field(msg, "key_bound");
  const Json* key = Field(msg, "server_pubkey");
  if (bound && bound->is_boolean() && bound->get<bool>() && key && key->is_string() &&
      !key->get_ref<const std::string&>().empty()) {
    // The id replaces the enrolment token for good: nothing but a real id
    // may take its place.
    if (!device_value || !device_value->is_string() || !ValidDeviceID(dev)) {
      return util::Error(
          util::Format("ConnectionError: the welcome names no usable device id: %.100s",
                       device_value ? util::CompactJSON(*device_value) : std::string("none")),
          SessionErrc::kBadWelcome);
    }
    if (auto r = bind(msg, dev); !r) return r.error();
    if (Grants().second) saveGrants();
  }

  // The session is open.
  {
    std::lock_guard lock(mu);
    connectedAt = std::chrono::steady_clock::now();
  }
  logx::Info("connected to %s (device %s)", Cfg.URL, dev);
  setConnected(true, dev);
  // The link does not keep the connection: it goes when this session's
  // caller lets it go, never on its own I/O thread with the last answer
  // that held the link.
  const std::weak_ptr<WsConn> weak = ws;
  const auto closed = [] {
    return util::Error("write: use of closed network connection", WsErrc::kClosed);
  };
  auto link = std::make_shared<Link>(
      [weak, closed](std::string m, std::function<void()> written) -> util::Result<void> {
        if (auto c = weak.lock()) return c->Write(std::move(m), std::move(written));
        return closed();
      },
      [weak](std::string m, Link::Settled settled) {
        if (auto c = weak.lock()) {
          c->Post(std::move(m), std::move(settled));
        } else if (settled) {
          settled(false);
        }
      },
      [weak, closed](std::string m, std::function<void()> written) -> util::Result<void> {
        if (auto c = weak.lock()) return c->Write(std::move(m), std::move(written), false);
        return closed();
      });
  std::stop_source reading;
  std::stop_callback end_reading(stop, [&] { reading.request_stop(); });
  {
    // Cleared before the link is published: whoever sends first on the new
    // link sends the first message, and only once.
    std::lock_guard lock(smu);
    sentAt = {};
  }
  {
    std::lock_guard lock(mu);
    cur = link;
    endSession = [reading]() mutable { reading.request_stop(); };
  }
  // The connection's first status message, at once.
  timers.After(Timers::Clock::duration::zero(),
               [this] { sendStatusEvery(std::chrono::seconds(10)); });
  std::jthread keepalive([this, link, ws](std::stop_token st) { pingLoop(st, link, ws); });
  std::stop_callback end_keepalive(stop, [&] { keepalive.request_stop(); });

  // Plain requests are admitted straight from the socket's thread while
  // this loop waits; everything else comes through it in order.
  ws->SetTake([this, link](std::string& m) { return takeFrame(link, m); });
  util::Error end("");
  while (true) {
    auto m = ws->Read(reading.get_token());
    if (!m) {
      if (wiped) {
        end = SessionError(SessionErrc::kRevoked);
      } else if (stop.stop_requested() || !reading.stop_requested()) {
        end = m.error();
      } else {
        end = SessionError(SessionErrc::kFoldersChanged);
      }
      break;
    }
    onFrame(link, *m);
    if (wiped) {
      end = SessionError(SessionErrc::kRevoked);
      break;
    }
  }

  ws->SetTake(nullptr);
  keepalive.request_stop();
  keepalive.join();
  {
    std::lock_guard lock(mu);
    if (cur == link) {
      cur.reset();
      endSession = nullptr;
    }
  }
  drop(link);
  setConnected(false, "");
  reading.request_stop();
  return end;
}

void Agent::drop(const std::shared_ptr<Link>& link) {
  std::vector<std::shared_ptr<ExecRun>> runs;
  std::vector<std::stop_source> cancels;
  {
    std::lock_guard lock(link->mu);
    link->closed = true;
    for (const auto& [id, run] : link->runs) runs.push_back(run);
    for (const auto& [id, src] : link->tasks) {
      if (!link->runs.contains(id)) cancels.push_back(src);
    }
  }
  for (const auto& run : runs) run->Detach();
  for (auto& src : cancels) src.request_stop();
  dropTerminals(link);
}

void Agent::pingLoop(std::stop_token stop, const std::shared_ptr<Link>& link,
                     const std::shared_ptr<WsConn>& ws) {
  while (true) {
    if (!SleepFor(stop, settings.pingEvery)) return;
    if (!link->send(Json{{"type", "ping"}})) return;
    if (auto r = ws->Ping(settings.pongWait, stop); !r) {
      if (stop.stop_requested()) return;
      logx::Warn("no pong from the server in %s: reconnecting",
                 util::DurationString(settings.pongWait));
      ws->Drop();
      return;
    }
  }
}

}  // namespace agent
