#include "internal/computer/computer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "internal/util/format.h"
#include "internal/util/strings.h"

namespace computer {

namespace {

class Cat : public std::error_category {
 public:
  const char* name() const noexcept override { return "computer"; }
  std::string message(int c) const override {
    switch (static_cast<Errc>(c)) {
      case Errc::unsupported: return "unsupported";
      case Errc::accessibility: return std::string(kAccessibility);
      case Errc::automation: return std::string(kAutomation);
      case Errc::timeout: return std::string(kTimeout);
    }
    return "computer error";
  }
};

const std::map<std::string_view, std::string_view>& ModifierAliases() {
  static const std::map<std::string_view, std::string_view> m = {
      {"cmd", "cmd"},   {"command", "cmd"}, {"meta", "cmd"},    {"super", "cmd"},
      {"win", "cmd"},   {"ctrl", "ctrl"},   {"control", "ctrl"}, {"alt", "alt"},
      {"option", "alt"}, {"opt", "alt"},    {"shift", "shift"}};
  return m;
}

const std::map<std::string_view, std::string_view>& KeyAliases() {
  static const std::map<std::string_view, std::string_view> m = {
      {"return", "enter"},    {"enter", "enter"},     {"esc", "escape"},
      {"escape", "escape"},   {"tab", "tab"},         {"space", "space"},
      {"backspace", "backspace"}, {"delete", "backspace"}, {"del", "forwarddelete"},
      {"forwarddelete", "forwarddelete"}, {"up", "up"}, {"down", "down"},
      {"left", "left"},       {"right", "right"},     {"home", "home"},
      {"end", "end"},         {"pageup", "pageup"},   {"pagedown", "pagedown"}};
  return m;
}

constexpr std::string_view kModOrder[] = {"cmd", "ctrl", "alt", "shift"};

bool Finite(double v) { return std::isfinite(v); }

std::vector<std::string> SplitPlus(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    const size_t cut = s.find('+');
    out.emplace_back(s.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    s.remove_prefix(cut + 1);
  }
}

// Code points of a UTF-8 text; an invalid byte counts as one.
size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

const std::error_category& Category() {
  static const Cat cat;
  return cat;
}

util::Error Unsupported(std::string_view what) {
  return util::Error("не поддерживается на этой системе: " + std::string(what), Errc::unsupported);
}
util::Error ErrAccessibility() { return util::Error(std::string(kAccessibility), Errc::accessibility); }
util::Error ErrAutomation() { return util::Error(std::string(kAutomation), Errc::automation); }
util::Error ErrTimeout() { return util::Error(std::string(kTimeout), Errc::timeout); }

bool Context::Done() const {
  return Stop.stop_requested() || (Deadline && std::chrono::steady_clock::now() >= *Deadline);
}

std::string Combo::String() const {
  std::vector<std::string> parts = Mods;
  parts.push_back(Key);
  return util::Join(parts, "+");
}

util::Result<Combo> ParseCombo(std::string_view raw) {
  const std::string text = util::ToLower(util::TrimSpace(raw));
  if (text.empty() || text.size() > kMaxCombo) return util::Error("combo: пусто или слишком длинно");
  std::vector<std::string> parts;
  if (text == "+") {
    parts = {"+"};
  } else if (text.ends_with("++")) {
    parts = SplitPlus(std::string_view(text).substr(0, text.size() - 2));
    parts.emplace_back("+");
  } else {
    parts = SplitPlus(text);
  }
  std::vector<std::string_view> mods;
  Combo c;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string part(util::TrimSpace(parts[i]));
    const bool last = i + 1 == parts.size();
    if (part.empty()) return util::Errorf("combo %q: пустая часть", text);
    const auto mod = ModifierAliases().find(part);
    if (!last) {
      if (mod == ModifierAliases().end()) {
        return util::Errorf("combo %q: %q — не модификатор (cmd, ctrl, alt, shift)", text, part);
      }
      if (std::find(mods.begin(), mods.end(), mod->second) == mods.end()) mods.push_back(mod->second);
      continue;
    }
    if (const auto k = KeyAliases().find(part); k != KeyAliases().end()) {
      c.Key = k->second;
    } else if (part.size() == 1) {
      c.Key = part;
    } else if ((part.size() == 2 || part.size() == 3) && part[0] == 'f' &&
               std::all_of(part.begin() + 1, part.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      const int n = std::stoi(part.substr(1));
      if (n < 1 || n > 12) return util::Errorf("combo %q: неизвестная клавиша %q", text, part);
      c.Key = part;
    } else if (mod != ModifierAliases().end()) {
      return util::Errorf("combo %q: нужна клавиша после модификаторов", text);
    } else {
      return util::Errorf("combo %q: неизвестная клавиша %q", text, part);
    }
  }
  for (const std::string_view m : kModOrder) {
    if (std::find(mods.begin(), mods.end(), m) != mods.end()) c.Mods.emplace_back(m);
  }
  return c;
}

util::Result<Point> ToPoints(double x, double y, double shotW, double shotH, double screenW,
                             double screenH) {
  if (!Finite(x + y + shotW + shotH + screenW + screenH)) return util::Error("координаты не числа");
  if (x < 0 || y < 0) return util::Errorf("координаты за пределами экрана: %.0f, %.0f", x, y);
  if (shotW <= 0 || shotH <= 0) {
    if (screenW > 0 && (x >= screenW || y >= screenH)) {
      return util::Errorf("координаты за пределами экрана: %.0f, %.0f", x, y);
    }
    return Point{x, y};
  }
  if (x >= shotW || y >= shotH) {
    return util::Errorf("координаты %.0f, %.0f за пределами снимка %.0f×%.0f", x, y, shotW, shotH);
  }
  if (screenW <= 0 || screenH <= 0) return Point{x, y};
  return Point{x * screenW / shotW, y * screenH / shotH};
}

// ---- Service

util::Result<void> Service::ready() {
  if (!Drv) return Unsupported("нет драйвера");
  if (!Drv->Trusted()) return ErrAccessibility();
  return util::Ok();
}

util::Result<Point> Service::point(const Context& ctx, double x, double y, double shotW,
                                   double shotH) {
  if (!Finite(x) || !Finite(y) || !Finite(shotW) || !Finite(shotH)) {
    return util::Error("координаты не числа");
  }
  auto size = Drv->Screen(ctx);
  if (!size) return size.error();
  return ToPoints(x, y, shotW, shotH, size->W, size->H);
}

util::Result<void> Service::Click(const Context& ctx, std::string_view button, bool twice,
                                  double x, double y, double shotW, double shotH) {
  std::lock_guard lock(mu);
  if (auto r = ready(); !r) return r;
  std::string b = util::ToLower(util::TrimSpace(button));
  if (b.empty()) b = "left";
  if (b != "left" && b != "right" && b != "middle") return util::Error("button: left, right или middle");
  auto p = point(ctx, x, y, shotW, shotH);
  if (!p) return p.error();
  return Drv->Click(ctx, p->X, p->Y, b, twice);
}

util::Result<void> Service::Scroll(const Context& ctx, int dy, double x, double y, double shotW,
                                   double shotH) {
  std::lock_guard lock(mu);
  if (auto r = ready(); !r) return r;
  if (dy == 0 || dy < -kMaxScroll || dy > kMaxScroll) {
    return util::Errorf("dy: от -%d до %d строк, не 0", kMaxScroll, kMaxScroll);
  }
  auto p = point(ctx, x, y, shotW, shotH);
  if (!p) return p.error();
  return Drv->Scroll(ctx, p->X, p->Y, dy);
}

util::Result<bool> Service::Type(const Context& ctx, const std::string& text, bool confirmed) {
  std::lock_guard lock(mu);
  if (auto r = ready(); !r) return r.error();
  const size_t n = CodePoints(text);
  if (n < 1 || n > kMaxText) return util::Errorf("text: от 1 до %d знаков", static_cast<int>(kMaxText));
  if (!confirmed) {
    auto secure = Drv->FocusSecure(ctx);
    if (secure) {
      if (*secure) return true;
    } else if (!secure.error().Is(Errc::unsupported)) {
      const util::Error& e = secure.error();
      if (e.Is(Errc::accessibility) || e.Is(Errc::automation) || ctx.Done()) return e;
      return true;
    }
  }
  if (auto r = Drv->Type(ctx, text); !r) return r.error();
  return false;
}

util::Result<void> Service::Press(const Context& ctx, std::string_view text) {
  std::lock_guard lock(mu);
  if (auto r = ready(); !r) return r;
  auto combo = ParseCombo(text);
  if (!combo) return combo.error();
  return Drv->Press(ctx, *combo);
}

util::Result<computer::Tree> Service::tree(const Context& ctx, int max) {
  if (auto r = ready(); !r) return r.error();
  if (max <= 0) max = kTreeDefault;
  if (max > kTreeMax) max = kTreeMax;
  auto t = Drv->ReadTree(ctx, max);
  if (!t) return t.error();
  if (t->Elements.size() > static_cast<size_t>(max)) {
    t->Elements.resize(max);
    t->Truncated = true;
  }
  for (Element& e : t->Elements) {
    if (e.Secure) e.Value.clear();
  }
  return t;
}

util::Result<computer::Tree> Service::Tree(const Context& ctx, int max) {
  std::lock_guard lock(mu);
  return tree(ctx, max);
}

util::Result<std::string> Service::Hit(const Context& ctx, double x, double y, double shotW,
                                       double shotH) {
  std::lock_guard lock(mu);
  if (auto r = ready(); !r) return r.error();
  auto p = point(ctx, x, y, shotW, shotH);
  if (!p) return p.error();
  auto t = tree(ctx, kTreeMax);
  if (!t) return t.error();
  const Element* best = nullptr;
  for (const Element& e : t->Elements) {
    if (e.W <= 0 || e.H <= 0) continue;
    if (p->X < e.X || p->X > e.X + e.W || p->Y < e.Y || p->Y > e.Y + e.H) continue;
    if (util::TrimSpace(e.Title).empty()) continue;
    if (!best || e.W * e.H <= best->W * best->H) best = &e;
  }
  return best ? std::string(util::TrimSpace(best->Title)) : std::string();
}

}  // namespace computer
