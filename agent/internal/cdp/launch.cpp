#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/cdp/cdp.h"
#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace cdp {

namespace net = boost::asio;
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

void CleanExit(const std::string& profile) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The tabs of a browser that was killed are not opened again.
  fs::remove_all(fs::path(profile) / "Default" / "Sessions", ec);
  const std::string prefs = (fs::path(profile) / "Default" / "Preferences").string();
  auto text = util::ReadFile(prefs, 32u << 20);
  if (!text) return;
  auto j = util::Json::parse(*text, nullptr, false);
  if (!j.is_object()) return;
  util::Json& p = j["profile"];
  if (!p.is_object()) p = util::Json::object();
  if (p.value("exit_type", "") == "Normal" && p.value("exited_cleanly", false)) return;
  p["exit_type"] = "Normal";
  p["exited_cleanly"] = true;
  const std::string tmp = prefs + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump();
    if (!out) return;
  }
  fs::rename(tmp, prefs, ec);
}

util::Result<void> WaitDevTools(const Context& ctx, Client& c, const std::atomic<bool>& exited,
                                Clock::duration longest) {
  const Context within = ctx.WithTimeout(longest);
  auto r = c.Call(within, "", "Browser.getVersion");
  if (r) return util::Ok();
  if (ctx.Done()) return ctx.Err();
  // The browser closes its end when it exits: a closed link at start means
  // it handed over to another browser on the profile, or failed.
  if (r.error().message() == kConnClosed || c.Closed() || exited.load()) return util::Error(std::string(kExitedAtStart));
  if (within.Done()) return util::Error(std::string(kDevToolsLate));
  return r.error();
}

std::vector<std::pair<IP, uint16_t>> Endpoints(const std::string& url, const Resolver& resolve) {
  const URLHost u = urlHost(url);
  if (!u.WellFormed) return {};
  const size_t at = url.find(u.Host);
  uint16_t port = (u.Scheme == "wss" || u.Scheme == "https") ? 443 : 80;
  if (at != std::string::npos && url.size() > at + u.Host.size() && url[at + u.Host.size()] == ':') {
    port = static_cast<uint16_t>(std::atoi(url.c_str() + at + u.Host.size() + 1));
  }
  std::vector<IP> addresses;
  if (const auto c = CanonHost(u.Host); c && c->Address) {
    addresses = {*c->Address};
  } else if (c && resolve) {
    if (auto r = resolve({}, c->Text)) addresses = *r;
  }
  std::vector<std::pair<IP, uint16_t>> out;
  for (const IP& ip : addresses) out.emplace_back(ip, port);
  return out;
}

util::Result<Process> Start(const Context& ctx, const std::string& program, const std::string& stateDir,
                            Resolver resolve, std::vector<std::pair<IP, uint16_t>> never) {
  const std::string profile = (std::filesystem::path(stateDir) / "browser-profile").string();
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return util::Error("mkdir " + profile + ": " + ec.message());
  if (::chmod(profile.c_str(), 0700) != 0) return util::SysError("chmod", profile, errno);
  CleanExit(profile);
  // WebSocket handshakes never reach the Fetch domain; the relay tests them,
  // and every other connection, on the way out.
  auto relay = Relay::Start(std::move(resolve), std::move(never));
  if (!relay) return relay.error();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return util::SysError("socketpair", "", errno);

  proc::Cmd cmd;
  cmd.Args = {program,
              "--user-data-dir=" + profile,
              "--remote-debugging-pipe",
              "--no-first-run",
              "--no-default-browser-check",
              "--disable-sync",
              "--disable-extensions",
              // A browser killed at a withdrawal never offers its old pages.
              "--hide-crash-restore-bubble",
              "--disable-session-crashed-bubble",
              "--proxy-server=socks5://127.0.0.1:" + std::to_string((*relay)->Port()),
              // Without this the browser goes direct to loopback and
              // link-local addresses, the metadata address among them.
              "--proxy-bypass-list=<-loopback>",
              "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
              // The owner works the page from the app while the window may be
              // covered, minimised or off the screen: it keeps taking input.
              "--disable-backgrounding-occluded-windows",
              "--disable-renderer-backgrounding",
              "about:blank"};
  cmd.Env = info::FilterAgentEnv(info::Environ());
  cmd.NewGroup = true;
  cmd.Extra = {{pair[1], 3}, {pair[1], 4}};
  auto started = cmd.Start();
  ::close(pair[1]);
  if (!started) {
    ::close(pair[0]);
    return started.error();
  }

  Process p;
  p.Pid = cmd.Pid();
  p.Exited = std::make_shared<std::atomic<bool>>(false);
  p.Net = *relay;
  p.C = Client::Over(PipeChannel(pair[0]));
  std::thread([pid = p.Pid, exited = p.Exited] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exited->store(true);
  }).detach();

  if (auto ready = WaitDevTools(ctx, *p.C, *p.Exited, std::chrono::seconds(20)); !ready) {
    p.C->Close();
    p.Kill();
    return ready.error();
  }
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
