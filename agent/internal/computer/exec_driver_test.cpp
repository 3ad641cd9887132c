#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/computer/computer.h"
#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"
#include "internal/testutil/xvfb.h"
#include "internal/util/strings.h"

namespace {

using namespace std::chrono_literals;
using computer::Context;
using computer::ExecDriver;

int Count(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

computer::Combo Parse(const char* text) { return *computer::ParseCombo(text); }

// One recorded run: its environment additions, standard input and arguments.
struct Seen {
  info::EnvList env;
  std::string in;
  std::vector<std::string> args;
};

void Record(ExecDriver& d, const std::string& os, std::vector<Seen>& seen, std::string answer = "ok") {
  d.GOOS = os;
  d.Env = {"PATH=/usr/bin"};
  d.Run = [&seen, answer](const Context&, const info::EnvList& env, const std::string& in,
                          const std::vector<std::string>& args) {
    seen.push_back({env, in, args});
    return computer::Ran{answer, std::nullopt};
  };
}

TEST(ExecDriver, LinuxRunsXdotoolAsThePartGivesIt) {
  std::vector<Seen> seen;
  ExecDriver d;
  Record(d, "linux", seen, "2560 1600\n");
  const Context ctx;
  ASSERT_TRUE(d.Click(ctx, 100.4, 200.5, "left", false));
  ASSERT_TRUE(d.Click(ctx, 1, 2, "right", true));
  ASSERT_TRUE(d.Scroll(ctx, 5, 6, 3));
  ASSERT_TRUE(d.Scroll(ctx, 5, 6, -3));
  ASSERT_TRUE(d.Type(ctx, "Привет, $HOME `id` {+}"));
  ASSERT_TRUE(d.Press(ctx, Parse("cmd+ctrl+a")));
  ASSERT_TRUE(d.Press(ctx, Parse("shift+f5")));
  ASSERT_TRUE(d.Press(ctx, Parse("delete")));
  ASSERT_TRUE(d.Press(ctx, Parse("alt+pagedown")));
  auto size = d.Screen(ctx);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->W, 2560);
  using V = std::vector<std::string>;
  const std::string typed = "Привет, $HOME `id` {+}";
  const std::vector<std::string> scripts = computer::XTypeScripts(typed, computer::kKeysPerCheck);
  ASSERT_EQ(scripts.size(), 6u);
  std::vector<V> want = {
      {"xdotool", "mousemove", "100", "201", "click", "1"},
      {"xdotool", "mousemove", "1", "2", "click", "--repeat", "2", "--delay", "60", "3"},
      {"xdotool", "mousemove", "5", "6", "click", "--repeat", "3", "5"},
      {"xdotool", "mousemove", "5", "6", "click", "--repeat", "3", "4"}};
  // Each few keys after a look at the focus.
  for (size_t i = 0; i < scripts.size(); ++i) {
    want.push_back({"xdotool", "getwindowfocus"});
    want.push_back({"xdotool", "-"});
  }
  want.insert(want.end(), {
      {"xdotool", "key", "ctrl+a"},
      {"xdotool", "key", "shift+F5"},
      {"xdotool", "key", "BackSpace"},
      {"xdotool", "key", "alt+Next"},
      {"xdotool", "getdisplaygeometry"}});
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i].args, want[i]) << i;
  for (size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(seen[5 + 2 * i].in, scripts[i]);
  EXPECT_EQ(scripts[0], "key --delay 20 U041F U0440 U0438 U0432\n");
  EXPECT_EQ(seen[0].env, info::EnvList{"PATH=/usr/bin"});

  auto tree = d.ReadTree(ctx, 10);
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().Is(computer::Errc::unsupported));
  EXPECT_TRUE(d.FocusSecure(ctx).error().Is(computer::Errc::unsupported));
  EXPECT_EQ(seen.size(), want.size());  // neither ran a program

  for (const char* bad : {"1920", "0 5", "wide tall", ""}) {
    ExecDriver b;
    Record(b, "linux", seen, bad);
    EXPECT_EQ(b.Screen(ctx).error().message(), std::string("не удалось узнать размер экрана: ") + bad);
  }
}

TEST(ExecDriver, LinuxTypingIsSplitIntoKeyScripts) {
  EXPECT_EQ(computer::XTypeScripts("a\r\nb\rc\td\x01\x7f"),
            std::vector<std::string>{"key --delay 20 U0061 Return U0062 Return U0063 Tab U0064\n"});
  EXPECT_EQ(
      computer::XTypeScripts("ёжик", 3),
      (std::vector<std::string>{"key --delay 20 U0451 U0436 U0438\n", "key --delay 20 U043A\n"}));
  EXPECT_EQ(computer::XTypeScripts("\xff"), std::vector<std::string>{"key --delay 20 UFFFD\n"});
  EXPECT_TRUE(computer::XTypeScripts("").empty());
}

TEST(ExecDriver, LinuxTypingStopsWhenTheFocusLeavesItsWindow) {
  ExecDriver d;
  d.GOOS = "linux";
  int looks = 0, runs = 0;
  d.Run = [&](const Context&, const info::EnvList&, const std::string&, const std::vector<std::string>& args) {
    if (args.back() == "getwindowfocus") return computer::Ran{++looks <= 3 ? "41\n" : "77\n", std::nullopt};
    ++runs;
    return computer::Ran{"", std::nullopt};
  };
  const auto r = d.Type({}, std::string(40, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), computer::kFocusMoved);
  EXPECT_EQ(runs, 3) << "keys went on after the focus moved";
}

TEST(ExecDriver, WindowsAndMacScriptsAsText) {
  const std::string click = computer::WinClickScript("left", true, 100.4, 200.5);
  EXPECT_NE(click.find("SetCursorPos(100, 201)"), std::string::npos);
  EXPECT_EQ(Count(click, "mouse_event(0x0002"), 2);
  EXPECT_EQ(Count(click, "Start-Sleep -Milliseconds 40"), 2);
  EXPECT_NE(computer::WinClickScript("middle", false, 0, 0).find("mouse_event(0x0040"), std::string::npos);
  EXPECT_NE(computer::WinScrollScript(3, 1, 1).find("(0x0800, 0, 0, -360,"), std::string::npos);
  EXPECT_NE(computer::WinScrollScript(-3, 1, 1).find("(0x0800, 0, 0, 360,"), std::string::npos);

  const std::string mac = computer::MacClickScript("left", true, 100.4, 200.5);
  EXPECT_NE(mac.find("CGPointMake(100.40,200.50)"), std::string::npos);
  EXPECT_NE(mac.find("ev(1,0,2)"), std::string::npos);
  EXPECT_NE(mac.find("ev(2,0,2)"), std::string::npos);
  EXPECT_NE(computer::MacScrollScript(3, 1, 1).find("CGEventCreateScrollWheelEvent(null,1,1,-3)"),
            std::string::npos);

  struct Case {
    const char* combo;
    const char* win;
    const char* mac;  // the AppleScript line, or the error
  };
  for (const Case& c : std::initializer_list<Case>{
           {"cmd+ctrl+a", "^a",
            "tell application \"System Events\" to key code 0 using {command down, control down}"},
           {"ctrl++", "^{+}", "клавиша \"+\" не поддерживается на macOS"},
           {"shift+f5", "+{F5}", "tell application \"System Events\" to key code 96 using {shift down}"},
           {"f01", "{F1}", "tell application \"System Events\" to key code 122"},
           {"enter", "{ENTER}", "tell application \"System Events\" to key code 36"},
           {"alt+(", "%{(}", "клавиша \"(\" не поддерживается на macOS"},
       }) {
    const computer::Combo combo = Parse(c.combo);
    EXPECT_EQ(computer::SendKeysCombo(combo.Mods, combo.Key), c.win) << c.combo;
    auto args = computer::MacKeyArgs(combo);
    EXPECT_EQ(args ? (*args)[2] : args.error().message(), c.mac) << c.combo;
  }
  EXPECT_EQ(computer::SendKeysEscape("a+b {x}\n^%~()[]\t"), "a{+}b {{}x{}}{ENTER}{^}{%}{~}{(}{)}{[}{]}\t");

  // The JavaScript for Automation scripts are JavaScript.
  if (Have("node")) {
    testutil::TempDir tmp;
    int n = 0;
    for (const std::string& js : {mac, computer::MacScrollScript(-3, 1, 2), computer::MacTreeScript(300)}) {
      const std::string file = tmp / ("s" + std::to_string(++n) + ".js");
      std::ofstream(file) << js;
      const auto [code, said] = proc::Output({"node", "--check", file});
      EXPECT_EQ(code, 0) << js;
    }
  }
}

TEST(ExecDriver, RequestTextsReachScriptsOnlyThroughVariablesOrInput) {
  for (const std::string os : {"windows", "darwin", "linux"}) {
    std::vector<Seen> a, b;
    ExecDriver da, db;
    Record(da, os, a);
    Record(db, os, b);
    const Context ctx;
    ASSERT_TRUE(da.Type(ctx, "plain"));
    ASSERT_TRUE(db.Type(ctx, "'\"; $(rm -rf /) `id` {+} %q\n'); }"));
    ASSERT_TRUE(da.Press(ctx, Parse("ctrl+a")));
    ASSERT_TRUE(db.Press(ctx, Parse("ctrl+'")));
    // Typing: the same program and script whatever the text.
    EXPECT_EQ(a[0].args, b[0].args) << os;
    if (os != "darwin") {
      EXPECT_EQ(a[1].args.size(), b[1].args.size()) << os;
      if (os == "windows") {
        EXPECT_EQ(a[1].args, b[1].args);
      }
    }
  }
  std::vector<Seen> w;
  ExecDriver win;
  Record(win, "windows", w);
  ASSERT_TRUE(win.Type(Context{}, "a+b"));
  EXPECT_EQ(info::Getenv(w[0].env, "VELMORA_TEXT"), "a{+}b");
  EXPECT_EQ(info::Getenv(w[0].env, "PATH"), "/usr/bin");
  std::vector<Seen> m;
  ExecDriver mac;
  Record(mac, "darwin", m);
  ASSERT_TRUE(mac.Type(Context{}, "a+b"));
  EXPECT_EQ(info::Getenv(m[0].env, "VELMORA_TEXT"), "a+b");
}

TEST(ExecDriver, FailedRunsAreExplained) {
  const Context ctx;
  struct Case {
    const char* os;
    const char* output;
    computer::Errc code;  // 0: plain
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"darwin", "execution error: Not authorized to send Apple events (-1743)",
            computer::Errc::automation, nullptr},
           {"darwin", "System Events got an error: osascript is not allowed assistive access (-25211)",
            computer::Errc::accessibility, nullptr},
           {"linux", "Error: Can't open display", computer::Errc{}, "exit status 1: Error: Can't open display"},
           {"linux", "not authorized", computer::Errc{}, "exit status 1: not authorized"},
       }) {
    ExecDriver d;
    d.GOOS = c.os;
    d.Run = [&](const Context&, const info::EnvList&, const std::string&, const std::vector<std::string>&) {
      return computer::Ran{c.output, util::Error("exit status 1")};
    };
    auto r = d.Click(ctx, 1, 1, "left", false);
    ASSERT_FALSE(r);
    if (c.text) {
      EXPECT_EQ(r.error().message(), c.text);
    } else {
      EXPECT_TRUE(r.error().Is(c.code)) << r.error().message();
    }
  }
  // 300 bytes of the output at most.
  ExecDriver d;
  d.Run = [](const Context&, const info::EnvList&, const std::string&, const std::vector<std::string>&) {
    return computer::Ran{std::string(10 << 20, 'x'), util::Error("exit status 2")};
  };
  EXPECT_EQ(d.Click(ctx, 1, 1, "left", false).error().message(), "exit status 2: " + std::string(300, 'x'));
}

TEST(ExecDriver, ASlowScriptIsKilledAndACancelledOneSaysSo) {
  ExecDriver d;
  d.Timeout = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = d.runIn(Context{}, {}, "", {"sh", "-c", "sleep 60; echo never"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "система не ответила вовремя (1 с)");
  EXPECT_TRUE(r.error().Is(computer::Errc::timeout));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  std::stop_source stop;
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  Context ctx;
  ctx.Stop = stop.get_token();
  r = d.runIn(ctx, {}, "", {"sleep", "60"});
  later.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "отменено: context canceled");

  // Output, standard error when that is all there is, and standard input.
  EXPECT_EQ(*d.runIn(Context{}, {}, "", {"sh", "-c", "echo out; echo err >&2"}), "out");
  EXPECT_EQ(*d.runIn(Context{}, {}, "", {"sh", "-c", "echo err >&2"}), "err");
  EXPECT_EQ(d.runIn(Context{}, {}, "", {"sh", "-c", "echo out; echo bad >&2; exit 4"}).error().message(),
            "exit status 4: bad");
  const std::string big(1 << 20, 'q');
  EXPECT_EQ(d.runIn(Context{}, {}, big, {"wc", "-c"}).value(), std::to_string(big.size()));
  EXPECT_EQ(*d.runIn(Context{}, {"VELMORA_TEXT=$HOME"}, "", {"sh", "-c", "printf %s \"$VELMORA_TEXT\""}),
            "$HOME");
}

TEST(ExecDriver, MacTrustIsReusedForFiveSecondsWhenYes) {
  ExecDriver d;
  d.GOOS = "darwin";
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  d.Now = [&] { return now; };
  int asked = 0;
  bool answer = false;
  d.IsTrusted = [&] {
    ++asked;
    return answer;
  };
  EXPECT_FALSE(d.Trusted());
  EXPECT_FALSE(d.Trusted());
  EXPECT_EQ(asked, 2);
  answer = true;
  EXPECT_TRUE(d.Trusted());
  now += 4s;
  EXPECT_TRUE(d.Trusted());
  EXPECT_EQ(asked, 3);
  now += 2s;
  EXPECT_TRUE(d.Trusted());
  EXPECT_EQ(asked, 4);
  ExecDriver linux;
  EXPECT_TRUE(linux.Trusted());
}

// What xev printed: one line per event and its details.
std::string Collect(const std::string& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Puts every letter of `text` beyond ASCII on a free keycode of the server.
// Otherwise xdotool binds each such letter to a spare keycode and unbinds it
// at once, and a busy client that reads the key late finds another letter
// there, or none. Done while a client is connected: the server brings back
// its own keymap when the last one goes.
bool MapLetters(ExecDriver& d, const Context& ctx, const std::string& text) {
  std::vector<char32_t> letters;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3f);
    i += extra + 1;
    if (cp >= 0x80 && std::find(letters.begin(), letters.end(), cp) == letters.end()) letters.push_back(cp);
  }
  if (letters.empty()) return true;
  auto keys = d.runIn(ctx, {}, "", {"xmodmap", "-pke"});
  if (!keys) return false;
  std::vector<std::string> args{"xmodmap"};
  std::istringstream lines(*keys);
  std::size_t used = 0;
  for (std::string line; used < letters.size() && std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keycode, code, eq, rest;
    if (!(words >> keycode >> code >> eq) || keycode != "keycode" || eq != "=" || (words >> rest)) continue;
    char sym[16];
    std::snprintf(sym, sizeof sym, "U%04X", static_cast<unsigned>(letters[used++]));
    args.insert(args.end(), {"-e", "keycode " + code + " = " + sym});
  }
  return used == letters.size() && d.runIn(ctx, {}, "", args);
}

TEST(ExecDriver, XdotoolReachesAWindowOfAnXServer) {
  for (const char* tool : {"Xvfb", "xdotool", "xev", "stdbuf", "xmodmap"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testutil::Xvfb x("1280x800x24");
  ASSERT_TRUE(x.ok());
  testutil::TempDir tmp;
  const std::string log = tmp / "xev.txt";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  proc::Cmd xev;
  xev.Args = {"stdbuf", "-oL", "xev", "-geometry", "600x400+0+0", "-event", "keyboard", "-event",
              "button"};
  xev.Env = info::Setenv(x.Env(), "LC_ALL", "C.UTF-8");
  xev.Stdout = fd;
  ASSERT_TRUE(xev.Start());
  ::close(fd);
  struct Reap {
    proc::Cmd& cmd;
    ~Reap() {
      ::kill(cmd.Pid(), SIGTERM);
      (void)cmd.Wait();
    }
  } reap{xev};
  ExecDriver d;
  d.Env = x.Env();
  const Context ctx;
  // The window, focused: no window manager does it here. Only a mapped
  // window takes the focus, and the name is set before the map.
  auto win = d.runIn(ctx, {}, "", {"xdotool", "search", "--sync", "--onlyvisible", "--name", "Event Tester"});
  ASSERT_TRUE(win) << win.error().message();
  const std::string id = win->substr(0, win->find('\n'));
  ASSERT_TRUE(d.runIn(ctx, {}, "", {"xdotool", "windowfocus", "--sync", id}));
  const std::string text = "Привет, $HOME `id` {+}";
  ASSERT_TRUE(MapLetters(d, ctx, text));

  computer::Service svc(&d);
  ASSERT_TRUE(svc.Click(ctx, "", true, 100, 100, 0, 0));
  ASSERT_TRUE(svc.Scroll(ctx, 2, 100, 100, 0, 0));
  ASSERT_TRUE(svc.Press(ctx, "ctrl+a"));
  auto typed = svc.Type(ctx, text, false);
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_FALSE(*typed);
  ASSERT_TRUE(svc.Press(ctx, "Return"));
  // The last key's release is the end of what xdotool sent.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (Collect(log).find("keysym 0xff0d, Return") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string got = Collect(log);
  const auto count = [&](const std::string& s) { return Count(got, s); };
  EXPECT_EQ(count("ButtonPress event"), 4) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n') > 0, true);
  EXPECT_GE(count("button 1,"), 2);  // twice down and up
  EXPECT_GE(count("button 5,"), 2);
  EXPECT_NE(got.find("state 0x4, keycode"), std::string::npos);  // a with Ctrl held
  // The characters that arrived, in order, from each key press.
  std::string chars;
  const std::regex press(
      R"re(KeyPress event[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*\n    XmbLookupString gives \d+ bytes: (?:\([0-9a-f ]+\) )?"([^\n]*)"\n)re");
  for (auto it = std::sregex_iterator(got.begin(), got.end(), press); it != std::sregex_iterator(); ++it) {
    chars += (*it)[1].str();
  }
  EXPECT_NE(chars.find(text), std::string::npos) << chars;
}

}  // namespace

namespace {

// A text field of a real toolkit: what typing, selecting and Return leave in it.
std::string Entry(const testutil::Xvfb& x, const std::string& letters,
                  const std::function<void(computer::Service&)>& act,
                  const char* agentLocale = nullptr) {
  testutil::TempDir home;
  info::EnvList env = info::Setenv(x.Env(), "HOME", home.path());
  env = info::Setenv(env, "NO_AT_BRIDGE", "1");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "<pipe>";
  util::UniqueFd rd(fds[0]), wr(fds[1]);
  proc::Cmd z;
  z.Args = {"zenity", "--entry", "--title=Velmora entry", "--text=Имя"};
  z.Env = env;
  z.Stdout = wr.get();
  if (!z.Start()) return "<zenity>";
  wr.reset();
  ExecDriver d;
  d.Env = env;
  if (agentLocale) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
      d.Env = info::Setenv(d.Env, name, agentLocale);
  }
  const Context ctx;
  // Keys go to the focused window only once it is mapped (its name comes
  // before the map); without the focus the dialog would wait forever.
  auto win = d.runIn(ctx, {}, "", {"xdotool", "search", "--sync", "--onlyvisible", "--name", "Velmora entry"});
  const bool focused =
      win && d.runIn(ctx, {}, "", {"xdotool", "windowfocus", "--sync", win->substr(0, win->find('\n'))});
  if (!focused || !MapLetters(d, ctx, letters)) {
    ::kill(z.Pid(), SIGTERM);
    (void)z.Wait();
    return focused ? "<no keymap>" : "<no focus>";
  }
  computer::Service svc(&d);
  act(svc);
  // A failed step leaves the dialog open.
  if (::testing::Test::HasFatalFailure()) ::kill(z.Pid(), SIGTERM);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(rd.get(), buf, sizeof buf)) > 0;) out.append(buf, n);
  (void)z.Wait();
  return std::string(util::TrimSpace(out));
}

TEST(ExecDriver, TypingArrivesLiterallyInATextFieldAndCtrlASelectsIt) {
  for (const char* tool : {"Xvfb", "xdotool", "zenity", "xmodmap"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testutil::Xvfb x("1280x800x24");
  ASSERT_TRUE(x.ok());
  const Context ctx;
  const std::string text = "Привет, $HOME `id` {+}";
  EXPECT_EQ(Entry(x, text,
                  [&](computer::Service& svc) {
                    ASSERT_TRUE(svc.Type(ctx, text, false));
                    ASSERT_TRUE(svc.Press(ctx, "enter"));
                  }),
            text);
  // The agent's locale does not decide what arrives.
  const std::string unicode = "Ёлка: «мир» & 'x' 5€ $HOME";
  EXPECT_EQ(Entry(
                x, unicode,
                [&](computer::Service& svc) {
                  const auto typed = svc.Type(ctx, unicode, false);
                  ASSERT_TRUE(typed) << typed.error().message();
                  ASSERT_TRUE(svc.Press(ctx, "enter"));
                },
                "C"),
            unicode);
  EXPECT_EQ(Entry(x, "",
                  [&](computer::Service& svc) {
                    ASSERT_TRUE(svc.Type(ctx, "old text", false));
                    ASSERT_TRUE(svc.Press(ctx, "ctrl+a"));
                    ASSERT_TRUE(svc.Type(ctx, "Z", false));
                    ASSERT_TRUE(svc.Press(ctx, "Return"));
                  }),
            "Z");
}

}  // namespace

namespace {

TEST(ExecDriver, TheTreeScriptsTakeTheLimitAndTheirOutputIsRead) {
  const Context ctx;
  std::vector<Seen> seen;
  ExecDriver win;
  Record(win, "windows", seen,
         R"({"app":"notepad","window":"a.txt","elements":[{"role":"Edit","title":"","value":"hi",)"
         R"("x":1,"y":2,"w":3,"h":4,"depth":1,"secure":false,"extra":5}],"truncated":true,"more":1})");
  auto t = win.ReadTree(ctx, 7);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->App, "notepad");
  ASSERT_EQ(t->Elements.size(), 1u);
  EXPECT_EQ(t->Elements[0].Value, "hi");
  EXPECT_EQ(t->Elements[0].H, 4);
  EXPECT_TRUE(t->Truncated);
  ASSERT_TRUE(win.ReadTree(ctx, 300));
  EXPECT_EQ(info::Getenv(seen[0].env, "VELMORA_TREE_MAX"), "7");
  EXPECT_EQ(info::Getenv(seen[0].env, "VELMORA_TREE_BUDGET"), "10");
  EXPECT_EQ(info::Getenv(seen[1].env, "VELMORA_TREE_MAX"), "300");
  EXPECT_EQ(seen[0].args, seen[1].args);  // the limit never enters the script
  EXPECT_EQ(seen[0].args[0], "powershell.exe");

  seen.clear();
  ExecDriver mac;
  Record(mac, "darwin", seen, R"({"app":"","window":"","elements":[],"truncated":false})");
  auto empty = mac.ReadTree(ctx, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Elements.empty());
  EXPECT_FALSE(empty->Truncated);
  EXPECT_NE(seen[0].args[4].find("max=1;"), std::string::npos);

  const std::string junk = "osascript: " + std::string(200, '#');
  ExecDriver bad;
  Record(bad, "darwin", seen, junk);
  EXPECT_EQ(bad.ReadTree(ctx, 5).error().message(),
            "дерево элементов не прочиталось: " + junk.substr(0, 100));

  ExecDriver slow;
  slow.GOOS = "windows";
  slow.Timeout = std::chrono::milliseconds(100);
  slow.Run = [](const Context& c, const info::EnvList&, const std::string&, const std::vector<std::string>&) {
    while (!c.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return computer::Ran{"", util::Error("signal: killed")};
  };
  auto late = slow.ReadTree(ctx, 5);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(computer::Errc::timeout));
  EXPECT_EQ(late.error().message(),
            "дерево элементов окна не успело прочитаться: окно слишком сложное или программа не "
            "отвечает; возьми меньше max или смотри снимок экрана (система не ответила вовремя (0 с))");
}

}  // namespace
