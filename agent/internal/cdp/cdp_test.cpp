#include "internal/cdp/cdp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "internal/agent/timers.h"
#include "internal/util/base64.h"
#include "internal/util/strings.h"
#include "internal/testutil/chromium.h"
#include "internal/testutil/http_pages.h"
#include "internal/testutil/shell.h"
#include "internal/testutil/temp_dir.h"

namespace cdp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using util::Json;

TEST(CdpTest, CandidatesFollowThePlacesInOrder) {
  std::map<std::string, std::string> env = {
      {"ProgramFiles", "C:\\PF"}, {"ProgramFiles(x86)", ""}, {"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}};
  auto get = [&](const std::string& k) { return env.count(k) ? env[k] : std::string(); };
  const auto win = Candidates("windows", "C:\\Users\\a", get);
  ASSERT_EQ(win.size(), 6u);  // the empty ProgramFiles(x86) is skipped
  EXPECT_EQ(win[0], (Candidate{"Google Chrome", "C:\\PF\\Google\\Chrome\\Application\\chrome.exe"}));
  EXPECT_EQ(win[1].Name, "Yandex");
  EXPECT_EQ(win[2].Name, "Microsoft Edge");
  EXPECT_EQ(win[3].Path, "C:\\Users\\a\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe");

  const auto mac = Candidates("darwin", "/Users/a", get);
  ASSERT_EQ(mac.size(), 8u);
  EXPECT_EQ(mac[0].Path, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
  EXPECT_EQ(mac[4].Path, "/Users/a/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");

  const auto linux = Candidates("linux", "/home/a", get);
  ASSERT_EQ(linux.size(), 35u);
  EXPECT_EQ(linux[0], (Candidate{"google-chrome", "/usr/bin/google-chrome"}));
  EXPECT_EQ(linux[4].Path, "/snap/bin/google-chrome");
  EXPECT_EQ(linux[20], (Candidate{"chromium", "/usr/bin/chromium"}));
}

TEST(CdpTest, FirstLineAndWentAway) {
  EXPECT_EQ(firstLine("  Error: bad\n    at x  "), "Error: bad");
  const std::string longRu(400, 'x');
  EXPECT_EQ(firstLine(longRu).size(), 300u);
  // 150 two-byte letters and one more: the cut never splits a letter.
  std::string ru;
  for (int i = 0; i < 151; ++i) ru += "ж";
  EXPECT_EQ(firstLine("a" + ru).size(), 299u);
  EXPECT_TRUE(wentAway(util::Error("Runtime.evaluate: Execution Context was destroyed.")));
  EXPECT_TRUE(wentAway(util::Error("Cannot find default execution context")));
  EXPECT_TRUE(wentAway(util::Error("Inspected target navigated or closed")));
  EXPECT_FALSE(wentAway(util::Error("page script: TypeError")));
}

// A DevTools stand-in: one WebSocket connection on 127.0.0.1 whose commands
// a script of the test answers; everything it writes goes from its thread.
class FakeDevTools {
 public:
  using Reply = std::function<std::vector<std::string>(const Json& command)>;
  explicit FakeDevTools(Reply reply) : reply_(std::move(reply)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDevTools() {
    beast::error_code ec;
    // A blocking accept wakes only once its socket is shut down.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    if (ws_) ws_->next_layer().close(ec);
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/x"; }
  std::atomic<int> seen = 0;

 private:
  void Serve() {
    beast::error_code ec;
    tcp::socket s(io_);
    acceptor_.accept(s, ec);
    if (ec) return;
    ws_.emplace(std::move(s));
    ws_->read_message_max(0);
    ws_->accept(ec);
    while (!ec) {
      beast::flat_buffer buf;
      ws_->read(buf, ec);
      if (ec) break;
      ++seen;
      const auto cmd = Json::parse(beast::buffers_to_string(buf.data()));
      for (const auto& out : reply_(cmd)) {
        if (out == "!close") {
          ws_->close(websocket::close_code::normal, ec);
          return;
        }
        ws_->text(true);
        ws_->write(net::buffer(out), ec);
      }
    }
  }

  Reply reply_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<websocket::stream<tcp::socket>> ws_;
  int port_ = 0;
  std::thread thread_;
};

std::string Answer(const Json& cmd, Json result) {
  return Json{{"id", cmd["id"]}, {"result", std::move(result)}}.dump();
}

TEST(CdpTest, ClientMatchesAnswersAndSkipsWhatIsNoFrame) {
  int held = -1;
  FakeDevTools server([&](const Json& c) -> std::vector<std::string> {
    const std::string m = c["method"];
    if (m == "Echo") return {Answer(c, c.value("params", Json::object()))};
    if (m == "Err") return {Json{{"id", c["id"]}, {"error", {{"code", -32000}, {"message", "boom"}}}}.dump()};
    if (m == "Hold") {
      held = c["id"];
      return {};
    }
    if (m == "Release") {
      // The late answer of a caller that gave up, noise, then the answer.
      return {Answer(Json{{"id", held}}, {{"late", true}}), "not json", "[1,2]", R"({"id":9223372036854775808})",
              R"({"id":"7"})", R"({"id":99999,"result":{}})", R"({"method":"Page.loadEventFired","params":{}})",
              Answer(c, {{"ok", 1}})};
    }
    return {};
  });
  auto c = Client::Dial({}, server.url());
  ASSERT_TRUE(c) << c.error().message();
  std::atomic<int> events = 0;
  std::latch eventSeen(1);
  (*c)->SetEventHandler([&](const std::string&, const std::string& method, const Json&) {
    if (method == "Page.loadEventFired" && events++ == 0) eventSeen.count_down();
  });

  Json got;
  ASSERT_TRUE((*c)->Call({}, "s1", "Echo", Json{{"x", 1}}, &got));
  EXPECT_EQ(got, (Json{{"x", 1}}));
  const auto err = (*c)->Call({}, "", "Err");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "Err: boom");

  std::stop_source stop;
  auto gaveUp = std::async(std::launch::async, [&] {
    Context ctx;
    ctx.Stop = stop.get_token();
    return (*c)->Call(ctx, "", "Hold");
  });
  while (server.seen.load() < 3) std::this_thread::yield();
  stop.request_stop();
  const auto r = gaveUp.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  ASSERT_TRUE((*c)->Call({}, "", "Release", std::nullopt, &got));
  EXPECT_EQ(got, (Json{{"ok", 1}}));
  eventSeen.wait();
  EXPECT_FALSE((*c)->Closed());
  (*c)->Close();
  EXPECT_TRUE((*c)->Closed());
  EXPECT_EQ((*c)->Call({}, "", "Echo").error().message(), kConnClosed);
}

TEST(CdpTest, AClosedConnectionWakesEveryWaitingCall) {
  std::atomic<int> holds = 0;
  FakeDevTools server([&](const Json&) -> std::vector<std::string> {
    if (++holds == 3) return {"!close"};
    return {};
  });
  auto c = Client::Dial({}, server.url());
  ASSERT_TRUE(c);
  std::vector<std::future<util::Result<void>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return (*c)->Call({}, "", "Hold"); }));
  }
  for (auto& f : calls) {
    const auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kConnClosed);
  }
}

TEST(CdpTest, AMessageOverTheLimitClosesTheConnection) {
  FakeDevTools server([&](const Json& c) -> std::vector<std::string> {
    std::string big = R"({"id":)" + std::to_string(c["id"].get<int>()) + R"(,"result":{"v":")";
    big.append(kMaxMessage, 'a');
    big += "\"}}";
    return {big};
  });
  auto c = Client::Dial({}, server.url());
  ASSERT_TRUE(c);
  const auto r = (*c)->Call({}, "", "Big");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kConnClosed);
}

TEST(CdpTest, FollowAttachesToTheLastNewTabOnce) {
  std::vector<std::string> attached;
  int lists = 0;
  FakeDevTools server([&](const Json& c) -> std::vector<std::string> {
    const std::string m = c["method"];
    if (m == "Target.getTargets") {
      Json infos = Json::array({{{"targetId", "T1"}, {"type", "page"}}, {{"targetId", "W"}, {"type", "worker"}}});
      if (lists++ > 0) {
        infos.push_back({{"targetId", "T2"}, {"type", "page"}});
        infos.push_back({{"targetId", "T3"}, {"type", "page"}});
      }
      return {Answer(c, {{"targetInfos", infos}})};
    }
    if (m == "Target.attachToTarget") {
      attached.push_back(c["params"]["targetId"]);
      return {Answer(c, {{"sessionId", "S-" + c["params"]["targetId"].get<std::string>()}})};
    }
    return {Answer(c, Json::object())};
  });
  auto c = Client::Dial({}, server.url());
  ASSERT_TRUE(c);
  auto d = Attach({}, *c);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ((*d)->Session, "S-T1");
  (*d)->follow({});
  EXPECT_EQ((*d)->Target, "T3");
  (*d)->follow({});
  EXPECT_EQ(attached, (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ((*d)->known, (std::set<std::string>{"T1", "T2", "T3"}));
  (*c)->Close();
}

TEST(CdpTest, TheBrowserSessionGuardsEveryRequestFromTheStart) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> sent;  // "session method [request]", in order
  FakeDevTools server([&](const Json& c) -> std::vector<std::string> {
    const std::string m = c["method"];
    {
      std::lock_guard lock(mu);
      std::string line = c.value("sessionId", "") + " " + m;
      if (c.contains("params") && c["params"].contains("requestId")) line += " " + c["params"]["requestId"].get<std::string>();
      sent.push_back(line);
    }
    cv.notify_all();
    if (m == "Target.getTargets")
      return {Answer(c, {{"targetInfos", Json::array({{{"targetId", "T1"}, {"type", "page"}}})}})};
    if (m == "Target.attachToTarget") return {Answer(c, {{"sessionId", "S-T1"}})};
    if (m == "Fetch.enable" && !c.contains("sessionId")) {
      // A tab's first load, which no page session has seen.
      auto paused = [](const char* id, const char* url) {
        return Json{{"method", "Fetch.requestPaused"}, {"params", {{"requestId", id}, {"request", {{"url", url}}}}}}.dump();
      };
      return {Answer(c, Json::object()), paused("R1", "http://169.254.169.254/latest/"), paused("R2", "data:,hi")};
    }
    return {Answer(c, Json::object())};
  });
  auto c = Client::Dial({}, server.url());
  ASSERT_TRUE(c);
  auto d = Attach({}, *c);
  ASSERT_TRUE(d) << d.error().message();
  std::unique_lock lock(mu);
  const auto seen = [&](const std::string& what) { return std::find(sent.begin(), sent.end(), what) != sent.end(); };
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                          [&] { return seen(" Fetch.failRequest R1") && seen(" Fetch.continueRequest R2"); }));
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], " Fetch.enable") << "the browser's guard comes before any page is looked at";
  // No download is let through before a folder is given.
  const auto at = [&](const std::string& what) { return std::find(sent.begin(), sent.end(), what) - sent.begin(); };
  EXPECT_LT(at(" Browser.setDownloadBehavior"), at(" Target.getTargets"));
  EXPECT_TRUE(seen("S-T1 Fetch.enable"));
  EXPECT_FALSE(seen(" Fetch.continueRequest R1"));
  lock.unlock();
  (*c)->Close();
}

// The browser's events each run on a thread of their own: a download's end
// may come before its beginning, and a late end of one already told of is
// no download of its own.
TEST(CdpTest, DownloadsAreToldWhateverOrderTheirEventsComeIn) {
  FakeDevTools server([&](const Json& c) -> std::vector<std::string> {
    const std::string m = c["method"];
    if (m == "Target.getTargets")
      return {Answer(c, {{"targetInfos", Json::array({{{"targetId", "T1"}, {"type", "page"}}})}})};
    if (m == "Target.attachToTarget") return {Answer(c, {{"sessionId", "S-T1"}})};
    return {Answer(c, Json::object())};
  });
  auto c = Client::Dial({}, server.url());
  ASSERT_TRUE(c);
  auto attached = Attach({}, *c);
  ASSERT_TRUE(attached) << attached.error().message();
  Driver& d = **attached;
  const auto begins = [&](const std::string& guid) {
    d.onEvent("", "Browser.downloadWillBegin", {{"guid", guid}, {"suggestedFilename", guid + ".sh"}, {"url", "blob:x"}});
  };
  const auto ends = [&](const std::string& guid, const char* state) {
    d.onEvent("", "Browser.downloadProgress", {{"guid", guid}, {"state", state}, {"filePath", "/w/" + guid + ".sh"}});
  };
  const auto told = [&] {
    std::vector<std::string> out;
    for (const auto& t : d.takeDownloads()) out.push_back(t.File + " " + t.State + (t.Path.empty() ? "" : " " + t.Path));
    return out;
  };
  using Told = std::vector<std::string>;

  // Refused while no folder is given, whichever event comes first.
  ends("a", "canceled");
  EXPECT_EQ(told(), Told{}) << "unnamed until it begins";
  begins("a");
  begins("b");
  EXPECT_EQ(told(), (Told{"a.sh refused", "b.sh refused"}));
  ends("b", "canceled");
  EXPECT_EQ(told(), Told{});

  ASSERT_TRUE(d.setDownloads({}, "/w"));
  ends("c", "completed");
  EXPECT_EQ(told(), Told{});
  begins("c");
  EXPECT_EQ(told(), Told{"c.sh completed /w/c.sh"});
  begins("d");
  ends("d", "inProgress");
  EXPECT_EQ(told(), Told{"d.sh started"});
  ends("d", "completed");
  EXPECT_EQ(told(), Told{"d.sh completed /w/d.sh"});

  // Late ends of downloads already told of hold no place: new ones are still named.
  for (int i = 0; i < 120; ++i) {
    begins("e" + std::to_string(i));
    ends("e" + std::to_string(i), "completed");
    (void)told();
    ends("e" + std::to_string(i), "completed");
  }
  begins("f");
  EXPECT_EQ(told(), Told{"f.sh started"});
  (*c)->Close();
}

// A wheel event the browser never acknowledges (its window is not shown)
// fails in time instead of holding the page for every later request.
TEST(CdpTest, AnOwnersActionTheBrowserNeverAnswersLetsGoOfThePage) {
  std::atomic<int> wheels = 0;
  FakeDevTools server([&](const Json& c) -> std::vector<std::string> {
    const std::string m = c["method"];
    if (m == "Target.getTargets")
      return {Answer(c, {{"targetInfos", Json::array({{{"targetId", "T1"}, {"type", "page"}}})}})};
    if (m == "Target.attachToTarget") return {Answer(c, {{"sessionId", "S-T1"}})};
    if (m == "Page.getLayoutMetrics")
      return {Answer(c, {{"cssVisualViewport", {{"pageX", 0}, {"pageY", 0}, {"clientWidth", 800}, {"clientHeight", 600}}}})};
    if (m == "Input.dispatchMouseEvent" && c["params"].value("type", "") == "mouseWheel") {
      ++wheels;
      return {};
    }
    return {Answer(c, Json::object())};
  });
  agent::Timers timers;
  Manager m(timers);
  m.OwnerLimit = std::chrono::milliseconds(300);
  m.Launch = [&](const Context& ctx) -> util::Result<Session> {
    auto c = Client::Dial(ctx, server.url());
    if (!c) return c.error();
    auto d = Attach(ctx, *c);
    if (!d) return d.error();
    Session s;
    s.D = *d;
    s.Stop = [c = *c] { c->Close(); };
    return s;
  };
  const Context ctx = Context{}.WithTimeout(std::chrono::seconds(60));
  ASSERT_TRUE(m.open(ctx));
  for (int i = 1; i <= 2; ++i) {
    const Json a = m.Handle(ctx, {{"action", "scroll"}, {"dy", 400}});
    EXPECT_EQ(a["error"], std::string(kOwnerLate)) << a.dump();
    EXPECT_EQ(wheels.load(), i);
  }
  EXPECT_TRUE(m.current().has_value());
  m.Close();
}

using Browser = testutil::Chromium;

TEST(CdpBrowserTest, StartsEvaluatesAndGuardsThePage) {
  Browser b;
  if (!b.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  const Context ctx = Context{}.WithTimeout(std::chrono::seconds(60));
  auto p = Start(ctx, b.program, b.dir / "state");
  ASSERT_TRUE(p) << p.error().message();
  struct stat st{};
  ASSERT_EQ(::stat((b.dir / "state/browser-profile").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second browser on the same profile hands over to the first and ends.
  auto second = Start(ctx, b.program, b.dir / "state");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kExitedAtStart);

  const std::shared_ptr<Client> c = p->C;
  auto d = Attach(ctx, c);
  ASSERT_TRUE(d) << d.error().message();
  (*d)->Resolve = [](std::stop_token, const std::string& host) -> util::Result<std::vector<IP>> {
    // The browser would find localhost itself; the guard asks its own resolver.
    if (host == "localhost") return std::vector<IP>{*ParseIP("169.254.169.254")};
    return util::Error("no such host");
  };
  Json v;
  ASSERT_TRUE((*d)->eval(ctx, "6*7", &v));
  EXPECT_EQ(v, 42);
  const auto thrown = (*d)->eval(ctx, "throw new Error('плохо\\nвторая строка')");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "page script: Error: плохо");

  testutil::Pages pages({{"/json/version", {200, "{}", "", "application/json"}}});
  const std::string port = std::to_string(pages.port());
  auto fetch = [&](const std::string& url) {
    Json out;
    EXPECT_TRUE((*d)->eval(ctx, "fetch('" + url + "', {mode: 'no-cors'}).then(() => 'ok', () => 'blocked')", &out));
    return out.is_string() ? out.get<std::string>() : std::string("?");
  };
  EXPECT_EQ(fetch(pages.url("/json/version")), "ok");
  EXPECT_EQ(fetch("data:text/plain,hi"), "ok");
  EXPECT_EQ(fetch("http://169.254.169.254/latest/meta-data/"), "blocked");
  EXPECT_EQ(fetch("http://0xA9FEA9FE/"), "blocked");
  EXPECT_EQ(fetch("http://localhost:" + port + "/json/version"), "blocked");
  EXPECT_EQ(fetch("http://unknown.test/"), "blocked");

  // A tab opened without the driver (as a second start hands one over) is
  // guarded from its first load: past its first blank page, it shows the
  // browser's error page.
  Json made;
  ASSERT_TRUE(c->Call(ctx, "", "Target.createTarget",
                         Json{{"url", "http://localhost:" + port + "/json/version"}}, &made));
  Json tab;
  ASSERT_TRUE(c->Call(ctx, "", "Target.attachToTarget", Json{{"targetId", made["targetId"]}, {"flatten", true}}, &tab));
  std::string shown;
  while (!ctx.Done()) {
    Json got;
    if (c->Call(ctx, tab["sessionId"].get<std::string>(), "Runtime.evaluate",
                   Json{{"expression", "document.readyState == 'complete' && location.href != 'about:blank' ? location.href : ''"},
                        {"returnByValue", true}},
                   &got) &&
        got["result"]["value"].is_string() && !got["result"]["value"].get<std::string>().empty()) {
      shown = got["result"]["value"];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(shown, "chrome-error://chromewebdata/");

  (void)c->Call(ctx, "", "Browser.close");
  c->Close();
  EXPECT_TRUE(p->WaitExit(std::chrono::seconds(30)));
}

// What a SOCKS5 greeting to the relay gets back, sent as `user` (empty: as
// the test itself): the bytes in hex, empty when the relay hung up.
std::string SocksGreeting(int port, const std::string& user) {
  const std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                            " || exit 0; printf '\\005\\001\\000' >&3; timeout 5 head -c 2 <&3 | od -An -tx1";
  std::string cmd = "bash -c \"" + probe + "\" 2>/dev/null";
  if (!user.empty()) cmd = "setpriv --reuid " + user + " --regid " + user + " --clear-groups " + cmd;
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return std::string(util::TrimSpace(out));
}

// The TCP sockets the processes below `pid` (and it) listen on.
std::vector<std::string> ListenersOf(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &ppid) == 2) parent[std::stoi(name)] = ppid;
  }
  std::set<pid_t> tree{pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [p, pp] : parent)
      if (tree.contains(pp) && tree.insert(p).second) grew = true;
  }
  std::set<uint64_t> inodes;
  for (pid_t p : tree) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
      const std::string link = std::filesystem::read_symlink(fd.path(), ec).string();
      unsigned long inode = 0;
      if (std::sscanf(link.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
  }
  std::vector<std::string> out;
  for (const SocketRow& r : SocketTable()) {
    if (r.State == 0x0A && inodes.contains(r.Inode)) out.push_back(r.Local.String() + ":" + std::to_string(r.LocalPort));
  }
  return out;
}

TEST(CdpBrowserTest, AnotherUserReachesNeitherTheBrowserNorItsRelay) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "a second user needs root and setpriv here";
  Browser b;
  if (!b.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  const Context ctx = Context{}.WithTimeout(std::chrono::seconds(60));
  auto p = Start(ctx, b.program, b.dir / "state");
  ASSERT_TRUE(p) << p.error().message();
  auto d = Attach(ctx, p->C);
  ASSERT_TRUE(d) << d.error().message();
  testutil::Pages pages({{"/", {200, "<title>Своя</title>"}}});
  auto fetch = [&] {
    Json out;
    EXPECT_TRUE((*d)->eval(ctx, "fetch('" + pages.url("/") + "', {mode: 'no-cors'}).then(() => 'ok', () => 'blocked')",
                           &out));
    return out;
  };
  ASSERT_EQ(fetch(), "ok");

  // DevTools runs over the pipe: nothing of the browser listens on TCP.
  EXPECT_EQ(ListenersOf(p->Pid), std::vector<std::string>{});

  const int relay = p->Net->Port();
  EXPECT_EQ(SocksGreeting(relay, ""), "05 00") << "the probe itself works";
  const uint64_t before = p->Net->Refused();
  EXPECT_EQ(SocksGreeting(relay, "65534"), "") << "another user was served by the relay";
  EXPECT_EQ(p->Net->Refused(), before + 1);

  // The owner's agent still drives its browser.
  EXPECT_EQ(fetch(), "ok");
  Json v;
  ASSERT_TRUE((*d)->eval(ctx, "6*7", &v));
  EXPECT_EQ(v, 42);
  (void)p->C->Call(ctx, "", "Browser.close");
  p->C->Close();
  EXPECT_TRUE(p->WaitExit(std::chrono::seconds(30)));
}

TEST(CdpBrowserTest, AnIdleBrowserIsDroppedAndTheNextOpenStartsAgain) {
  Browser b;
  if (!b.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  agent::Timers timers;
  std::atomic<int64_t> now = 0;
  timers.SetClock([&] { return agent::Timers::TimePoint(std::chrono::nanoseconds(now.load())); });
  Manager m(timers);
  m.StateDir = b.dir / "state";
  m.Program = b.program;
  const Context ctx = Context{}.WithTimeout(std::chrono::seconds(60));
  auto s = m.open(ctx);
  ASSERT_TRUE(s) << s.error().message();
  const auto first = s->D;

  now += std::chrono::nanoseconds(std::chrono::minutes(9)).count();
  timers.Poke();
  EXPECT_TRUE(m.current().has_value());
  m.touch();  // a request renews the timer
  now += std::chrono::nanoseconds(std::chrono::minutes(10)).count();
  timers.Poke();
  for (int i = 0; i < 1000 && m.current(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(m.current().has_value());
  EXPECT_TRUE(first->C->Closed());

  auto again = m.open(ctx);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(again->D, first);
  EXPECT_TRUE(std::filesystem::is_directory(b.dir / "state/browser-profile/Default"));
  m.Close();
  EXPECT_FALSE(m.current().has_value());
}

TEST(CdpTest, AProfileLeftByAKillStartsClean) {
  testutil::TempDir dir;
  const auto prefs = dir / "Default/Preferences";
  std::filesystem::create_directories(dir / "Default/Sessions");
  std::ofstream(dir / "Default/Sessions/Session_1") << "tabs";
  std::ofstream(prefs) << R"({"profile":{"exit_type":"Crashed","exited_cleanly":false,"name":"Person 1"},"x":1})";
  CleanExit(dir.path());
  const Json j = Json::parse(testutil::Slurp(prefs));
  EXPECT_EQ(j["profile"]["exit_type"], "Normal");
  EXPECT_EQ(j["profile"]["exited_cleanly"], true);
  EXPECT_EQ(j["profile"]["name"], "Person 1");
  EXPECT_EQ(j["x"], 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "Default/Sessions"));
  // A file that is no record is left as it is.
  std::ofstream(prefs, std::ios::trunc) << "not json";
  CleanExit(dir.path());
  EXPECT_EQ(testutil::Slurp(prefs), "not json");
}

TEST(CdpTest, NoBrowserIsAnError) {
  agent::Timers timers;
  Manager m(timers);
  testutil::TempDir dir;
  m.StateDir = dir.path();
  m.Program = dir / "missing-browser";
  const auto s = m.open({});
  ASSERT_FALSE(s);
  EXPECT_FALSE(m.current().has_value());
}

}  // namespace
}  // namespace cdp

namespace cdp {
namespace {

TEST(CdpTextTest, CleanTextNotesAndPickErrors) {
  EXPECT_EQ(CleanText("  a \t\r b\n\n\n\nc \n \n d  ", 100), "a b\n\nc \n\n d");
  EXPECT_EQ(CleanText("one\ntwo", 100), "one\ntwo");
  std::string big;
  for (int i = 0; i < 15000; ++i) big += "ю";
  const std::string cut = CleanText(big, 12000);
  EXPECT_EQ(FirstRunes(big, 12000).size(), 24000u);
  EXPECT_EQ(cut, FirstRunes(big, 12000) + "\n…[страница длиннее, текст обрезан]");

  struct Note {
    std::string_view action, label, value, risk, want;
  };
  const Note notes[] = {
      {"click", "  ", "", "", "Нажал элемент"},
      {"click", "Войти", "", "", "Нажал «Войти»"},
      {"type", "Пароль", "hunter2", "password", "Ввёл пароль в «Пароль»"},
      {"type", "Номер", "4111111111111111", "payment", "Ввёл данные карты в «Номер»"},
      {"type", "Имя", "01234567890123456789012345678901234567890123456789", "",
       "Ввёл «0123456789012345678901234567890123456789…» в «Имя»"},
      {"pick", "Страна", "Россия", "", "Выбрал «Россия» в «Страна»"},
      {"close", "", "", "", "Закрыл браузер"},
  };
  for (const auto& n : notes) EXPECT_EQ(NoteFor(n.action, n.label, n.value, n.risk, ""), n.want) << n.want;
  EXPECT_EQ(NoteFor("open", "", "", "", "https://a.b/" + std::string(200, 'x')).size(), std::string("Открыл ").size() + 100);

  EXPECT_EQ(PickError({}, "Марс"), "вариант «Марс» на странице выключен — выбрать его нельзя");
  EXPECT_EQ(PickError({"Москва", "Мурманск"}, ""), "в списке нет такого варианта; есть: Москва; Мурманск");
  EXPECT_EQ(PickError({}, ""), "это не список: для поля — текст, для кнопки — browser_click");
}

using testutil::Pages;

std::map<std::string, Pages::Page> FixturePages() {
  std::map<std::string, Pages::Page> p;
  p["/signin"] = {200,
                  "<title>Вход</title><form action='/signin'><input name=login placeholder='Логин'>"
                  "<input type=password name=pw title='Пароль'><button>Войти</button>"
                  "<span role=button>Помощь</span></form>"};
  p["/pay"] = {200,
               "<title>Оплата</title><form><input name='cc-number' placeholder='Номер карты'>"
               "<input autocomplete='cc-exp' name=exp><button type=submit>Далее</button></form>"
               "<button>ОфОрМиТь ЗаКаЗ</button><button>buy now please</button><button>buyer info</button>"};
  std::string countries = "<title>Страны</title><label>Страна <select id=c onchange=\"location='/chosen?c='+this.value\">";
  for (int i = 0; i < 200; ++i) {
    countries += "<option value=c" + std::to_string(i) + ">" + (i == 7 ? std::string("Мурино") : i == 8 ? "Мурманск" : "Страна номер " + std::to_string(i)) + "</option>";
  }
  countries += "<option disabled>Марс</option></select></label>";
  p["/countries"] = {200, countries};
  p["/chosen"] = {200, "<title>Выбрано</title>готово"};
  std::string links = "<title>Ссылки</title>";
  for (int i = 0; i < 300; ++i) links += "<a href='/l" + std::to_string(i) + "'>ссылка " + std::to_string(i) + "</a><br>";
  p["/links"] = {200, links};
  p["/hidden"] = {200,
                  "<title>Скрытое</title><button style='height:0;padding:0;border:0'>ноль</button>"
                  "<input type=hidden name=h><button disabled>выкл</button><button style='display:none'>нет</button>"
                  "<a href='/x' style='visibility:hidden'>скрыта</a><button>видна</button>"};
  p["/long"] = {200, "<title>" + std::string(250, 'T') + "</title><p>" + std::string(15000, 'w') + "</p><p>a</p><p></p><p></p><p>b</p>"};
  p["/tab"] = {200, "<title>Вкладки</title><a href='/signin' target=_blank>новая</a>"};
  p["/meta"] = {302, "", "http://169.254.169.254/latest/"};
  return p;
}

struct Live {
  Browser b;
  std::optional<Pages> pages;
  agent::Timers timers;
  std::optional<Manager> m;
  Context ctx = Context{}.WithTimeout(std::chrono::seconds(120));

  bool Setup() {
    if (!b.Setup()) return false;
    pages.emplace(FixturePages());
    m.emplace(timers);
    m->StateDir = b.dir / "state";
    m->Program = b.program;
    return true;
  }
  util::Json Do(util::Json req) { return m->Handle(ctx, req); }
};

int RefOf(const util::Json& page, std::string_view label) {
  for (const auto& e : page["elements"]) {
    if (e["label"] == label) return e["ref"];
  }
  return 0;
}

TEST(CdpBrowserTest, TheModelReadsFillsAndAsksForConsent) {
  Live l;
  if (!l.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  EXPECT_EQ(l.Do({{"action", "read"}})["error"], "браузер не открыт: сначала browser_open");
  EXPECT_EQ(l.Do({{"action", "scroll"}, {"dy", 10}})["error"], "браузер не открыт");
  EXPECT_EQ(l.Do({{"action", "close"}}), (Json{{"ok", true}, {"closed", true}, {"note", "Закрыл браузер"}}));
  EXPECT_EQ(l.Do({{"action", "open"}, {"url", "http://169.254.169.254/"}})["error"], kMetadataAddress);

  util::Json page = l.Do({{"action", "open"}, {"url", l.pages->url("/signin")}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  EXPECT_EQ(page["title"], "Вход");
  EXPECT_FALSE(page.contains("status"));
  EXPECT_TRUE(page.contains("image"));
  const int login = RefOf(page, "Логин"), pw = RefOf(page, "Пароль"), submit = RefOf(page, "Войти");
  ASSERT_TRUE(login && pw && submit) << page["elements"].dump();
  for (const auto& e : page["elements"]) {
    if (e["ref"] == pw || e["ref"] == submit) {
      EXPECT_EQ(e["risk"], "password") << e.dump();
    } else {
      EXPECT_FALSE(e.contains("risk")) << e.dump();
    }
  }
  // The typed password never becomes a label, and without consent nothing is typed.
  const util::Json asked = l.Do({{"action", "type"}, {"ref", pw}, {"text", "hunter2"}});
  EXPECT_EQ(asked, (Json{{"ok", false}, {"needs", "password"}, {"label", "Пароль"}, {"url", l.pages->url("/signin")}}));
  util::Json v;
  ASSERT_TRUE(l.m->current()->D->eval(l.ctx, "document.querySelector('[name=pw]').value", &v));
  EXPECT_EQ(v, "");
  page = l.Do({{"action", "type"}, {"ref", pw}, {"text", "hunter2"}, {"confirmed", true}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  EXPECT_EQ(page["note"], "Ввёл пароль в «Пароль»");
  ASSERT_TRUE(l.m->current()->D->eval(l.ctx, "document.querySelector('[name=pw]').value", &v));
  EXPECT_EQ(v, "hunter2");
  EXPECT_EQ(RefOf(page, "Пароль"), pw);
  // Submitting from the name field sends a form with a password.
  EXPECT_EQ(l.Do({{"action", "type"}, {"ref", login}, {"text", "anna"}, {"submit", true}})["needs"], "password");
  for (const Json& bad : {Json(0), Json(2.5), Json("3")}) {
    EXPECT_EQ(l.Do({{"action", "click"}, {"ref", bad}})["error"], "ref — номер элемента из browser_read");
  }
  EXPECT_EQ(l.Do({{"action", "click"}, {"ref", 1e300}})["error"].get<std::string>().substr(0, 20),
            std::string("элемента 1000000000").substr(0, 20));
  EXPECT_EQ(l.Do({{"action", "dance"}})["error"], "неизвестное действие");

  page = l.Do({{"action", "open"}, {"url", l.pages->url("/pay")}});
  ASSERT_EQ(page["ok"], true);
  std::map<std::string, std::string> risks;
  for (const auto& e : page["elements"]) risks[e["label"]] = e.value("risk", "");
  EXPECT_EQ(risks["Номер карты"], "payment");
  EXPECT_EQ(risks["exp"], "payment");
  EXPECT_EQ(risks["Далее"], "payment");
  EXPECT_EQ(risks["ОфОрМиТь ЗаКаЗ"], "payment");
  EXPECT_EQ(risks["buy now please"], "payment");
  EXPECT_EQ(risks["buyer info"], "");
  const int pay = RefOf(page, "ОфОрМиТь ЗаКаЗ");
  EXPECT_EQ(l.Do({{"action", "click"}, {"ref", pay}})["needs"], "payment");
  page = l.Do({{"action", "click"}, {"ref", pay}, {"confirmed", true}});
  EXPECT_EQ(page["note"], "Нажал «ОфОрМиТь ЗаКаЗ»");

  page = l.Do({{"action", "open"}, {"url", l.pages->url("/missing")}});
  ASSERT_EQ(page["ok"], true);
  EXPECT_EQ(page["status"], 404);
  EXPECT_EQ(page["note"], "Открыл " + l.pages->url("/missing") + " (HTTP 404)");
  // Back through the payment and the sign-in (and the first about:blank,
  // when the browser kept it as an entry) to the first page.
  int back = 0;
  util::Json went;
  for (; back < 4; ++back) {
    went = l.Do({{"action", "back"}});
    if (went["ok"] != true) break;
    EXPECT_EQ(went["note"], "Вернулся назад");
  }
  EXPECT_GE(back, 2);
  EXPECT_EQ(went["error"], "назад некуда: это первая страница");
}

TEST(CdpBrowserTest, SnapshotsNumberFoldAndCut) {
  Live l;
  if (!l.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  util::Json page = l.Do({{"action", "open"}, {"url", l.pages->url("/links")}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  ASSERT_EQ(page["elements"].size(), 80u);
  EXPECT_EQ(page["elements"][0]["label"], "ссылка 0");
  EXPECT_EQ(page["elements"][79]["ref"], 80);
  EXPECT_EQ(page["elements"][79]["href"], l.pages->url("/l79"));
  EXPECT_EQ(l.Do({{"action", "read"}})["elements"], page["elements"]);

  page = l.Do({{"action", "open"}, {"url", l.pages->url("/hidden")}});
  ASSERT_EQ(page["elements"].size(), 1u) << page["elements"].dump();
  EXPECT_EQ(page["elements"][0]["label"], "видна");

  page = l.Do({{"action", "open"}, {"url", l.pages->url("/long")}});
  EXPECT_EQ(page["title"], std::string(200, 'T'));
  const std::string text = page["text"];
  EXPECT_TRUE(text.ends_with("\n…[страница длиннее, текст обрезан]")) << text.substr(text.size() - 80);
  EXPECT_EQ(RuneCount(text), 12000 + RuneCount("\n…[страница длиннее, текст обрезан]"));

  page = l.Do({{"action", "open"}, {"url", l.pages->url("/countries")}});
  const std::string countries = page["text"];
  EXPECT_NE(countries.find("[список: выбрано «Страна номер 0»; вариантов 201: Страна номер 0, "), std::string::npos)
      << countries;
  EXPECT_NE(countries.find("…]"), std::string::npos);
  const int list = RefOf(page, "Страна");
  ASSERT_TRUE(list) << page["elements"].dump();
  EXPECT_EQ(l.Do({{"action", "type"}, {"ref", list}, {"text", "Марс"}})["error"],
            "вариант «Марс» на странице выключен — выбрать его нельзя");
  EXPECT_EQ(l.Do({{"action", "type"}, {"ref", list}, {"text", "Му"}})["error"],
            "в списке нет такого варианта; есть: Мурино; Мурманск");
  page = l.Do({{"action", "type"}, {"ref", list}, {"text", "мурм"}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  EXPECT_EQ(page["url"], l.pages->url("/chosen?c=c8"));
  EXPECT_EQ(page["note"], "Выбрал «Мурманск» в «Страна»");

  page = l.Do({{"action", "open"}, {"url", l.pages->url("/meta")}});
  EXPECT_EQ(page["ok"], false) << page.dump();
}

TEST(CdpBrowserTest, TheOwnerTakesOver) {
  Live l;
  if (!l.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  util::Json page = l.Do({{"action", "open"}, {"url", l.pages->url("/tab")}});
  ASSERT_EQ(page["ok"], true);
  page = l.Do({{"action", "click"}, {"ref", RefOf(page, "новая")}});
  EXPECT_EQ(page["url"], l.pages->url("/signin")) << page.dump();

  util::Json view = l.Do({{"action", "view"}});
  ASSERT_EQ(view["ok"], true) << view.dump();
  EXPECT_EQ(view["mime"], "image/jpeg");
  EXPECT_FALSE(view.contains("elements"));
  const auto jpeg = util::Base64Decode(view["image"].get<std::string>(), util::B64::kStd);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
  EXPECT_LE(view["width"].get<int>(), 1280);
  {
    std::ofstream shot(std::string(VELMORA_ARTIFACTS_DIR) + "/browser-owner-view.jpg", std::ios::binary);
    shot << *jpeg;
  }

  EXPECT_EQ(l.Do({{"action", "key"}, {"key", "F5"}})["error"], "такой клавиши нет");
  EXPECT_EQ(l.Do({{"action", "key"}, {"key", "Tab"}})["ok"], true);
  EXPECT_EQ(l.Do({{"action", "insert"}, {"text", "anna"}})["ok"], true);
  util::Json v;
  ASSERT_TRUE(l.m->current()->D->eval(l.ctx, "document.querySelector('[name=login]').value", &v));
  EXPECT_EQ(v, "anna");
  EXPECT_EQ(l.Do({{"action", "insert"}, {"text", ""}})["error"], "text — строка до 2000 знаков");
  for (const Json& bad : {Json(20000.5), Json(-1), Json("1")}) {
    EXPECT_EQ(l.Do({{"action", "tap"}, {"x", bad}, {"y", 1}})["error"], "x, y — точка на странице в пикселях");
  }
  EXPECT_EQ(l.Do({{"action", "tap"}, {"x", 20000}, {"y", 1}})["ok"], true);
  EXPECT_EQ(l.Do({{"action", "scroll"}, {"dy", 5001}})["error"], "dy — число до 5000");
  EXPECT_EQ(l.Do({{"action", "scroll"}, {"dy", -5000}})["ok"], true);
  // A window off the screen (as one covered or minimised) still scrolls.
  {
    const auto d = l.m->current()->D;
    Json window;
    ASSERT_TRUE(d->C->Call(l.ctx, "", "Browser.getWindowForTarget", Json{{"targetId", d->Target}}, &window));
    ASSERT_TRUE(d->C->Call(l.ctx, "", "Browser.setWindowBounds",
                           Json{{"windowId", window["windowId"]}, {"bounds", {{"left", 5000}, {"top", 0}}}}));
    const util::Json scrolled = l.Do({{"action", "scroll"}, {"dy", 300}});
    EXPECT_EQ(scrolled["ok"], true) << scrolled.dump();
  }
  EXPECT_EQ(l.Do({{"action", "nav"}, {"url", "http://[fe80::1]/"}})["error"], kMetadataAddress);
  const util::Json moved = l.Do({{"action", "nav"}, {"url", l.pages->url("/links")}});
  EXPECT_EQ(moved["url"], l.pages->url("/links"));
  EXPECT_EQ(moved["title"], "Ссылки");
  EXPECT_FALSE(moved.contains("image"));
}

}  // namespace
}  // namespace cdp

namespace cdp {
namespace {

// Takes connections on one address and answers each as a WebSocket server;
// counts what it took.
class WsListener {
 public:
  explicit WsListener(const std::string& address)
      : acceptor_(io_, {net::ip::make_address(address), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        beast::error_code ec;
        net::ip::tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        ++taken_;
        std::lock_guard lock(mu_);
        conns_.emplace_back([s = std::move(s)]() mutable {
          beast::error_code e;
          websocket::stream<net::ip::tcp::socket> ws(std::move(s));
          ws.accept(e);
          beast::flat_buffer buf;
          while (!e) ws.read(buf, e);
        });
      }
    });
  }
  ~WsListener() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  int taken() const { return taken_.load(); }

 private:
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::atomic<int> taken_ = 0;
  std::mutex mu_;
  std::vector<std::thread> conns_;
  std::thread thread_;
};

constexpr const char* kInNamespace = "VELMORA_TEST_IN_NETNS";

// Runs the named test again alone inside user, network and mount namespaces
// of its own, where 169.254.169.254 and 192.0.2.1 are addresses of the
// loopback interface and the system's hosts file names them meta.test and
// other.test. Whether the namespaces could be made.
bool RerunInNamespace(const std::string& test, std::string* output, int* status) {
  if (std::system("unshare -rnm true >/dev/null 2>&1") != 0) return false;
  testutil::TempDir dir;
  const std::string hosts = dir / "hosts";
  std::ofstream(hosts)
      << "127.0.0.1 localhost\n::1 localhost\n169.254.169.254 meta.test\n192.0.2.1 other.test\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd =
      std::string(kInNamespace) +
      "=1 unshare -rnm sh -c 'ip link set lo up && ip addr add 169.254.169.254/32 dev lo && "
      "ip addr add 192.0.2.1/32 dev lo && mount --bind \"$2\" /etc/hosts && "
      "exec \"$0\" --gtest_filter=\"$1\"' '" +
      self + "' '" + test + "' '" + hosts + "' 2>&1";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return false;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
  *status = ::pclose(f);
  return true;
}

TEST(CdpBrowserTest, WebSocketsNeverReachTheMetadataAddress) {
  if (!::getenv(kInNamespace)) {
    std::string out;
    int status = 0;
    if (!RerunInNamespace("CdpBrowserTest.WebSocketsNeverReachTheMetadataAddress", &out, &status)) {
      GTEST_SKIP() << "no network namespace can be made here";
    }
    if (out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }

  testutil::Chromium b;
  if (!b.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  WsListener meta("169.254.169.254"), other("192.0.2.1");
  {
    // The listener is there: a refusal below is the agent's doing.
    net::io_context io;
    net::ip::tcp::socket s(io);
    s.connect({net::ip::make_address("169.254.169.254"), static_cast<unsigned short>(meta.port())});
  }
  for (int i = 0; i < 500 && meta.taken() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(meta.taken(), 1);

  // Names are looked up by the system, as the agent does.
  const auto named = SystemResolver({}, "meta.test");
  ASSERT_TRUE(named && named->size() == 1 && (*named)[0] == *ParseIP("169.254.169.254"));
  testutil::Pages pages({{"/", {200, "<title>Страница</title>"}}});
  const Context ctx = Context{}.WithTimeout(std::chrono::seconds(90));
  auto p = Start(ctx, b.program, b.dir / "state");
  ASSERT_TRUE(p) << p.error().message();
  const std::shared_ptr<Client> c = p->C;
  auto d = Attach(ctx, c);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(c->Call(ctx, (*d)->Session, "Page.navigate", Json{{"url", pages.url("/")}}));
  Json href;
  while (!ctx.Done() && href != pages.url("/")) {
    href = nullptr;
    (void)(*d)->eval(ctx, "document.readyState == 'complete' ? location.href : ''", &href);
  }
  ASSERT_EQ(href, pages.url("/"));

  const std::string opener =
      "s.onopen = () => { s.close(); done('open'); }; s.onerror = () => done('error');";
  auto ws = [&](const std::string& url) {
    Json out;
    EXPECT_TRUE((*d)->eval(
        ctx, "new Promise(done => { const s = new WebSocket('" + url + "'); " + opener + " })",
        &out));
    return out.is_string() ? out.get<std::string>() : std::string("?");
  };
  auto fromWorker = [&](const std::string& url) {
    const std::string body =
        "const done = m => postMessage(m); const s = new WebSocket('" + url + "'); " + opener;
    Json out;
    EXPECT_TRUE(
        (*d)->eval(ctx,
                   "new Promise(r => { const w = new Worker(URL.createObjectURL(new Blob([" +
                       Json(body).dump() + "]))); w.onmessage = e => r(e.data); })",
                   &out));
    return out.is_string() ? out.get<std::string>() : std::string("?");
  };
  const std::string mp = std::to_string(meta.port()), op = std::to_string(other.port());

  // Other hosts are reached through the relay, by address and by name.
  EXPECT_EQ(ws("ws://192.0.2.1:" + op + "/"), "open");
  EXPECT_EQ(ws("ws://other.test:" + op + "/"), "open");
  EXPECT_EQ(fromWorker("ws://192.0.2.1:" + op + "/"), "open");
  EXPECT_EQ(other.taken(), 3);

  for (const std::string& url :
       {"ws://169.254.169.254:" + mp + "/", "wss://169.254.169.254:" + mp + "/",
        "ws://2852039166:" + mp + "/", "ws://0xA9FEA9FE:" + mp + "/",
        "ws://[::ffff:169.254.169.254]:" + mp + "/", "ws://meta.test:" + mp + "/"}) {
    EXPECT_EQ(ws(url), "error") << url;
  }
  EXPECT_EQ(fromWorker("ws://169.254.169.254:" + mp + "/"), "error");
  EXPECT_EQ(fromWorker("ws://meta.test:" + mp + "/"), "error");
  EXPECT_EQ(meta.taken(), 1) << "a WebSocket reached the metadata address";
  EXPECT_GE(p->Net->Refused(), 8u);

  (void)c->Call(ctx, "", "Browser.close");
  c->Close();
  EXPECT_TRUE(p->WaitExit(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace cdp
