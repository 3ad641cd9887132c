#pragma once

// Desktop control: the Service checks every request and serialises the
// actions; a Driver carries them out for one operating system (ExecDriver:
// one short-lived process per action, xdotool on Linux).
//
// Points come in the pixels of the last screenshot the model was sent and
// are mapped to the screen's own coordinates by ToPoints.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/result.h"

namespace computer {

// The errors callers tell apart by their code.
enum class Errc {
  unsupported = 1,  // ErrUnsupported
  accessibility,
  automation,
  timeout,
};
const std::error_category& Category();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

inline constexpr std::string_view kAccessibility =
    "нет доступа к управлению программами: дайте Velmora Agent доступ в «Системные настройки → "
    "Конфиденциальность и безопасность → Универсальный доступ» (и «Запись экрана» для снимков)";
inline constexpr std::string_view kAutomation =
    "нет доступа к «Автоматизации»: дайте доступ: Настройки → Конфиденциальность → Автоматизация → "
    "Velmora Agent → System Events";
inline constexpr std::string_view kTimeout = "система не ответила вовремя";
// Typing stops when the focus leaves the window it began in.
inline constexpr std::string_view kFocusMoved = "фокус ушёл из окна, где начался набор: набор остановлен";
// Keys typed between two checks of the focus.
inline constexpr size_t kKeysPerCheck = 4;

// "не поддерживается на этой системе: " and what.
util::Error Unsupported(std::string_view what);
util::Error ErrAccessibility();
util::Error ErrAutomation();
util::Error ErrTimeout();

// A request's context: its cancellation and, when it has one, its deadline.
struct Context {
  std::stop_token Stop;
  std::optional<std::chrono::steady_clock::time_point> Deadline;
  bool Done() const;
};

struct Size {
  double W = 0;
  double H = 0;
};

struct Combo {
  std::vector<std::string> Mods;  // of "cmd", "ctrl", "alt", "shift", in that order
  std::string Key;
  std::string String() const;
};

struct Element {
  std::string Role, Title, Value;
  double X = 0, Y = 0, W = 0, H = 0;
  int Depth = 0;
  bool Secure = false;
};

struct Tree {
  std::string App, Window;
  std::vector<Element> Elements;
  bool Truncated = false;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual util::Result<void> Click(const Context& ctx, double x, double y, const std::string& button,
                                   bool twice) = 0;
  virtual util::Result<bool> FocusSecure(const Context& ctx) = 0;
  virtual util::Result<void> Press(const Context& ctx, const Combo& combo) = 0;
  virtual util::Result<Size> Screen(const Context& ctx) = 0;
  virtual util::Result<void> Scroll(const Context& ctx, double x, double y, int dy) = 0;
  virtual util::Result<Tree> ReadTree(const Context& ctx, int max) = 0;
  virtual bool Trusted() = 0;
  virtual util::Result<void> Type(const Context& ctx, const std::string& text) = 0;
};

inline constexpr int kMaxScroll = 100;
inline constexpr size_t kMaxText = 4000;  // code points
inline constexpr size_t kMaxCombo = 40;   // bytes
inline constexpr int kTreeDefault = 120;
inline constexpr int kTreeMax = 300;

util::Result<Combo> ParseCombo(std::string_view text);
struct Point {
  double X = 0, Y = 0;
};
util::Result<Point> ToPoints(double x, double y, double shotW, double shotH, double screenW,
                             double screenH);

class Service {
 public:
  explicit Service(Driver* drv) : Drv(drv) {}
  Driver* Drv;  // not owned; none: every operation is unsupported

  util::Result<void> Click(const Context& ctx, std::string_view button, bool twice, double x,
                           double y, double shotW, double shotH);
  util::Result<void> Scroll(const Context& ctx, int dy, double x, double y, double shotW,
                            double shotH);
  // True: nothing was typed, the focus is or may be in a password field.
  util::Result<bool> Type(const Context& ctx, const std::string& text, bool confirmed);
  util::Result<void> Press(const Context& ctx, std::string_view combo);
  util::Result<computer::Tree> Tree(const Context& ctx, int max);
  // The trimmed title of the smallest titled element under the point.
  util::Result<std::string> Hit(const Context& ctx, double x, double y, double shotW, double shotH);

 private:
  util::Result<void> ready();
  util::Result<Point> point(const Context& ctx, double x, double y, double shotW, double shotH);
  util::Result<computer::Tree> tree(const Context& ctx, int max);
  std::mutex mu;
};

// ---- ExecDriver

// Runs one process: (context, environment, standard input, program and
// arguments) → its output, and the error of a failed run beside it.
struct Ran {
  std::string Output;
  std::optional<util::Error> Err;
};
using Runner = std::function<Ran(const Context&, const info::EnvList&, const std::string& stdinText,
                                 const std::vector<std::string>& args)>;
Ran OsRunner(const Context& ctx, const info::EnvList& env, const std::string& stdinText,
             const std::vector<std::string>& args);

class ExecDriver : public Driver {
 public:
  std::string GOOS = "linux";
  Runner Run = OsRunner;
  std::function<bool()> IsTrusted;
  info::EnvList Env;
  std::chrono::milliseconds Timeout{0};  // 0 or less: 20 s
  std::function<std::chrono::steady_clock::time_point()> Now;

  util::Result<void> Click(const Context& ctx, double x, double y, const std::string& button,
                           bool twice) override;
  util::Result<bool> FocusSecure(const Context& ctx) override;
  util::Result<void> Press(const Context& ctx, const Combo& combo) override;
  util::Result<Size> Screen(const Context& ctx) override;
  util::Result<void> Scroll(const Context& ctx, double x, double y, int dy) override;
  util::Result<computer::Tree> ReadTree(const Context& ctx, int max) override;
  bool Trusted() override;
  // On X the keys go a few at a time, each run after a check that the
  // focus is still on the window typing began in; else kFocusMoved with
  // the count typed.
  util::Result<void> Type(const Context& ctx, const std::string& text) override;

  // One script or tool of the driver, limited to Timeout.
  util::Result<std::string> runIn(const Context& ctx, const info::EnvList& extra,
                                  const std::string& stdinText, const std::vector<std::string>& args);
  util::Error explain(const std::string& output, const util::Error& err) const;

 private:
  util::Result<void> typeBound(const Context& ctx, const std::string& text);
  std::mutex mu;
  std::chrono::steady_clock::time_point trustedAt;
  bool trustedVal = false;
};

// The scripts and arguments of each system, as text.
std::string WinClickScript(std::string_view button, bool twice, double x, double y);
std::string WinScrollScript(int dy, double x, double y);
std::string MacClickScript(std::string_view button, bool twice, double x, double y);
std::string MacScrollScript(int dy, double x, double y);
util::Result<std::vector<std::string>> MacKeyArgs(const Combo& combo);
std::string SendKeysEscape(std::string_view text);
std::string SendKeysCombo(const std::vector<std::string>& mods, std::string_view key);
// The element tree: the Windows script's two variables, the macOS script
// with its limit, and the reading of either's output.
info::EnvList WinTreeEnv(int max);
std::string MacTreeScript(int max);
std::optional<computer::Tree> DecodeTree(std::string_view text);
// The xdotool argument of the combination.
std::string XKeyCombo(const Combo& combo);
// The text as xdotool scripts of key presses by Unicode key name, each at
// most `perScript` keys: xdotool's own typing decodes the text by the
// locale, key names need none. Line ends press Return, tabs Tab; other
// control characters are left out.
std::vector<std::string> XTypeScripts(std::string_view text, size_t perScript = 400);
// The xdotool arguments of each action.
std::vector<std::string> XClickArgs(std::string_view button, bool twice, double x, double y);
std::vector<std::string> XScrollArgs(int dy, double x, double y);

}  // namespace computer

template <>
struct std::is_error_code_enum<computer::Errc> : std::true_type {};
