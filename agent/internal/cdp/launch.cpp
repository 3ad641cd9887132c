#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>

#include "internal/cdp/cdp.h"
#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/util/strings.h"

namespace cdp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

bool Context::Done() const { return Stop.stop_requested() || (Deadline && Clock::now() >= *Deadline); }

util::Error Context::Err() const {
  if (Stop.stop_requested()) return util::Error("context canceled", std::make_error_code(std::errc::operation_canceled));
  return util::Error("context deadline exceeded", std::make_error_code(std::errc::timed_out));
}

Context Context::WithTimeout(Clock::duration d) const {
  Context c = *this;
  const auto until = Clock::now() + d;
  if (!c.Deadline || until < *c.Deadline) c.Deadline = until;
  return c;
}

std::vector<Candidate> Candidates(std::string_view os, const std::string& home,
                                  const std::function<std::string(const std::string&)>& getenv) {
  std::vector<Candidate> out;
  if (os == "windows") {
    const std::pair<const char*, const char*> browsers[] = {
        {"Google Chrome", "Google\\Chrome\\Application\\chrome.exe"},
        {"Yandex", "Yandex\\YandexBrowser\\Application\\browser.exe"},
        {"Microsoft Edge", "Microsoft\\Edge\\Application\\msedge.exe"},
    };
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
      std::string place = getenv(var);
      if (place.empty()) continue;
      if (place.back() != '\\') place += '\\';
      for (const auto& [name, path] : browsers) out.push_back({name, place + path});
    }
  } else if (os == "darwin") {
    const std::pair<const char*, const char*> browsers[] = {
        {"Google Chrome", "Google Chrome.app/Contents/MacOS/Google Chrome"},
        {"Yandex", "Yandex.app/Contents/MacOS/Yandex"},
        {"Chromium", "Chromium.app/Contents/MacOS/Chromium"},
        {"Microsoft Edge", "Microsoft Edge.app/Contents/MacOS/Microsoft Edge"},
    };
    std::vector<std::string> places = {"/Applications"};
    places.push_back((std::filesystem::path(home) / "Applications").string());
    for (const auto& place : places) {
      for (const auto& [name, path] : browsers) out.push_back({name, place + "/" + path});
    }
  } else {
    for (const char* name : {"google-chrome", "google-chrome-stable", "yandex-browser", "yandex-browser-beta",
                             "chromium", "chromium-browser", "microsoft-edge"}) {
      for (const char* place : {"/usr/bin", "/usr/local/bin", "/opt/google/chrome", "/opt/yandex/browser",
                                "/snap/bin"}) {
        out.push_back({name, std::string(place) + "/" + name});
      }
    }
  }
  return out;
}

Found FindHere() {
  const char* home = ::getenv("HOME");
  const auto env = info::Environ();
  for (const auto& c :
       Candidates("linux", home ? home : "", [&](const std::string& name) { return info::Getenv(env, name); })) {
    std::error_code ec;
    if (std::filesystem::exists(c.Path, ec) && !std::filesystem::is_directory(c.Path, ec)) {
      return {c.Name, c.Path, true};
    }
  }
  return {};
}

util::Result<int> FreePort() {
  try {
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const int port = a.local_endpoint().port();
    a.close();
    return port;
  } catch (const std::exception& e) {
    return util::Error(std::string("listen tcp 127.0.0.1:0: ") + e.what());
  }
}

void Process::Kill() const {
  if (Pid <= 4) return;
  proc::KillGroup(Pid, true);
  WaitExit(std::chrono::seconds(3));
}

bool Process::WaitExit(Clock::duration d) const {
  const auto until = Clock::now() + d;
  while (!(Exited && Exited->load())) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

// GET of the DevTools version page within 2 s: its body, or nothing.
std::optional<std::string> VersionPage(int port) {
  try {
    net::io_context io;
    beast::tcp_stream s(io);
    s.expires_after(std::chrono::seconds(2));
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::empty_body> req(http::verb::get, "/json/version", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read(s, buf, parser);
    beast::error_code ec;
    s.socket().shutdown(tcp::socket::shutdown_both, ec);
    return parser.get().body();
  } catch (const std::exception&) {
    // The browser is not listening yet: the caller asks again.
    return std::nullopt;
  }
}

}  // namespace

util::Result<std::string> WaitDevTools(const Context& ctx, int port, const std::atomic<bool>& exited,
                                       Clock::duration longest) {
  const auto deadline = Clock::now() + longest;
  while (Clock::now() < deadline) {
    if (exited.load()) return util::Error(std::string(kExitedAtStart));
    if (ctx.Done()) return ctx.Err();
    if (const auto body = VersionPage(port)) {
      const auto j = util::Json::parse(*body, nullptr, false);
      if (j.is_object() && j.contains("webSocketDebuggerUrl") && j["webSocketDebuggerUrl"].is_string() &&
          !j["webSocketDebuggerUrl"].get<std::string>().empty()) {
        return j["webSocketDebuggerUrl"].get<std::string>();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return util::Error(std::string(kDevToolsLate));
}

util::Result<Process> Start(const Context& ctx, const std::string& program, const std::string& stateDir,
                            Resolver resolve) {
  const std::string profile = (std::filesystem::path(stateDir) / "browser-profile").string();
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return util::Error("mkdir " + profile + ": " + ec.message());
  if (::chmod(profile.c_str(), 0700) != 0) return util::SysError("chmod", profile, errno);
  auto port = FreePort();
  if (!port) return port.error();
  // WebSocket handshakes never reach the Fetch domain; the relay tests them,
  // and every other connection, on the way out.
  auto relay = Relay::Start(std::move(resolve));
  if (!relay) return relay.error();

  proc::Cmd cmd;
  cmd.Args = {program,
              "--user-data-dir=" + profile,
              "--remote-debugging-port=" + std::to_string(*port),
              "--remote-debugging-address=127.0.0.1",
              "--no-first-run",
              "--no-default-browser-check",
              "--disable-sync",
              "--disable-extensions",
              "--proxy-server=socks5://127.0.0.1:" + std::to_string((*relay)->Port()),
              // Without this the browser goes direct to loopback and
              // link-local addresses, the metadata address among them.
              "--proxy-bypass-list=<-loopback>",
              "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
              "about:blank"};
  cmd.Env = info::FilterAgentEnv(info::Environ());
  cmd.NewGroup = true;
  if (auto r = cmd.Start(); !r) return r.error();

  Process p;
  p.Pid = cmd.Pid();
  p.Port = *port;
  p.Exited = std::make_shared<std::atomic<bool>>(false);
  p.Net = *relay;
  std::thread([pid = p.Pid, exited = p.Exited] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exited->store(true);
  }).detach();

  auto ws = WaitDevTools(ctx, p.Port, *p.Exited, std::chrono::seconds(20));
  if (!ws) {
    p.Kill();
    return ws.error();
  }
  p.WS = *ws;
  return p;
}

std::string firstLine(std::string_view text) {
  std::string_view t = util::TrimSpace(text);
  t = t.substr(0, t.find('\n'));
  if (t.size() <= 300) return std::string(t);
  // Never cut a character in two.
  size_t end = 300;
  while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
  return std::string(t.substr(0, end));
}

bool wentAway(const util::Error& err) {
  const std::string t = util::ToLower(err.message());
  for (const char* s : {"context was destroyed", "cannot find default execution context", "cannot find context",
                        "inspected target navigated"}) {
    if (t.find(s) != std::string::npos) return true;
  }
  return false;
}

}  // namespace cdp
