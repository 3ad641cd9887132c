#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/computer/computer.h"
#include "internal/proc/proc.h"
#include "internal/testutil/chromium.h"
#include "internal/testutil/http_pages.h"
#include "internal/testutil/shell.h"
#include "internal/util/strings.h"

namespace agent {
namespace {

class BrowserOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Runtime rt;
    rt.StateDir = dir / "state";
    a = std::make_unique<Agent>(rt);
  }
  Json Run(Json req) {
    req["op"] = "browser";
    auto r = a->ops.at("browser")(std::stop_token(), nullptr, "q1", req);
    return r ? **r : Json{{"refused", r.error().message()}};
  }

  testutil::TempDir dir;
  std::unique_ptr<Agent> a;
};

TEST_F(BrowserOpsTest, TheGrantGatesTheBrowserBeforeAnyManager) {
  EXPECT_EQ(Run({{"action", "read"}}),
            (Json{{"ok", false}, {"error", "браузер не открыт: сначала browser_open"}}));
  a->SetGranted({"files"});
  EXPECT_EQ(Run({{"action", "open"}, {"url", "https://example.com/"}}),
            (Json{{"refused", "the browser is switched off for this machine (access «browser»)"}}));
  a->SetGranted({"browser"});
  EXPECT_EQ(Run({{"action", "close"}, {"tab", 3}}),
            (Json{{"ok", true}, {"closed", true}, {"note", "Закрыл браузер"}}));
}

TEST_F(BrowserOpsTest, AClosedBrowserOpensAgainThroughTheSameManager) {
  testutil::Chromium c;
  if (!c.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  a->BrowserProgram = c.program;
  Json page = Run({{"action", "open"}, {"url", "data:text/html,<title>Раз</title>"}});
  EXPECT_EQ(page["error"], "нужен адрес http:// или https://");
  page = Run({{"action", "open"}, {"url", "http://169.254.169.254/"}});
  EXPECT_EQ(page["error"], "адрес метаданных облака запрещён");
  // A page the browser cannot reach still opens a browser and answers.
  page = Run({{"action", "open"}, {"url", "http://127.0.0.1:9/"}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  cdp::Manager* first = &a->getBrowser();
  ASSERT_TRUE(first->current().has_value());
  a->closeBrowser();
  EXPECT_FALSE(first->current().has_value());
  EXPECT_EQ(Run({{"action", "read"}})["error"], "браузер не открыт: сначала browser_open");
  page = Run({{"action", "open"}, {"url", "http://127.0.0.1:9/"}});
  EXPECT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_EQ(&a->getBrowser(), first);
  EXPECT_TRUE(first->current().has_value());
}

// Live processes (zombies aside) of a process group.
int GroupMembers(pid_t group) {
  int n = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') ++n;
  }
  ::closedir(d);
  return n;
}

template <class F>
bool Eventually(F pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The first visible window of a process, as the desktop sees it.
std::string WindowOf(pid_t pid) {
  std::string window;
  Eventually([&] {
    window = std::string(util::TrimSpace(
        testutil::Shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " | head -1").first));
    return !window.empty();
  });
  return window;
}

void Focus(const std::string& window) {
  Eventually([&] {
    (void)testutil::Shell("xdotool windowfocus --sync " + window);
    return std::string(util::TrimSpace(testutil::Shell("xdotool getwindowfocus").first)) == window;
  });
}

TEST_F(BrowserOpsTest, DesktopInputNeverReachesTheBrowserAndAWithdrawnGrantEndsIt) {
  testutil::Chromium c;
  if (!c.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  if (!testutil::Shell("command -v xdotool").second) GTEST_SKIP() << "xdotool is missing";
  a->BrowserProgram = c.program;
  a->Env = info::Environ();
  a->SyncGrants = true;
  a->SetGranted({"browser", "accessibility"});
  const Json page = Run({{"action", "open"}, {"url", "http://127.0.0.1:9/"}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  const pid_t pid = a->browserPid();
  ASSERT_GT(pid, 0);

  const std::string window = WindowOf(pid);
  ASSERT_FALSE(window.empty());
  const std::string geometry = testutil::Shell("xdotool getwindowgeometry --shell " + window).first;
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream in(geometry);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
    if (line.starts_with("WIDTH=")) w = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) h = std::stoi(line.substr(7));
  }
  ASSERT_GT(w, 0) << geometry;
  (void)testutil::Shell("xdotool windowfocus --sync " + window);

  const auto desktop = [&](const std::string& op, Json req) {
    req["op"] = op;
    req["shot_w"] = 1280;
    req["shot_h"] = 800;
    auto r = a->ops.at(op)(std::stop_token(), nullptr, "d1", req);
    return r ? std::string("done") : r.error().message();
  };
  const std::string refused =
      "desktop input does not reach the agent's own browser: use the browser requests";
  EXPECT_EQ(desktop("pointer_click", {{"x", x + w / 2}, {"y", y + h / 2}}), refused);
  EXPECT_EQ(desktop("pointer_scroll", {{"x", x + 5}, {"y", y + 5}, {"dy", 3}}), refused);
  EXPECT_EQ(desktop("keys_type", {{"text", "secret"}, {"confirmed_secure", true}}), refused);
  EXPECT_EQ(desktop("keys_press", {{"combo", "enter"}}), refused);
  // Beside the browser the desktop is the model's.
  if (x + w < 1270) {
    EXPECT_EQ(desktop("pointer_click", {{"x", 1275}, {"y", 795}}), "done");
  }

  // Taken back: the browser and every process of it end at once.
  a->SetGrants({"accessibility"}, false);
  EXPECT_EQ(a->browserPid(), 0);
  EXPECT_TRUE(Eventually([&] { return GroupMembers(pid) == 0; }));
  EXPECT_EQ(Run({{"action", "open"}, {"url", "http://127.0.0.1:9/"}}),
            (Json{{"refused", "the browser is switched off for this machine (access «browser»)"}}));
  EXPECT_EQ(GroupMembers(pid), 0);
}

TEST_F(BrowserOpsTest, TypingStopsTheMomentTheFocusMovesToTheBrowser) {
  testutil::Chromium c;
  if (!c.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  if (!testutil::Shell("command -v xdotool && command -v zenity").second) GTEST_SKIP() << "xdotool or zenity is missing";
  a->BrowserProgram = c.program;
  a->Env = info::Environ();
  a->SetGranted({"browser", "accessibility"});
  testutil::Pages pages({{"/", {200, "<title>Вход</title><input id=t style='position:fixed;inset:0'>"}}});
  ASSERT_TRUE(Run({{"action", "open"}, {"url", pages.url("/")}}).contains("ok"));
  const std::string browser = WindowOf(a->browserPid());
  ASSERT_FALSE(browser.empty());
  const auto inPage = [&](const std::string& script) {
    util::Json v;
    const cdp::Context ctx = cdp::Context{}.WithTimeout(std::chrono::seconds(20));
    auto s = a->getBrowser().current();
    return s && s->D->eval(ctx, script, &v) && v.is_string() ? v.get<std::string>() : std::string("?");
  };
  const auto typedInBrowser = [&] { return inPage("document.getElementById('t').value"); };
  // The page's field holds the keyboard inside the browser, not its address bar.
  Focus(browser);
  (void)testutil::Shell("xdotool mousemove --window " + browser + " 300 300 click 1");
  ASSERT_TRUE(Eventually([&] { return inPage("document.activeElement.id") == "t"; }));

  // The owner's own window, where typing begins.
  testutil::TempDir home;
  proc::Cmd term;
  term.Args = {"zenity", "--entry", "--title=Owner terminal", "--text=Input"};
  term.Env = info::Setenv(info::Setenv(info::Environ(), "HOME", home.path()), "NO_AT_BRIDGE", "1");
  ASSERT_TRUE(term.Start());
  struct Reap {
    proc::Cmd& cmd;
    ~Reap() {
      proc::KillGroup(cmd.Pid(), true);
      (void)cmd.Wait();
    }
  } reap{term};
  const std::string owner = WindowOf(term.Pid());
  ASSERT_FALSE(owner.empty());
  Focus(owner);

  // The browser takes the focus after the second run of keys.
  int runs = 0;
  auto d = std::make_unique<computer::ExecDriver>();
  d->Env = a->Env;
  d->Run = [&](const computer::Context& ctx, const info::EnvList& env, const std::string& in,
               const std::vector<std::string>& args) {
    const computer::Ran r = a->desktopRun(ctx, env, in, args);
    if (args.size() == 2 && args[1] == "-" && ++runs == 2) Focus(browser);
    return r;
  };
  a->ComputerDriver = std::move(d);
  auto r = a->ops.at("keys_type")(std::stop_token(), nullptr, "k1",
                                  Json{{"op", "keys_type"}, {"text", "password-of-the-owner-123"}, {"confirmed_secure", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "desktop input does not reach the agent's own browser: use the browser requests");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(typedInBrowser(), "");
  // Keys sent straight there would land: the field is focused.
  (void)testutil::Shell("xdotool type z");
  EXPECT_TRUE(Eventually([&] { return typedInBrowser() == "z"; }));
  a->closeBrowser();
}

TEST(BrowserDownloads, LandOnlyInTheAgentsFolderAndAreNamed) {
  testutil::Chromium c;
  if (!c.Setup()) GTEST_SKIP() << "chromium or Xvfb is missing";
  testutil::TempDir dir;
  // The browser's default place, had the agent given none.
  const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  struct Home {
    std::string was;
    ~Home() { ::setenv("HOME", was.c_str(), 1); }
  } restore{home};
  std::filesystem::create_directories(dir / "work");
  config::Runtime rt;
  rt.StateDir = dir / "state";
  rt.Folders = {{"work", dir / "work"}};
  Agent a(rt);
  a.BrowserProgram = c.program;
  a.SyncGrants = true;
  std::vector<Json> told;  // every download named, with the note of its answer
  const auto run = [&](Json req) {
    req["op"] = "browser";
    auto r = a.ops.at("browser")(std::stop_token(), nullptr, "q1", req);
    const Json answer = r ? **r : Json{{"refused", r.error().message()}};
    if (answer.contains("downloads")) {
      for (Json d : answer["downloads"]) {
        d["note"] = answer["note"];
        told.push_back(d);
      }
    }
    return answer;
  };
  // The page saves a script by itself as soon as it opens.
  testutil::Pages pages({{"/", {200, "<title>Файл</title><body><script>const a = document.createElement('a');"
                                     "a.href = URL.createObjectURL(new Blob(['echo hi'])); a.download = 'run.sh';"
                                     "document.body.append(a); a.click();</script>"}}});
  const auto downloaded = [&](const char* want) {
    Eventually([&] { return (!told.empty() && told.back()["state"] == want) || !run({{"action", "read"}}).contains("ok"); });
    return told.empty() ? Json() : told.back();
  };
  const auto nowhere = [&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.path().filename() == "run.sh") return e.path().string();
    }
    return std::string();
  };

  a.SetGrants({"browser"}, false);
  ASSERT_TRUE(run({{"action", "open"}, {"url", pages.url("/")}}).contains("ok"));
  Json d = downloaded("refused");
  ASSERT_EQ(told.size(), 1u) << d.dump();
  EXPECT_EQ(d["file"], "run.sh");
  EXPECT_NE(d["note"].get<std::string>().find("«run.sh»: не скачано, нет доступа к файлам"), std::string::npos) << d;
  EXPECT_EQ(nowhere(), "");

  a.SetGrants({"browser", "files"}, false);
  ASSERT_TRUE(run({{"action", "open"}, {"url", pages.url("/")}}).contains("ok"));
  d = downloaded("completed");
  const std::string folder = dir / (std::string("work/") + Agent::kBrowserDownloads);
  EXPECT_EQ(d["folder"], folder) << d;
  EXPECT_EQ(d["path"], folder + "/run.sh") << d;
  EXPECT_NE(d["note"].get<std::string>().find("Скачан файл «run.sh» в папку " + folder), std::string::npos) << d;
  EXPECT_EQ(nowhere(), folder + "/run.sh");
  EXPECT_EQ(testutil::Slurp(folder + "/run.sh"), "echo hi");
  // Files taken back: the running browser saves nothing from then on, before any request.
  a.SetGrants({"browser"}, false);
  auto s = a.getBrowser().current();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->D->downloadFolder(), "");
  // The browser's open connections end before the pages do.
  a.closeBrowser();
}

}  // namespace
}  // namespace agent
