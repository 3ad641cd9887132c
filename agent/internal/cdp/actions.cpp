#include <cmath>
#include <cstdio>

#include "internal/cdp/cdp.h"
#include "internal/logx/logx.h"
#include "internal/util/base64.h"
#include "internal/util/strings.h"

namespace cdp {

namespace {

constexpr std::string_view kChoiceScript = R"JS((ref, want) => {
  const sq = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const el = document.querySelector('[data-velx="' + ref + '"]');
  if (!el || el.tagName.toLowerCase() !== 'select') return {ok: false, options: null};
  const w = sq(want).toLowerCase();
  const opts = Array.from(el.options);
  let pick = opts.find((o) => sq(o.text).toLowerCase() === w);
  if (!pick) pick = opts.find((o) => sq(o.value).toLowerCase() === w);
  let partial = [];
  if (!pick && w !== '') {
    partial = opts.filter((o) => sq(o.text).toLowerCase().includes(w));
    if (partial.length === 1) pick = partial[0];
  }
  if (pick && pick.disabled) return {ok: false, disabled: sq(pick.text).slice(0, 60)};
  if (!pick) return {ok: false, options: (partial.length ? partial : opts).slice(0, 40).map((o) => sq(o.text).slice(0, 60))};
  el.focus();
  window.__velxLeaving = false;
  if (!window.__velxWatch && window.navigation) {
    window.__velxWatch = true;
    navigation.addEventListener('navigate', (e) => {
      if (!e.destination || !e.destination.sameDocument) window.__velxLeaving = true;
    });
  }
  el.value = pick.value;
  pick.selected = true;
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
  return {ok: true, chosen: sq(pick.text).slice(0, 80)};
})JS";

util::Json Fail(std::string_view text) { return util::Json{{"ok", false}, {"error", std::string(text)}}; }

std::string Str(const util::Json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const util::Json& j, const char* key) {
  if (!j.is_object()) return false;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::optional<double> Num(const util::Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string Missing(double ref) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "элемента %.0f нет на странице: вызови browser_read и возьми новый номер", ref);
  return buf;
}

std::string MarkOf(int ref) { return "document.querySelector('[data-velx=\"" + std::to_string(ref) + "\"]')"; }

bool OwnerAction(std::string_view a) {
  return a == "key" || a == "nav" || a == "tap" || a == "view" || a == "insert" || a == "scroll" ||
         a == "owner_back";
}

// "Page.navigate": empty on success, else the failure's text.
std::string Navigate(Driver& d, const Context& ctx, const std::string& session, const std::string& url) {
  util::Json got;
  if (auto r = d.C->Call(ctx, session, "Page.navigate", util::Json{{"url", url}}, &got); !r) {
    return firstLine(r.error().message());
  }
  if (const std::string e = Str(got, "errorText"); !e.empty()) return "страница не открылась: " + e;
  return {};
}

}  // namespace

std::string NoteFor(std::string_view action, std::string_view label, std::string_view value,
                    std::string_view risk, std::string_view url) {
  const std::string_view trimmed = util::TrimSpace(label);
  const std::string target = trimmed.empty() ? "элемент" : "«" + FirstRunes(label, 60) + "»";
  if (action == "open") return "Открыл " + FirstRunes(url, 100);
  if (action == "read") return "Прочитал страницу";
  if (action == "click") return "Нажал " + target;
  if (action == "type") {
    if (risk == "payment") return "Ввёл данные карты в " + target;
    if (risk == "password") return "Ввёл пароль в " + target;
    std::string v(value);
    if (RuneCount(v) > 40) v = FirstRunes(v, 40) + "…";
    return "Ввёл «" + v + "» в " + target;
  }
  if (action == "pick") return "Выбрал «" + FirstRunes(value, 60) + "» в " + target;
  if (action == "back") return "Вернулся назад";
  if (action == "screenshot") return "Снимок страницы";
  return "Закрыл браузер";
}

std::string PickError(const std::vector<std::string>& options, std::string_view disabled) {
  if (!disabled.empty()) return "вариант «" + FirstRunes(disabled, 60) + "» на странице выключен — выбрать его нельзя";
  if (!options.empty()) {
    std::vector<std::string> first(options.begin(), options.begin() + std::min<size_t>(options.size(), 40));
    return "в списке нет такого варианта; есть: " + util::Join(first, "; ");
  }
  return "это не список: для поля — текст, для кнопки — browser_click";
}

std::vector<util::Json> TapEvents(double x, double y) {
  return {util::Json{{"type", "mouseMoved"}, {"x", x}, {"y", y}},
          util::Json{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
          util::Json{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}}};
}

namespace {

// Every download since the last answer, for the model ("downloads") and
// for the owner (the note).
void TellDownloads(const std::vector<Driver::Download>& downloads, const std::string& folder, util::Json& answer) {
  if (downloads.empty()) return;
  util::Json list = util::Json::array();
  std::string note;
  for (const Driver::Download& d : downloads) {
    const std::string name = d.File.empty() ? std::string("без имени") : d.File;
    util::Json one{{"file", d.File}, {"url", d.URL}, {"state", d.State}};
    if (d.State == "refused") {
      note += " Страница хотела скачать «" + name + "»: не скачано, нет доступа к файлам.";
    } else if (d.State == "canceled") {
      note += " Загрузка «" + name + "» прервана.";
    } else {
      one["folder"] = folder;
      if (!d.Path.empty()) one["path"] = d.Path;
      note += (d.State == "completed" ? " Скачан файл «" : " Скачивается файл «") + name + "» в папку " + folder + ".";
    }
    logx::Info("browser: download %s %s (%s)", d.State, name, d.URL);
    list.push_back(std::move(one));
  }
  answer["downloads"] = std::move(list);
  std::string was = answer.contains("note") && answer["note"].is_string() ? answer["note"].get<std::string>() : "";
  answer["note"] = std::string(util::TrimSpace(was + note));
}

}  // namespace

util::Json Manager::Handle(const Context& ctx, const util::Json& req) {
  std::lock_guard lock(mu);
  const std::string action = Str(req, "action");
  const bool ownerAction = OwnerAction(action);
  if (cur && (!cur->D || !cur->D->C || cur->D->C->Closed())) {
    dropLocked();
    if (action != "open" && action != "close") return Fail("окно браузера закрыто: открой страницу заново (browser_open)");
  }
  if (action == "close") {
    dropLocked();
    return util::Json{{"ok", true}, {"closed", true}, {"note", "Закрыл браузер"}};
  }
  if (!cur) {
    if (ownerAction) return Fail("браузер не открыт");
    if (action != "open") return Fail("браузер не открыт: сначала browser_open");
    if (const std::string bad = BadURL(Str(req, "url")); !bad.empty()) return Fail(bad);
    auto s = Launch(ctx);
    if (!s) return Fail(firstLine(s.error().message()));
    cur = std::move(*s);
    pid_ = cur->Pid;
    std::lock_guard live(liveMu_);
    live_ = cur->D;
  }
  touchLocked();
  const auto d = cur->D;
  const std::string folder = DownloadFolder ? DownloadFolder() : std::string();
  if (folder != d->downloadFolder()) {
    if (auto r = d->setDownloads(ctx, folder); !r) return Fail(firstLine(r.error().message()));
  }
  const Context within = ownerAction ? ctx.WithTimeout(OwnerLimit) : ctx;
  util::Json answer = d->Handle(within, req);
  if (ownerAction && !Flag(answer, "ok") && within.Done() && !ctx.Done()) answer = Fail(std::string(kOwnerLate));
  if (Flag(answer, "ok") && !ownerAction) {
    if (auto png = d->Frame(ctx)) answer["image"] = std::move(*png);
  }
  TellDownloads(d->takeDownloads(), folder, answer);
  touchLocked();
  return answer;
}

util::Json Driver::describeAnswer(const Context& ctx, const std::string& note) {
  auto d = describe(ctx);
  if (!d) return Fail(firstLine(d.error().message()));
  util::Json elements = util::Json::array();
  for (const auto& e : d->Elements) elements.push_back(ElementJSON(e));
  util::Json a = {{"ok", true}, {"url", d->URL}, {"title", d->Title}, {"elements", std::move(elements)},
                  {"text", d->Text}, {"note", note}};
  if (d->Status >= 400) a["status"] = d->Status;
  return a;
}

util::Json Driver::Handle(const Context& ctx, const util::Json& req) {
  const std::string action = Str(req, "action");
  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  if (action == "open") {
    const std::string url = Str(req, "url");
    if (const std::string bad = BadURL(url); !bad.empty()) return Fail(bad);
    if (const std::string err = Navigate(*this, ctx, session, url); !err.empty()) return Fail(err);
    auto d = describe(ctx);
    if (!d) return Fail(firstLine(d.error().message()));
    std::string note = NoteFor("open", "", "", "", d->URL);
    if (d->Status >= 400) note += " (HTTP " + std::to_string(d->Status) + ")";
    util::Json elements = util::Json::array();
    for (const auto& e : d->Elements) elements.push_back(ElementJSON(e));
    util::Json a = {{"ok", true}, {"url", d->URL}, {"title", d->Title}, {"elements", std::move(elements)},
                    {"text", d->Text}, {"note", note}};
    if (d->Status >= 400) a["status"] = d->Status;
    return a;
  }
  if (action == "read") return describeAnswer(ctx, "Прочитал страницу");
  if (action == "screenshot") return describeAnswer(ctx, "Снимок страницы");
  if (action == "back") {
    if (const std::string err = goBack(ctx); !err.empty()) return Fail(err);
    return describeAnswer(ctx, "Вернулся назад");
  }
  if (action == "click" || action == "type") return touch(ctx, action, req);
  if (OwnerAction(action)) return owner(ctx, action, req);
  return Fail("неизвестное действие");
}

util::Json Driver::touch(const Context& ctx, const std::string& action, const util::Json& req) {
  const auto refNum = Num(req, "ref");
  if (!refNum || !std::isfinite(*refNum) || *refNum < 1 || std::floor(*refNum) != *refNum) {
    return Fail("ref — номер элемента из browser_read");
  }
  std::optional<Element> el;
  {
    std::lock_guard lock(mu);
    for (const auto& e : Seen) {
      if (e.Ref == *refNum) el = e;
    }
  }
  if (!el) return Fail(Missing(*refNum));
  const int ref = el->Ref;
  const std::string text = Str(req, "text");
  const bool submit = action == "type" && Flag(req, "submit");
  if (action == "type" && RuneCount(text) > 5000) return Fail("text — строка до 5000 знаков");

  std::string risk = el->Risk;
  if (submit && risk.empty()) {
    util::Json v;
    const std::string probe = "(() => { const el = " + MarkOf(ref) +
                              "; const f = el && (el.form || el.closest('form'));"
                              " return !!(f && f.querySelector('input[type=password]')); })()";
    if (eval(ctx, probe, &v) && v.is_boolean() && v.get<bool>()) risk = "password";
  }
  std::string url;
  {
    util::Json v;
    if (eval(ctx, "location.href", &v) && v.is_string()) url = v.get<std::string>();
  }
  if (!risk.empty() && !Flag(req, "confirmed")) {
    return util::Json{{"ok", false}, {"needs", risk}, {"label", el->Label}, {"url", url}};
  }

  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  if (action == "type" && el->Kind == "select") {
    util::Json got;
    const std::string expr = "(" + std::string(kChoiceScript) + ")(" + std::to_string(ref) + ", " +
                             util::CompactJSON(util::Json(text)) + ")";
    std::string chosen;
    if (auto r = eval(ctx, expr, &got); !r) {
      if (!wentAway(r.error())) return Fail(firstLine(r.error().message()));
      chosen = FirstRunes(text, 80);
    } else if (Flag(got, "ok")) {
      chosen = Str(got, "chosen");
    } else {
      std::vector<std::string> options;
      if (got.is_object() && got.contains("options") && got["options"].is_array()) {
        for (const auto& o : got["options"]) {
          if (o.is_string() && options.size() < 40) options.push_back(o.get<std::string>());
        }
      }
      return Fail(PickError(options, Str(got, "disabled")));
    }
    std::this_thread::sleep_for(Settle);
    awaitLeave(ctx, Settle * 5 / 2, std::chrono::seconds(8));
    follow(ctx);
    return describeAnswer(ctx, NoteFor("pick", el->Label, chosen, "", url));
  }

  util::Json point;
  const std::string locate = "(() => { const el = " + MarkOf(ref) +
                             "; if (!el) return null; el.scrollIntoView({block: 'center', inline: 'center'});"
                             " const b = el.getBoundingClientRect(); return {X: b.left + b.width / 2, Y: b.top + b.height / 2}; })()";
  if (auto r = eval(ctx, locate, &point); !r) return Fail(firstLine(r.error().message()));
  const auto x = Num(point, "X"), y = Num(point, "Y");
  if (!x || !y) return Fail(Missing(ref));
  if (action == "click") {
    if (auto r = dispatch(ctx, "Input.dispatchMouseEvent", TapEvents(*x, *y)); !r) {
      return Fail(firstLine(r.error().message()));
    }
  } else {
    util::Json focused;
    const std::string focus = "(() => { const el = " + MarkOf(ref) +
                              "; if (!el) return false; el.focus();"
                              " try { if (typeof el.select === 'function') el.select(); } catch (e) {}"
                              " return document.activeElement === el; })()";
    if (auto r = eval(ctx, focus, &focused); !r) return Fail(firstLine(r.error().message()));
    if (!(focused.is_boolean() && focused.get<bool>())) {
      return Fail("в элемент " + std::to_string(ref) + " нельзя вводить текст");
    }
    if (auto r = C->Call(ctx, session, "Input.insertText", util::Json{{"text", text}}); !r) {
      return Fail(firstLine(r.error().message()));
    }
    if (submit) {
      const std::vector<util::Json> enter = {
          {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}},
          {{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}}};
      if (auto r = dispatch(ctx, "Input.dispatchKeyEvent", enter); !r) return Fail(firstLine(r.error().message()));
    }
  }
  std::this_thread::sleep_for(Settle);
  follow(ctx);
  return describeAnswer(ctx, NoteFor(action, el->Label, text, el->Risk, url));
}

void Driver::awaitLeave(const Context& ctx, Clock::duration shortest, Clock::duration longest) {
  const auto start = Clock::now();
  bool moved = false;
  while (!ctx.Done() && Clock::now() - start < longest) {
    util::Json v;
    if (auto r = eval(ctx, "window.__velxLeaving === true", &v); !r) {
      if (!wentAway(r.error())) return;
      moved = true;
    } else if (v.is_boolean() && v.get<bool>()) {
      moved = true;
    } else if (moved || Clock::now() - start >= shortest) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

util::Result<void> Driver::dispatch(const Context& ctx, const std::string& method,
                                    const std::vector<util::Json>& events) {
  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  for (const auto& e : events) {
    if (auto r = C->Call(ctx, session, method, e); !r) return r;
  }
  return util::Ok();
}

util::Result<Driver::Viewport> Driver::viewport(const Context& ctx) {
  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  util::Json got;
  if (auto r = C->Call(ctx, session, "Page.getLayoutMetrics", std::nullopt, &got); !r) return r.error();
  const util::Json vp = got.is_object() && got.contains("cssVisualViewport") ? got["cssVisualViewport"] : util::Json();
  Viewport v;
  const auto x = Num(vp, "pageX"), y = Num(vp, "pageY"), w = Num(vp, "clientWidth"), h = Num(vp, "clientHeight");
  v.X = x && std::isfinite(*x) ? *x : 0;
  v.Y = y && std::isfinite(*y) ? *y : 0;
  v.W = w && std::isfinite(*w) ? *w : 0;
  v.H = h && std::isfinite(*h) ? *h : 0;
  if (v.W < 1 || v.H < 1 || v.W > 1e6 || v.H > 1e6) return util::Error("the page has no size");
  return v;
}

namespace {

// Captures the visible area, halving the scale until the picture fits.
util::Result<std::string> Capture(Driver& d, const Context& ctx, const Driver::Viewport& v, const char* format) {
  std::string session;
  {
    std::lock_guard lock(d.mu);
    session = d.Session;
  }
  double scale = v.W > 1280 ? 1280 / v.W : 1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    util::Json params = {{"format", format}};
    if (std::string_view(format) == "jpeg") params["quality"] = 60;
    params["clip"] = {{"x", v.X}, {"y", v.Y}, {"width", v.W}, {"height", v.H}, {"scale", scale}};
    util::Json got;
    if (auto r = d.C->Call(ctx, session, "Page.captureScreenshot", params, &got); !r) return r.error();
    const std::string data = Str(got, "data");
    if (const auto bytes = util::Base64Decode(data, util::B64::kStd); bytes && bytes->size() <= 3'000'000) {
      return data;
    }
    scale /= 2;
  }
  return util::Error("the frame is too large");
}

}  // namespace

util::Result<std::string> Driver::Frame(const Context& ctx) {
  auto v = viewport(ctx);
  if (!v) return v.error();
  return Capture(*this, ctx, *v, "png");
}

util::Result<Driver::JPEG> Driver::JPEGFrame(const Context& ctx) {
  auto v = viewport(ctx);
  if (!v) return v.error();
  auto data = Capture(*this, ctx, *v, "jpeg");
  if (!data) return data.error();
  return JPEG{std::move(*data), std::llround(v->W), std::llround(v->H)};
}

std::string Driver::goBack(const Context& ctx) {
  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  util::Json got;
  if (auto r = C->Call(ctx, session, "Page.getNavigationHistory", std::nullopt, &got); !r) {
    return firstLine(r.error().message());
  }
  const auto index = Num(got, "currentIndex");
  const util::Json entries = got.is_object() && got.contains("entries") && got["entries"].is_array()
                                 ? got["entries"]
                                 : util::Json::array();
  if (!index || !std::isfinite(*index) || *index <= 0 || *index >= static_cast<double>(entries.size())) {
    return "назад некуда: это первая страница";
  }
  const util::Json& before = entries[static_cast<size_t>(*index) - 1];
  if (!before.is_object() || !before.contains("id") || !before["id"].is_number_integer()) {
    return "назад некуда: это первая страница";
  }
  if (auto r = C->Call(ctx, session, "Page.navigateToHistoryEntry", util::Json{{"entryId", before["id"]}}); !r) {
    return firstLine(r.error().message());
  }
  return {};
}

util::Json Driver::where(const Context& ctx) {
  std::string url, title;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ready(ctx, std::chrono::seconds(5));
    util::Json got;
    auto r = eval(ctx, "({title: document.title || '', url: location.href})", &got);
    if (r) {
      url = Str(got, "url");
      title = Str(got, "title");
      break;
    }
    if (!wentAway(r.error())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const URLHost u = urlHost(url);
  if ((u.Scheme == "http" || u.Scheme == "https") && (!u.WellFormed || isMetadataHost(u.Host))) {
    std::string session;
    {
      std::lock_guard lock(mu);
      session = Session;
    }
    (void)C->Call(ctx, session, "Page.navigate", util::Json{{"url", "about:blank"}});
    return Fail(kMetadataAddress);
  }
  util::Json a = {{"ok", true}, {"url", FirstRunes(url, 2000)}, {"title", FirstRunes(title, 200)}};
  if (auto v = viewport(ctx)) {
    a["width"] = std::llround(v->W);
    a["height"] = std::llround(v->H);
  }
  return a;
}

util::Json Driver::owner(const Context& ctx, const std::string& action, const util::Json& req) {
  struct KeyDef {
    const char* name;
    int vk;
    const char* text;
  };
  static constexpr KeyDef kKeys[] = {
      {"Enter", 13, "\r"}, {"Backspace", 8, ""},  {"Delete", 46, ""},   {"Tab", 9, ""},        {"Escape", 27, ""},
      {"ArrowUp", 38, ""}, {"ArrowDown", 40, ""}, {"ArrowLeft", 37, ""}, {"ArrowRight", 39, ""}, {"PageUp", 33, ""},
      {"PageDown", 34, ""}, {"Home", 36, ""},     {"End", 35, ""},
  };
  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  if (action == "view") {
    auto frame = JPEGFrame(ctx);
    if (!frame) return Fail(firstLine(frame.error().message()));
    util::Json a = where(ctx);
    if (!Flag(a, "ok")) return a;
    a["image"] = frame->Data;
    a["mime"] = "image/jpeg";
    if (!a.contains("width")) {
      a["width"] = frame->W;
      a["height"] = frame->H;
    }
    return a;
  }
  if (action == "key") {
    const std::string name = Str(req, "key");
    const KeyDef* key = nullptr;
    for (const auto& k : kKeys) {
      if (name == k.name) key = &k;
    }
    if (!key) return Fail("такой клавиши нет");
    util::Json down = {{"type", "keyDown"}, {"key", key->name}, {"code", key->name},
                       {"windowsVirtualKeyCode", key->vk}, {"nativeVirtualKeyCode", key->vk}};
    if (*key->text) down["text"] = key->text;
    util::Json up = {{"type", "keyUp"}, {"key", key->name}, {"code", key->name},
                     {"windowsVirtualKeyCode", key->vk}, {"nativeVirtualKeyCode", key->vk}};
    if (auto r = dispatch(ctx, "Input.dispatchKeyEvent", {down, up}); !r) return Fail(firstLine(r.error().message()));
  } else if (action == "nav") {
    const std::string url = Str(req, "url");
    if (const std::string bad = BadURL(url); !bad.empty()) return Fail(bad);
    if (const std::string err = Navigate(*this, ctx, session, url); !err.empty()) return Fail(err);
  } else if (action == "tap") {
    const auto x = Num(req, "x"), y = Num(req, "y");
    auto inRange = [](const std::optional<double>& v) { return v && std::isfinite(*v) && *v >= 0 && *v <= 20000; };
    if (!inRange(x) || !inRange(y)) return Fail("x, y — точка на странице в пикселях");
    if (auto r = dispatch(ctx, "Input.dispatchMouseEvent", TapEvents(*x, *y)); !r) {
      return Fail(firstLine(r.error().message()));
    }
  } else if (action == "insert") {
    const std::string text = Str(req, "text");
    if (text.empty() || RuneCount(text) > 2000) return Fail("text — строка до 2000 знаков");
    if (auto r = C->Call(ctx, session, "Input.insertText", util::Json{{"text", text}}); !r) {
      return Fail(firstLine(r.error().message()));
    }
  } else if (action == "scroll") {
    const auto dy = Num(req, "dy");
    if (!dy || !std::isfinite(*dy) || std::fabs(*dy) > 5000) return Fail("dy — число до 5000");
    auto v = viewport(ctx);
    if (!v) return Fail(firstLine(v.error().message()));
    const util::Json wheel = {{"type", "mouseWheel"}, {"x", v->W / 2}, {"y", v->H / 2}, {"deltaX", 0}, {"deltaY", *dy}};
    if (auto r = dispatch(ctx, "Input.dispatchMouseEvent", {wheel}); !r) return Fail(firstLine(r.error().message()));
  } else if (action == "owner_back") {
    if (const std::string err = goBack(ctx); !err.empty()) return Fail(err);
  } else {
    return Fail("неизвестное действие");
  }
  std::this_thread::sleep_for(Settle);
  follow(ctx);
  return where(ctx);
}

}  // namespace cdp
