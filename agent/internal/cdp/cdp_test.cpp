#include "internal/cdp/cdp.h"

#include <gtest/gtest.h>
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
#include "internal/testutil/temp_dir.h"
#include "internal/testutil/xvfb.h"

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

// The browser of the tests: chromium, with --no-sandbox added when the tests
// run as root (the product's own arguments stay as they are).
struct Browser {
  testutil::TempDir dir;
  std::string program;
  std::optional<testutil::Xvfb> x;

  bool Setup() {
    if (!std::filesystem::exists("/usr/bin/chromium")) return false;
    x.emplace();
    if (!x->ok()) return false;
    ::setenv("DISPLAY", x->display().c_str(), 1);
    program = dir / "chromium";
    std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/chromium " << (::geteuid() == 0 ? "--no-sandbox " : "")
                           << "--disable-gpu --disable-dev-shm-usage \"$@\"\n";
    ::chmod(program.c_str(), 0755);
    return true;
  }
};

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

  auto c = Client::Dial(ctx, p->WS);
  ASSERT_TRUE(c) << c.error().message();
  auto d = Attach(ctx, *c);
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

  auto fetch = [&](const std::string& url) {
    Json out;
    EXPECT_TRUE((*d)->eval(ctx, "fetch('" + url + "', {mode: 'no-cors'}).then(() => 'ok', () => 'blocked')", &out));
    return out.is_string() ? out.get<std::string>() : std::string("?");
  };
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(p->Port) + "/json/version"), "ok");
  EXPECT_EQ(fetch("data:text/plain,hi"), "ok");
  EXPECT_EQ(fetch("http://169.254.169.254/latest/meta-data/"), "blocked");
  EXPECT_EQ(fetch("http://0xA9FEA9FE/"), "blocked");
  EXPECT_EQ(fetch("http://localhost:" + std::to_string(p->Port) + "/json/version"), "blocked");
  EXPECT_EQ(fetch("http://unknown.test/"), "blocked");

  (void)(*c)->Call(ctx, "", "Browser.close");
  (*c)->Close();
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
