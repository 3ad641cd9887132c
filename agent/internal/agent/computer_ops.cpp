// The screenshot and the desktop-control operations.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/screen/screen.h"
#include "internal/util/base64.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace agent {

namespace {

constexpr size_t kInlineLimit = 3'500'000;
constexpr const char* kScreenOff =
    "screen recording is switched off for this machine (access «screen_recording»)";
constexpr std::string_view kOwnBrowser =
    "desktop input does not reach the agent's own browser: use the browser requests";
constexpr const char* kControlOff =
    "control of programs is switched off for this machine (access «accessibility»)";
// The most a capture may weigh: an 8K screen as raw PNG stays below it.
constexpr int64_t kMaxCapture = 256LL << 20;
constexpr double kMaxCoord = 1'000'000;

util::Result<double> Coord(const Json& req, const char* key) {
  const Json* v = Field(req, key);
  if (!v || !v->is_number()) return paths::Refused(std::string(key) + " is required: a number");
  const double x = v->get<double>();
  if (!std::isfinite(x) || x < 0 || x > kMaxCoord) {
    return paths::Refused(std::string(key) + " is out of range");
  }
  return x;
}

std::string DefaultShotName() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return "screenshots/screen-" + std::string(buf) + ".png";
}

// A private folder in the system's temporary folder, removed with its content.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = std::filesystem::temp_directory_path() / "velmora-shot-XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempFolder() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Json ElementJson(const computer::Element& e) {
  Json j{{"role", e.Role}, {"x", e.X}, {"y", e.Y}, {"w", e.W}, {"h", e.H}, {"depth", e.Depth}};
  if (!e.Title.empty()) j["title"] = e.Title;
  if (!e.Value.empty()) j["value"] = e.Value;
  if (e.Secure) j["secure"] = true;
  return j;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The UTF-8 text's characters.
int64_t Chars(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

computer::Size Agent::Shot() {
  std::lock_guard lock(computerMu);
  return shot;
}

computer::Service& Agent::computerService() {
  std::lock_guard lock(computerMu);
  if (!computerSvc) {
    if (!ComputerDriver) {
      auto d = std::make_unique<computer::ExecDriver>();
#if defined(_WIN32)
      d->GOOS = "windows";
#elif defined(__APPLE__)
      d->GOOS = "darwin";
#else
      d->GOOS = "linux";
#endif
      d->Env = Env;
      d->Run = [this](const computer::Context& ctx, const info::EnvList& env,
                      const std::string& in, const std::vector<std::string>& args) {
        return desktopRun(ctx, env, in, args);
      };
      d->IsTrusted = [] {
        for (const perms::Perm& p : perms::List()) {
          if (p.Name == "accessibility") return p.State == "granted";
        }
        return false;
      };
      ComputerDriver = std::move(d);
    }
    computerSvc = std::make_unique<computer::Service>(ComputerDriver.get());
  }
  return *computerSvc;
}

void Agent::rememberShot(std::string_view png) {
  // The header alone says the size: width and height of the IHDR chunk.
  if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return;
  const auto be = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  const uint32_t w = be(16), h = be(20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return;
  std::lock_guard lock(computerMu);
  shot = {static_cast<double>(w), static_cast<double>(h)};
}

Agent::GrantWork::GrantWork(Agent& a, std::string grant, std::stop_token outer)
    : agent(a), relay(outer, std::function<void()>([this] { src.request_stop(); })) {
  std::lock_guard lock(agent.workMu);
  key = ++agent.workSeq;
  agent.work.emplace(key, std::pair{std::move(grant), src});
}

Agent::GrantWork::~GrantWork() {
  std::lock_guard lock(agent.workMu);
  agent.work.erase(key);
}

void Agent::haltWork(const std::vector<std::string>& grantNames) {
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lock(workMu);
    for (auto& [key, entry] : work) {
      if (std::find(grantNames.begin(), grantNames.end(), entry.first) != grantNames.end())
        stops.push_back(entry.second);
    }
  }
  for (std::stop_source& s : stops) s.request_stop();
}

computer::Ran Agent::desktopRun(const computer::Context& ctx, const info::EnvList& env,
                                const std::string& stdinText, const std::vector<std::string>& args) {
  if (!grantAllows("accessibility", false)) return {"", util::Error(kControlOff)};
  if (auto why = onOwnBrowser(ctx, env, args)) return {"", util::Error(*why)};
  return computer::OsRunner(ctx, env, stdinText, args);
}

std::optional<std::string> Agent::onOwnBrowser(const computer::Context& ctx, const info::EnvList& env,
                                               const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "xdotool") return std::nullopt;
  const std::string& verb = args[1];
  const bool pointer = verb == "mousemove" && args.size() >= 4;
  // Typing goes as a script of key names on the standard input ("-").
  const bool keys = verb == "type" || verb == "key" || verb == "-";
  if (!pointer && !keys) return std::nullopt;
  const pid_t pid = browserPid();
  if (pid <= 0) return std::nullopt;
  const std::string refused(kOwnBrowser);
  const auto ask = [&](std::vector<std::string> a) { return computer::OsRunner(ctx, env, "", a); };
  // Its windows; none found is an empty answer with a failed status.
  const computer::Ran found = ask({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<std::string> windows;
  for (const std::string& line : Lines(found.Output)) {
    const std::string w(util::TrimSpace(line));
    if (!w.empty() && std::all_of(w.begin(), w.end(), ::isdigit)) windows.push_back(w);
  }
  if (pointer) {
    const double x = std::atof(args[2].c_str()), y = std::atof(args[3].c_str());
    for (const std::string& w : windows) {
      const computer::Ran g = ask({"xdotool", "getwindowgeometry", "--shell", w});
      if (g.Err) return refused;  // a window that cannot be measured may be under the point
      double gx = 0, gy = 0, gw = 0, gh = 0;
      for (const std::string& line : Lines(g.Output)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq);
        const double v = std::atof(line.c_str() + eq + 1);
        if (k == "X") gx = v;
        if (k == "Y") gy = v;
        if (k == "WIDTH") gw = v;
        if (k == "HEIGHT") gh = v;
      }
      if (x >= gx && x < gx + gw && y >= gy && y < gy + gh) return refused;
    }
    return std::nullopt;
  }
  // Keys go to the focused window.
  const computer::Ran focus = ask({"xdotool", "getwindowfocus"});
  if (focus.Err) return refused;
  const std::string f(util::TrimSpace(focus.Output));
  if (std::find(windows.begin(), windows.end(), f) != windows.end()) return refused;
  const computer::Ran owner = ask({"xdotool", "getwindowpid", f});
  if (!owner.Err) {
    const pid_t p = static_cast<pid_t>(std::atol(std::string(util::TrimSpace(owner.Output)).c_str()));
    if (p == pid || (p > 0 && ::getpgid(p) == pid)) return refused;
  }
  return std::nullopt;
}

OpResult Agent::opScreenshot(const Json& req) {
  if (!grantAllows("screen_recording", false)) return paths::Refused(kScreenOff);
  auto dir = folder(req);
  if (!dir) return dir.error();
  std::string rel;
  if (const Json* p = Field(req, "path"); p && !p->is_null()) {
    if (!p->is_string()) return paths::Refused("path must be a string");
    rel = p->get<std::string>();
  }
  if (rel.empty()) rel = DefaultShotName();
  const size_t slash = rel.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || util::ToLower(base.substr(dot)) != ".png") {
    return paths::Refused("a screenshot is a .png file");
  }
  auto target = paths::Resolve(*dir, rel);
  if (!target) return target.error();

  TempFolder tmp;
  if (tmp.path.empty()) return paths::Refused("screenshot failed: no temporary folder");
  const std::string file = util::JoinPath({tmp.path, "screen.png"});
  auto took = TakeShot ? TakeShot(file, Env) : screen::Take(file, Env);
  if (!took) return paths::Refused(took.error().message());
  auto png = util::ReadFile(file, kMaxCapture);
  if (!png) return paths::Refused("screenshot failed: " + png.error().message());
  // Withdrawn during the capture: the picture goes nowhere.
  if (!grantAllows("screen_recording", false)) return paths::Refused(kScreenOff);

  auto root = paths::OpenRoot(*dir);
  if (!root) return root.error();
  auto inside = paths::Rel(root->Path(), *target);
  if (!inside) return inside.error();
  // A picture of the whole desktop: for the owner's eyes only, whatever the folder's mode.
  if (auto w = paths::WriteFileAtomic(*root, *inside, *png, 0600); !w) return w.error();

  // Where the file is: inside the folder, whatever form the request gave.
  Json out{{"path", *inside}, {"size", png->size()}, {"mime", "image/png"}};
  const Json* inl = Field(req, "inline");
  const bool inlined = !(inl && inl->is_boolean() && !inl->get<bool>());
  if (inlined) {
    if (auto fitted = screen::Fit(*png, kInlineLimit)) {
      rememberShot(*fitted);
      if (fitted->size() != png->size()) out["scaled"] = true;
      out["image"] = util::Base64Encode(*fitted, util::B64::kStd);
      return std::optional<Json>(std::move(out));
    } else {
      logx::Warn("screenshot: %v", fitted.error());
    }
  }
  rememberShot(*png);
  return std::optional<Json>(std::move(out));
}

OpResult Agent::opComputer(std::stop_token stop, const std::string& op, const Json& req) {
  if (!grantAllows("accessibility", false)) return paths::Refused(kControlOff);
  GrantWork w(*this, "accessibility", stop);
  OpResult r = controlOp(w.token(), op, req);
  // Withdrawn while it ran: whatever it did stopped there.
  if (!grantAllows("accessibility", false)) return paths::Refused(kControlOff);
  // The driver adds the program's (empty) output to the refusal.
  if (!r && r.error().message().starts_with(kOwnBrowser)) return paths::Refused(std::string(kOwnBrowser));
  return r;
}

OpResult Agent::controlOp(std::stop_token stop, const std::string& op, const Json& req) {
  computer::Service& svc = computerService();
  computer::Size size = Shot();
  const computer::Context ctx{stop, std::nullopt};
  double x = 0, y = 0;
  if (op == "pointer_click" || op == "pointer_scroll" || op == "ui_hit") {
    auto cx = Coord(req, "x");
    if (!cx) return cx.error();
    auto cy = Coord(req, "y");
    if (!cy) return cy.error();
    x = *cx, y = *cy;
    const double w = Number(Field(req, "shot_w"), 0, 0, 100000);
    const double h = Number(Field(req, "shot_h"), 0, 0, 100000);
    if (w > 0 && h > 0) size = {w, h};
  }
  const auto refused = [](const util::Error& e) { return paths::Refused(e.message()); };
  const auto done = [] { return std::optional<Json>(Json{{"done", true}}); };
  if (op == "pointer_click") {
    const Json* b = Field(req, "button");
    const std::string button = b && b->is_string() ? b->get<std::string>() : "";
    logx::Info("computer: click %.0f,%.0f %s", x, y, button);
    if (auto r = svc.Click(ctx, button, Truthy(Field(req, "double")), x, y, size.W, size.H); !r)
      return refused(r.error());
    return done();
  }
  if (op == "pointer_scroll") {
    const int dy = static_cast<int>(Number(Field(req, "dy"), 0, -1'000'000, 1'000'000));
    logx::Info("computer: scroll %.0f,%.0f", x, y);
    if (auto r = svc.Scroll(ctx, dy, x, y, size.W, size.H); !r) return refused(r.error());
    return done();
  }
  if (op == "ui_hit") {
    auto r = svc.Hit(ctx, x, y, size.W, size.H);
    if (!r) return refused(r.error());
    return std::optional<Json>(Json{{"target", *r}});
  }
  if (op == "ui_tree") {
    auto r = svc.Tree(ctx, static_cast<int>(Number(Field(req, "max"), 120, 1, 300)));
    if (!r) return refused(r.error());
    Json elements = Json::array();
    for (const computer::Element& e : r->Elements) elements.push_back(ElementJson(e));
    return std::optional<Json>(Json{{"app", r->App},
                                    {"window", r->Window},
                                    {"elements", std::move(elements)},
                                    {"truncated", r->Truncated}});
  }
  if (op == "keys_type") {
    const Json* t = Field(req, "text");
    if (!t || !t->is_string()) return paths::Refused("text must be a string");
    const std::string& text = t->get_ref<const std::string&>();
    auto r = svc.Type(ctx, text, Truthy(Field(req, "confirmed_secure")));
    logx::Info("computer: type %d chars secure=%v", Chars(text), r && *r);
    // Stopped because the focus moved: onto the agent's browser, say so.
    if (!r && r.error().message() == computer::kFocusMoved && onOwnBrowser(ctx, Env, {"xdotool", "key"}))
      return paths::Refused(std::string(kOwnBrowser));
    if (!r) return refused(r.error());
    if (*r) return std::optional<Json>(Json{{"secure", true}, {"done", false}});
    return done();
  }
  const Json* c = Field(req, "combo");
  if (!c || !c->is_string()) return paths::Refused("combo must be a string");
  const std::string& combo = c->get_ref<const std::string&>();
  logx::Info("computer: press %s", Cut(combo, 100));
  if (auto r = svc.Press(ctx, combo); !r) return refused(r.error());
  return done();
}

void Agent::registerComputerOps() {
  ops["screenshot"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                             const Json& req) -> OpResult { return opScreenshot(req); };
  for (const char* op :
       {"pointer_click", "pointer_scroll", "ui_hit", "ui_tree", "keys_type", "keys_press"}) {
    ops[op] = [this, name = std::string(op)](std::stop_token stop, const std::shared_ptr<Link>&,
                                              const std::string&, const Json& req) -> OpResult {
      return opComputer(stop, name, req);
    };
  }
}

}  // namespace agent
