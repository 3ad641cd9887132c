#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "internal/computer/computer.h"
#include "internal/proc/proc.h"
#include "internal/screen/screen.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/json.h"
#include "internal/util/strings.h"

namespace computer {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxOutput = 1 << 20;

// Windows and Linux take whole pixels: halves go up.
long Whole(double v) { return static_cast<long>(std::floor(v + 0.5)); }

std::string Clip300(std::string_view s) { return std::string(s.substr(0, 300)); }

std::string Hex(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

const std::map<std::string_view, std::string_view>& SendKeysNames() {
  static const std::map<std::string_view, std::string_view> m = {
      {"enter", "{ENTER}"}, {"escape", "{ESC}"}, {"tab", "{TAB}"},   {"space", " "},
      {"backspace", "{BACKSPACE}"}, {"forwarddelete", "{DELETE}"},   {"up", "{UP}"},
      {"down", "{DOWN}"},   {"left", "{LEFT}"},  {"right", "{RIGHT}"}, {"home", "{HOME}"},
      {"end", "{END}"},     {"pageup", "{PGUP}"}, {"pagedown", "{PGDN}"}};
  return m;
}

const std::map<std::string_view, std::string_view>& XKeyNames() {
  static const std::map<std::string_view, std::string_view> m = {
      {"enter", "Return"}, {"escape", "Escape"}, {"tab", "Tab"},     {"space", "space"},
      {"backspace", "BackSpace"}, {"forwarddelete", "Delete"},       {"up", "Up"},
      {"down", "Down"},    {"left", "Left"},     {"right", "Right"}, {"home", "Home"},
      {"end", "End"},      {"pageup", "Prior"},  {"pagedown", "Next"}};
  return m;
}

const std::map<std::string_view, int>& MacKeyCodes() {
  static const std::map<std::string_view, int> m = {
      {"a", 0},   {"s", 1},   {"d", 2},   {"f", 3},   {"h", 4},   {"g", 5},   {"z", 6},
      {"x", 7},   {"c", 8},   {"v", 9},   {"b", 11},  {"q", 12},  {"w", 13},  {"e", 14},
      {"r", 15},  {"y", 16},  {"t", 17},  {"1", 18},  {"2", 19},  {"3", 20},  {"4", 21},
      {"6", 22},  {"5", 23},  {"=", 24},  {"9", 25},  {"7", 26},  {"-", 27},  {"8", 28},
      {"0", 29},  {"]", 30},  {"o", 31},  {"u", 32},  {"[", 33},  {"i", 34},  {"p", 35},
      {"enter", 36}, {"l", 37}, {"j", 38}, {"'", 39}, {"k", 40},  {";", 41},  {"\\", 42},
      {",", 43},  {"/", 44},  {"n", 45},  {"m", 46},  {".", 47},  {"tab", 48}, {"space", 49},
      {"`", 50},  {"backspace", 51}, {"escape", 53}, {"f5", 96}, {"f6", 97}, {"f7", 98},
      {"f3", 99}, {"f8", 100}, {"f9", 101}, {"f11", 103}, {"f10", 109}, {"f12", 111},
      {"home", 115}, {"pageup", 116}, {"forwarddelete", 117}, {"f4", 118}, {"end", 119},
      {"f2", 120}, {"pagedown", 121}, {"f1", 122}, {"left", 123}, {"right", 124},
      {"down", 125}, {"up", 126}};
  return m;
}

// f01 is f1 for the tables keyed by the plain name.
std::string FKey(std::string_view key) {
  if (key.size() == 3 && key[0] == 'f' && key[1] == '0') return "f" + std::string(key.substr(2));
  return std::string(key);
}

constexpr std::string_view kWinHeader = R"ps(Add-Type -AssemblyName System.Windows.Forms
Add-Type -Namespace Velmora -Name U -MemberDefinition @'
[DllImport("user32.dll")] public static extern bool SetProcessDPIAware();
[DllImport("user32.dll")] public static extern bool SetCursorPos(int x, int y);
[DllImport("user32.dll")] public static extern void mouse_event(uint flags, uint dx, uint dy, int data, System.UIntPtr extra);
[DllImport("user32.dll")] public static extern int GetSystemMetrics(int index);
'@
[void][Velmora.U]::SetProcessDPIAware()
)ps";

constexpr std::string_view kWinSendKeys =
    "Add-Type -AssemblyName System.Windows.Forms\n"
    "[System.Windows.Forms.SendKeys]::SendWait($env:%s)\n";

constexpr std::string_view kMacType =
    "ObjC.import('Foundation');"
    "var t=$.NSProcessInfo.processInfo.environment.objectForKey('VELMORA_TEXT').js;"
    "Application('System Events').keystroke(t);'ok'";

constexpr std::string_view kMacFocus =
    "var se=Application('System Events');var out='unknown';"
    "try{var p=se.processes.whose({frontmost:true})[0];"
    "var el=p.attributes.byName('AXFocusedUIElement').value();"
    "var sub='',role='';"
    "try{sub=String(el.attributes.byName('AXSubrole').value()||'')}catch(e){}"
    "try{role=String(el.attributes.byName('AXRole').value()||'')}catch(e){}"
    "if(sub=='AXSecureTextField'||role=='AXSecureTextField'){out='secure'}"
    "else if(sub!=''||role!=''){out='plain'}}catch(e){}out";

constexpr std::string_view kMacScreen =
    "ObjC.import('CoreGraphics');var b=$.CGDisplayBounds($.CGMainDisplayID());"
    "JSON.stringify([b.size.width,b.size.height])";

// The front window's elements through UI Automation, breadth-first.
constexpr std::string_view kWinTree = R"ps(Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
Add-Type -Namespace Velmora -Name T -MemberDefinition @'
[DllImport("user32.dll")] public static extern bool SetProcessDPIAware();
[DllImport("user32.dll")] public static extern System.IntPtr GetForegroundWindow();
'@
[void][Velmora.T]::SetProcessDPIAware()
$max = 0; [void][int]::TryParse($env:VELMORA_TREE_MAX, [ref]$max); if ($max -lt 1) { $max = 100 }
$budget = 0; [void][int]::TryParse($env:VELMORA_TREE_BUDGET, [ref]$budget); if ($budget -lt 1) { $budget = 10 }
$sw = [System.Diagnostics.Stopwatch]::StartNew()
$r = [ordered]@{ app = ''; window = ''; elements = New-Object System.Collections.ArrayList; truncated = $false }
function Cut($s, $n) { if ($null -eq $s) { return '' }; $t = [string]$s; if ($t.Length -gt $n) { $t = $t.Substring(0, $n) }; return $t }
function Num($v) { $d = [double]$v; if ([double]::IsNaN($d) -or [double]::IsInfinity($d)) { return 0 }; return [math]::Round($d, [System.MidpointRounding]::ToEven) }
$valueRoles = @('Edit', 'Document', 'Text', 'ComboBox', 'CheckBox', 'RadioButton', 'Slider', 'Spinner')
try {
  $h = [Velmora.T]::GetForegroundWindow()
  if ($h -ne [System.IntPtr]::Zero) {
    $win = [System.Windows.Automation.AutomationElement]::FromHandle($h)
    $r.window = Cut $win.Current.Name 200
    try { $r.app = (Get-Process -Id $win.Current.ProcessId -ErrorAction Stop).ProcessName } catch { }
    $walker = [System.Windows.Automation.TreeWalker]::ControlViewWalker
    $queue = New-Object System.Collections.Queue
    $queue.Enqueue(@($win, 0))
    while ($queue.Count -gt 0) {
      if ($r.elements.Count -ge $max -or $sw.Elapsed.TotalSeconds -gt $budget) { $r.truncated = $true; break }
      $item = $queue.Dequeue(); $el = $item[0]; $depth = $item[1]
      try {
        $c = $el.Current
        $role = $c.ControlType.ProgrammaticName -replace '^ControlType\.', ''
        $secure = [bool]$c.IsPassword
        $rect = $c.BoundingRectangle
        $value = ''
        if (-not $secure -and $valueRoles -contains $role) {
          $p = $null
          if ($el.TryGetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern, [ref]$p)) { $value = Cut $p.Current.Value 200 }
        }
        [void]$r.elements.Add([ordered]@{ role = $role; title = (Cut $c.Name 120); value = $value; x = (Num $rect.X); y = (Num $rect.Y); w = (Num $rect.Width); h = (Num $rect.Height); depth = $depth; secure = $secure })
      } catch { continue }
      if ($depth -lt 5) {
        try {
          $child = $walker.GetFirstChild($el); $n = 0
          while ($null -ne $child -and $n -lt 40 -and $sw.Elapsed.TotalSeconds -le $budget) {
            $queue.Enqueue(@($child, ($depth + 1))); $n++
            $child = $walker.GetNextSibling($child)
          }
        } catch { }
      }
    }
  }
} catch { }
$r | ConvertTo-Json -Compress -Depth 4
)ps";

// The same through System Events; the limit is written in as an integer.
constexpr std::string_view kMacTree =
    "var se=Application('System Events');"
    "var r={app:'',window:'',elements:[],truncated:false};"
    "var start=Date.now(),budget=10000,max=%d;"
    "function g(f){try{var v=f();if(v===null||v===undefined)return '';return String(v)}catch(e){return ''}}"
    "var values=['AXTextField','AXTextArea','AXStaticText','AXComboBox','AXCheckBox','AXRadioButton','AXSlider'];"
    "try{var p=se.processes.whose({frontmost:true})[0];r.app=g(function(){return p.name()});"
    "var w=null;try{w=p.windows[0];w.role()}catch(e){w=null}"
    "if(w){r.window=g(function(){return w.title()});var q=[[w,0]];"
    "while(q.length){if(r.elements.length>=max||Date.now()-start>budget){r.truncated=true;break}"
    "var it=q.shift(),el=it[0],d=it[1];"
    "var role=g(function(){return el.role()}),sub=g(function(){return el.subrole()});"
    "var secure=sub=='AXSecureTextField';var x=0,y=0,ww=0,hh=0;"
    "try{var pos=el.position(),sz=el.size();x=pos[0];y=pos[1];ww=sz[0];hh=sz[1]}catch(e){x=0;y=0;ww=0;hh=0}"
    "var title=g(function(){return el.title()});if(title=='')title=g(function(){return el.description()});"
    "title=title.slice(0,120);var value='';"
    "if(!secure&&values.indexOf(role)>=0)value=g(function(){return el.value()}).slice(0,200);"
    "r.elements.push({role:sub?role+'/'+sub:role,title:title,value:value,x:x,y:y,w:ww,h:hh,depth:d,secure:secure});"
    "if(d<5){try{var kids=el.uiElements();for(var i=0;i<kids.length;i++)q.push([kids[i],d+1])}catch(e){}}}}"
    "}catch(e){}JSON.stringify(r)";

std::vector<std::string> Osa(std::string_view script) {
  return {"/usr/bin/osascript", "-l", "JavaScript", "-e", std::string(script)};
}

// Reads what is there of a pipe; false at its end.
bool Drain(int fd, std::string& into) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (into.size() < kMaxOutput) into.append(buf, std::min<size_t>(n, kMaxOutput - into.size()));
  return true;
}

}  // namespace

Ran OsRunner(const Context& ctx, const info::EnvList& env, const std::string& stdinText,
             const std::vector<std::string>& args) {
  int out[2], err[2], in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return {"", util::SysError(errno)};
  util::UniqueFd outR(out[0]), outW(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return {"", util::SysError(errno)};
  util::UniqueFd errR(err[0]), errW(err[1]);
  util::UniqueFd inR, inW;
  if (!stdinText.empty()) {
    if (::pipe2(in, O_CLOEXEC) != 0) return {"", util::SysError(errno)};
    inR.reset(in[0]);
    inW.reset(in[1]);
    ::fcntl(inW.get(), F_SETFL, O_NONBLOCK);
  }
  proc::Cmd cmd;
  cmd.Args = args;
  if (!env.empty()) cmd.Env = env;
  cmd.Stdout = outW.get();
  cmd.Stderr = errW.get();
  cmd.Stdin = inR ? inR.get() : -1;
  cmd.NewGroup = true;
  if (auto r = cmd.Start(); !r) return {"", r.error()};
  outW.reset();
  errW.reset();
  inR.reset();
  std::string stdoutText, stderrText;
  size_t written = 0;
  bool killed = false;
  std::optional<Clock::time_point> drainUntil;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    if (!killed && ctx.Done()) {
      proc::KillGroup(cmd.Pid(), true);
      killed = true;
      drainUntil = Clock::now() + 2s;
      inW.reset();
    }
    if (drainUntil && Clock::now() >= *drainUntil) break;
    pollfd p[3];
    int n = 0;
    if (outOpen) p[n++] = {outR.get(), POLLIN, 0};
    if (errOpen) p[n++] = {errR.get(), POLLIN, 0};
    if (inW) p[n++] = {inW.get(), POLLOUT, 0};
    if (::poll(p, n, 50) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == outR.get()) {
        outOpen = Drain(outR.get(), stdoutText);
      } else if (p[i].fd == errR.get()) {
        errOpen = Drain(errR.get(), stderrText);
      } else if (inW) {
        const ssize_t w = ::write(inW.get(), stdinText.data() + written, stdinText.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdinText.size()) inW.reset();
      }
    }
  }
  inW.reset();
  if (!killed && (outOpen || errOpen)) proc::KillGroup(cmd.Pid(), true);
  (void)cmd.Wait();
  Ran ran;
  const std::string o(util::TrimSpace(stdoutText)), e(util::TrimSpace(stderrText));
  const auto status = cmd.Status();
  if (killed || !status || !WIFEXITED(*status)) {
    ran.Err = util::Error("signal: killed");
  } else if (WEXITSTATUS(*status) != 0) {
    ran.Err = util::Error("exit status " + std::to_string(WEXITSTATUS(*status)));
  }
  ran.Output = ((ran.Err || o.empty()) && !e.empty()) ? e : o;
  return ran;
}

util::Result<std::string> ExecDriver::runIn(const Context& ctx, const info::EnvList& extra,
                                            const std::string& stdinText,
                                            const std::vector<std::string>& args) {
  const std::chrono::milliseconds limit = Timeout > 0ms ? Timeout : 20000ms;
  Context run{ctx.Stop, Clock::now() + limit};
  if (ctx.Deadline && *ctx.Deadline < *run.Deadline) run.Deadline = ctx.Deadline;
  info::EnvList env = Env;
  if (!extra.empty() && env.empty()) env = info::Environ();
  for (const std::string& e : extra) {
    const size_t eq = e.find('=');
    env = info::Setenv(env, e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
  }
  const Ran r = Run ? Run(run, env, stdinText, args) : OsRunner(run, env, stdinText, args);
  if (!r.Err) return r.Output;
  if (ctx.Done()) {
    const util::Error why(ctx.Stop.stop_requested() ? "context canceled" : "context deadline exceeded",
                          std::make_error_code(std::errc::operation_canceled));
    return util::Errorf("отменено: %w", why);
  }
  if (Clock::now() >= *run.Deadline) {
    return util::Errorf("%w (%d с)", ErrTimeout(),
                        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  return explain(r.Output, *r.Err);
}

util::Error ExecDriver::explain(const std::string& output, const util::Error& err) const {
  if (GOOS == "darwin") {
    const std::string low = util::ToLower(output);
    if (low.find("-1743") != std::string::npos ||
        low.find("not authorized to send apple events") != std::string::npos) {
      return ErrAutomation();
    }
    for (const char* mark : {"assistive access", "-25211", "-1719", "not allowed to send keystrokes",
                             "not authorized"}) {
      if (low.find(mark) != std::string::npos) return ErrAccessibility();
    }
  }
  return util::Errorf("%v: %s", err.message(), Clip300(output));
}

bool ExecDriver::Trusted() {
  if (GOOS != "darwin" || !IsTrusted) return true;
  const auto now = Now ? Now() : Clock::now();
  std::lock_guard lock(mu);
  if (trustedVal && now - trustedAt < 5s) return true;
  trustedVal = IsTrusted();
  trustedAt = now;
  return trustedVal;
}

util::Result<void> ExecDriver::Click(const Context& ctx, double x, double y,
                                     const std::string& button, bool twice) {
  std::vector<std::string> args;
  if (GOOS == "windows") {
    args = proc::PowerShellArgv(WinClickScript(button, twice, x, y));
  } else if (GOOS == "darwin") {
    args = Osa(MacClickScript(button, twice, x, y));
  } else {
    args = XClickArgs(button, twice, x, y);
  }
  if (auto r = runIn(ctx, {}, "", args); !r) return r.error();
  return util::Ok();
}

util::Result<void> ExecDriver::Scroll(const Context& ctx, double x, double y, int dy) {
  std::vector<std::string> args;
  if (GOOS == "windows") {
    args = proc::PowerShellArgv(WinScrollScript(dy, x, y));
  } else if (GOOS == "darwin") {
    args = Osa(MacScrollScript(dy, x, y));
  } else {
    args = XScrollArgs(dy, x, y);
  }
  if (auto r = runIn(ctx, {}, "", args); !r) return r.error();
  return util::Ok();
}

util::Result<void> ExecDriver::Type(const Context& ctx, const std::string& text) {
  util::Result<std::string> r = std::string();
  if (GOOS == "windows") {
    r = runIn(ctx, {"VELMORA_TEXT=" + SendKeysEscape(text)}, "",
              proc::PowerShellArgv(util::Format(kWinSendKeys, "VELMORA_TEXT")));
  } else if (GOOS == "darwin") {
    r = runIn(ctx, {"VELMORA_TEXT=" + text}, "", Osa(kMacType));
  } else {
    return typeBound(ctx, text);
  }
  if (!r) return r.error();
  return util::Ok();
}

util::Result<void> ExecDriver::typeBound(const Context& ctx, const std::string& text) {
  const auto focus = [&]() -> util::Result<std::string> {
    auto f = runIn(ctx, {}, "", {"xdotool", "getwindowfocus"});
    if (!f) return f.error();
    return std::string(util::TrimSpace(*f));
  };
  auto start = focus();
  if (!start) return start.error();
  const std::vector<std::string> scripts = XTypeScripts(text, kKeysPerCheck);
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (i > 0) {
      auto now = focus();
      if (!now) return now.error();
      if (*now != *start) {
        return util::Error(std::string(kFocusMoved));
      }
    }
    if (auto r = runIn(ctx, {}, scripts[i], {"xdotool", "-"}); !r) return r.error();
  }
  return util::Ok();
}

util::Result<void> ExecDriver::Press(const Context& ctx, const Combo& combo) {
  util::Result<std::string> r = std::string();
  if (GOOS == "windows") {
    r = runIn(ctx, {"VELMORA_KEYS=" + SendKeysCombo(combo.Mods, combo.Key)}, "",
              proc::PowerShellArgv(util::Format(kWinSendKeys, "VELMORA_KEYS")));
  } else if (GOOS == "darwin") {
    auto args = MacKeyArgs(combo);
    if (!args) return args.error();
    r = runIn(ctx, {}, "", *args);
  } else {
    r = runIn(ctx, {}, "", {"xdotool", "key", XKeyCombo(combo)});
  }
  if (!r) return r.error();
  return util::Ok();
}

util::Result<bool> ExecDriver::FocusSecure(const Context& ctx) {
  if (GOOS != "darwin") return Unsupported("проверка поля пароля");
  auto r = runIn(ctx, {}, "", Osa(kMacFocus));
  if (!r) return r.error();
  return util::TrimSpace(*r) == "secure";
}

util::Result<Size> ExecDriver::Screen(const Context& ctx) {
  std::vector<std::string> args;
  if (GOOS == "windows") {
    args = proc::PowerShellArgv(std::string(kWinHeader) +
                                "Write-Output (\"{0} {1}\" -f [Velmora.U]::GetSystemMetrics(0), "
                                "[Velmora.U]::GetSystemMetrics(1))\n");
  } else if (GOOS == "darwin") {
    args = Osa(kMacScreen);
  } else {
    args = {"xdotool", "getdisplaygeometry"};
  }
  auto r = runIn(ctx, {}, "", args);
  if (!r) return r.error();
  const auto bad = [&] { return util::Errorf("не удалось узнать размер экрана: %.100s", *r); };
  if (GOOS == "darwin") {
    auto j = util::ParseJSON(*r);
    if (!j || !j->is_array() || j->size() != 2 || !(*j)[0].is_number() || !(*j)[1].is_number())
      return bad();
    const double w = (*j)[0].get<double>(), h = (*j)[1].get<double>();
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return bad();
    return Size{w, h};
  }
  int w = 0, h = 0;
  if (!screen::ParseSize(*r, w, h)) return bad();
  return Size{static_cast<double>(w), static_cast<double>(h)};
}

util::Result<computer::Tree> ExecDriver::ReadTree(const Context& ctx, int max) {
  info::EnvList extra;
  std::vector<std::string> args;
  if (GOOS == "windows") {
    extra = WinTreeEnv(max);
    args = proc::PowerShellArgv(kWinTree);
  } else if (GOOS == "darwin") {
    args = Osa(MacTreeScript(max));
  } else {
    return Unsupported(
        "дерево элементов окна (ui_tree) есть на macOS и Windows; на этой системе смотри снимок "
        "экрана");
  }
  auto out = runIn(ctx, extra, "", args);
  if (!out) {
    if (out.error().Is(Errc::timeout)) {
      return util::Errorf(
          "дерево элементов окна не успело прочитаться: окно слишком сложное или программа не "
          "отвечает; возьми меньше max или смотри снимок экрана (%w)",
          out.error());
    }
    return out.error();
  }
  auto tree = DecodeTree(*out);
  if (!tree) return util::Errorf("дерево элементов не прочиталось: %.100s", *out);
  return *tree;
}

info::EnvList WinTreeEnv(int max) {
  return {"VELMORA_TREE_MAX=" + std::to_string(max), "VELMORA_TREE_BUDGET=10"};
}

std::string MacTreeScript(int max) { return util::Format(kMacTree, max); }

std::optional<computer::Tree> DecodeTree(std::string_view text) {
  auto j = util::ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  const auto str = [](const util::Json& o, const char* k) {
    const auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto num = [](const util::Json& o, const char* k) {
    const auto it = o.find(k);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  const auto flag = [](const util::Json& o, const char* k) {
    const auto it = o.find(k);
    return it != o.end() && it->is_boolean() && it->get<bool>();
  };
  computer::Tree t;
  t.App = str(*j, "app");
  t.Window = str(*j, "window");
  t.Truncated = flag(*j, "truncated");
  if (const auto it = j->find("elements"); it != j->end() && it->is_array()) {
    for (const util::Json& e : *it) {
      if (!e.is_object()) continue;
      computer::Element el;
      el.Role = str(e, "role");
      el.Title = str(e, "title");
      el.Value = str(e, "value");
      el.X = num(e, "x"), el.Y = num(e, "y"), el.W = num(e, "w"), el.H = num(e, "h");
      const double d = num(e, "depth");
      el.Depth = d >= 0 && d <= 100 ? static_cast<int>(d) : 0;
      el.Secure = flag(e, "secure");
      t.Elements.push_back(std::move(el));
      // The service keeps at most 300; a script never sends more than asked.
      if (t.Elements.size() > 1000) break;
    }
  }
  return t;
}

// ---- scripts and arguments

std::string WinClickScript(std::string_view button, bool twice, double x, double y) {
  int down = 0x0002, up = 0x0004;
  if (button == "right") down = 0x0008, up = 0x0010;
  if (button == "middle") down = 0x0020, up = 0x0040;
  std::string s(kWinHeader);
  s += util::Format("[void][Velmora.U]::SetCursorPos(%d, %d)\nStart-Sleep -Milliseconds 50\n",
                    Whole(x), Whole(y));
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    s += util::Format(
        "[Velmora.U]::mouse_event(%s, 0, 0, 0, [System.UIntPtr]::Zero)\n"
        "[Velmora.U]::mouse_event(%s, 0, 0, 0, [System.UIntPtr]::Zero)\n"
        "Start-Sleep -Milliseconds 40\n",
        Hex(down), Hex(up));
  }
  return s + "Write-Output ok\n";
}

std::string WinScrollScript(int dy, double x, double y) {
  std::string s(kWinHeader);
  s += util::Format(
      "[void][Velmora.U]::SetCursorPos(%d, %d)\nStart-Sleep -Milliseconds 50\n"
      "[Velmora.U]::mouse_event(0x0800, 0, 0, %d, [System.UIntPtr]::Zero)\nWrite-Output ok\n",
      Whole(x), Whole(y), -120 * dy);
  return s;
}

std::string MacClickScript(std::string_view button, bool twice, double x, double y) {
  int down = 1, up = 2, btn = 0;
  if (button == "right") down = 3, up = 4, btn = 1;
  if (button == "middle") down = 25, up = 26, btn = 2;
  std::string s = util::Format(
      "ObjC.import('ApplicationServices');ObjC.import('Foundation');"
      "var p=$.CGPointMake(%.2f,%.2f);"
      "function ev(t,b,i){var e=$.CGEventCreateMouseEvent(null,t,p,b);"
      "$.CGEventSetIntegerValueField(e,1,i);$.CGEventPost(0,e);}"
      "ev(5,0,1);$.NSThread.sleepForTimeInterval(0.05);",
      x, y);
  for (int i = 1; i <= (twice ? 2 : 1); ++i) {
    s += util::Format(
        "ev(%d,%d,%d);$.NSThread.sleepForTimeInterval(0.03);"
        "ev(%d,%d,%d);$.NSThread.sleepForTimeInterval(0.05);",
        down, btn, i, up, btn, i);
  }
  return s + "'ok'";
}

std::string MacScrollScript(int dy, double x, double y) {
  return util::Format(
      "ObjC.import('ApplicationServices');ObjC.import('Foundation');"
      "var p=$.CGPointMake(%.2f,%.2f);"
      "$.CGEventPost(0,$.CGEventCreateMouseEvent(null,5,p,0));"
      "$.NSThread.sleepForTimeInterval(0.05);"
      "$.CGEventPost(0,$.CGEventCreateScrollWheelEvent(null,1,1,%d));'ok'",
      x, y, -dy);
}

util::Result<std::vector<std::string>> MacKeyArgs(const Combo& combo) {
  const auto it = MacKeyCodes().find(FKey(combo.Key));
  if (it == MacKeyCodes().end()) return util::Errorf("клавиша %q не поддерживается на macOS", combo.Key);
  std::string line = util::Format("tell application \"System Events\" to key code %d", it->second);
  if (!combo.Mods.empty()) {
    std::vector<std::string> words;
    for (const std::string& m : combo.Mods) {
      words.push_back(m == "cmd" ? "command down" : m == "ctrl" ? "control down"
                                                  : m == "alt"  ? "option down"
                                                                : "shift down");
    }
    line += " using {" + util::Join(words, ", ") + "}";
  }
  return std::vector<std::string>{"/usr/bin/osascript", "-e", line};
}

std::string SendKeysEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "{ENTER}";
    } else if (std::string_view("+^%~()[]{}").find(c) != std::string_view::npos) {
      out += '{';
      out += c;
      out += '}';
    } else {
      out += c;
    }
  }
  return out;
}

std::string SendKeysCombo(const std::vector<std::string>& mods, std::string_view key) {
  std::string prefix;
  for (const std::string& m : mods) prefix += m == "alt" ? "%" : m == "shift" ? "+" : "^";
  if (std::count(prefix.begin(), prefix.end(), '^') > 1) prefix.erase(prefix.find('^'), 1);
  std::string k;
  if (const auto it = SendKeysNames().find(key); it != SendKeysNames().end()) {
    k = it->second;
  } else if (key.size() > 1 && key[0] == 'f') {
    k = FKey(key);
    for (char& ch : k) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    k = "{" + k + "}";
  } else {
    k = SendKeysEscape(key);
  }
  return prefix + k;
}

std::vector<std::string> XTypeScripts(std::string_view text, size_t perScript) {
  std::vector<std::string> out;
  std::string line;
  size_t keys = 0;
  const auto flush = [&] {
    if (keys == 0) return;
    out.push_back("key --delay 20" + line + "\n");
    line.clear();
    keys = 0;
  };
  for (size_t i = 0; i < text.size();) {
    const util::Rune r = util::DecodeRune(text, i);
    i += r.width;
    std::string name;
    if (r.r == '\n') {
      name = "Return";
    } else if (r.r == '\r') {
      if (i < text.size() && text[i] == '\n') continue;
      name = "Return";
    } else if (r.r == '\t') {
      name = "Tab";
    } else if (r.r < 0x20 || r.r == 0x7F || (r.r >= 0x80 && r.r < 0xA0)) {
      continue;
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U%04X", static_cast<unsigned>(r.r));
      name = buf;
    }
    line += " " + name;
    if (++keys >= perScript) flush();
  }
  flush();
  return out;
}

std::string XKeyCombo(const Combo& combo) {
  std::vector<std::string> parts;
  for (const std::string& m : combo.Mods) {
    const std::string x = m == "cmd" ? "ctrl" : m;
    if (std::find(parts.begin(), parts.end(), x) == parts.end()) parts.push_back(x);
  }
  if (const auto it = XKeyNames().find(combo.Key); it != XKeyNames().end()) {
    parts.emplace_back(it->second);
  } else if (combo.Key.size() > 1) {
    std::string k = FKey(combo.Key);
    k[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
    parts.push_back(k);
  } else {
    parts.push_back(combo.Key);
  }
  return util::Join(parts, "+");
}

std::vector<std::string> XClickArgs(std::string_view button, bool twice, double x, double y) {
  std::vector<std::string> args{"xdotool", "mousemove", std::to_string(Whole(x)),
                                std::to_string(Whole(y)), "click"};
  if (twice) args.insert(args.end(), {"--repeat", "2", "--delay", "60"});
  args.push_back(button == "right" ? "3" : button == "middle" ? "2" : "1");
  return args;
}

std::vector<std::string> XScrollArgs(int dy, double x, double y) {
  return {"xdotool",       "mousemove", std::to_string(Whole(x)), std::to_string(Whole(y)),
          "click",         "--repeat",  std::to_string(std::abs(dy)), dy < 0 ? "4" : "5"};
}

}  // namespace computer
