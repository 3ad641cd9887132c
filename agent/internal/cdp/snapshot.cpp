#include "internal/cdp/cdp.h"
#include "internal/util/strings.h"

namespace cdp {

namespace {

// Runs in the page: numbers the controls a model may use (marking each with
// data-velx), sorts out the ones that need the owner's consent, and reads
// the visible text with long drop-down lists folded into one line.
constexpr std::string_view kSnapshotScript = R"JS((max) => {
  const PAY = /(оплат|купить|заказат|оформить заказ|подтвердить заказ|pay\b|payment|buy\b|purchase|checkout|place order|order now|subscribe)/i;
  const CARD = /(card|cvv|cvc|iban|карт|cc-(number|csc|exp))/i;
  const squeeze = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const attr = (el, n) => el.getAttribute(n);
  for (const el of document.querySelectorAll('[data-velx]')) el.removeAttribute('data-velx');
  const sel = 'a[href],button,input:not([type=hidden]),select,textarea,summary,[role=button],[role=link],' +
      '[role=checkbox],[role=tab],[role=menuitem],[onclick]';
  const out = [];
  for (const el of document.querySelectorAll(sel)) {
    if (out.length >= max) break;
    const box = el.getBoundingClientRect();
    if (box.width < 2 || box.height < 2) continue;
    const st = getComputedStyle(el);
    if (st.visibility === 'hidden' || st.display === 'none') continue;
    if (el.disabled === true || el.matches(':disabled')) continue;
    const tag = el.tagName.toLowerCase();
    const type = (attr(el, 'type') || '').toLowerCase();
    let kind = 'button';
    if (tag === 'a') kind = 'link';
    else if (tag === 'select') kind = 'select';
    else if (tag === 'textarea') kind = 'input';
    else if (tag === 'input') {
      if (type === 'checkbox' || type === 'radio') kind = type;
      else if (['submit', 'button', 'image', 'reset'].includes(type)) kind = 'button';
      else kind = 'input';
    }
    if (attr(el, 'role') === 'link') kind = 'link';
    const field = tag === 'input' || tag === 'textarea' || tag === 'select';
    const picks = [];
    picks.push(attr(el, 'aria-label'));
    if (!field) picks.push(el.innerText);
    if (tag === 'select' && el.labels && el.labels.length) {
      let t = el.labels[0].innerText || '';
      const own = el.innerText || '';
      if (own) t = t.split(own).join('');
      picks.push(t);
    }
    picks.push(attr(el, 'placeholder'));
    if (tag !== 'select' && type !== 'password') picks.push(el.value);
    picks.push(attr(el, 'title'), attr(el, 'alt'), attr(el, 'name'));
    let raw = '';
    for (const p of picks) {
      if (typeof p === 'string' && p !== '') { raw = p; break; }
    }
    const label = squeeze(raw).slice(0, 80);
    let risk = '';
    if (type === 'password') risk = 'password';
    else if (kind === 'input') {
      if (CARD.test(attr(el, 'autocomplete') || '') || CARD.test(attr(el, 'name') || '') || CARD.test(el.id || '')) risk = 'payment';
    } else if (kind === 'button') {
      const sends = tag === 'button' ? (type === '' || type === 'submit') : type === 'submit';
      const form = el.form || el.closest('form');
      if (PAY.test(label)) risk = 'payment';
      else if (sends && form && form.querySelector('input[type=password]')) risk = 'password';
      else if (sends && form) {
        for (const i of form.querySelectorAll('input')) {
          if (CARD.test((attr(i, 'autocomplete') || '') + ' ' + (attr(i, 'name') || ''))) { risk = 'payment'; break; }
        }
      }
    }
    const ref = out.length + 1;
    el.setAttribute('data-velx', String(ref));
    const rec = {ref, kind, label};
    if (tag === 'a' && el.href) rec.href = String(el.href).slice(0, 200);
    if (risk) rec.risk = risk;
    if (kind === 'input' && type) rec.type = type;
    if (tag === 'select' && el.selectedIndex >= 0 && el.options[el.selectedIndex]) {
      const v = squeeze(el.options[el.selectedIndex].text).slice(0, 60);
      if (v) rec.value = v;
    }
    out.push(rec);
  }
  let text = document.body ? document.body.innerText : '';
  for (const s of document.querySelectorAll('select')) {
    const own = s.innerText || '';
    if (!own || !(own.length >= 120 || s.options.length >= 8)) continue;
    const at = text.indexOf(own);
    if (at < 0) continue;
    const chosen = s.selectedIndex >= 0 && s.options[s.selectedIndex] ? squeeze(s.options[s.selectedIndex].text).slice(0, 60) : '';
    const texts = [];
    for (const o of s.options) { const t = squeeze(o.text); if (t) texts.push(t); }
    let list = texts.join(', ');
    if (list.length > 300) list = list.slice(0, 300) + '…';
    const line = '[список: выбрано «' + chosen + '»; вариантов ' + texts.length + ': ' + list + ']\n';
    text = text.slice(0, at) + line + text.slice(at + own.length);
  }
  return {elements: out, text};
})JS";

std::string ExpressionOf(int max) {
  return "(() => { const r = (" + std::string(kSnapshotScript) + ")(" + std::to_string(max) +
         "); const n = performance.getEntriesByType('navigation')[0];\n return {url: location.href, title: "
         "document.title || '', elements: r.elements, text: r.text, status: (n && n.responseStatus) || 0}; })()";
}

std::string Str(const util::Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string FirstRunes(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < s.size() && count < n; ++count) at += util::DecodeRune(s, at).width;
  return std::string(s.substr(0, at));
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t at = 0; at < s.size(); ++count) at += util::DecodeRune(s, at).width;
  return count;
}

std::string CleanText(std::string_view text, size_t limit) {
  std::string a;
  a.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\f' ||
                                 text[i] == '\v')) {
        ++i;
      }
      a += ' ';
      continue;
    }
    a += c;
    ++i;
  }
  std::string b;
  b.reserve(a.size());
  for (size_t i = 0; i < a.size();) {
    if (a[i] != '\n') {
      b += a[i++];
      continue;
    }
    // A line feed, white space, and the last line feed of that run.
    size_t j = i + 1, lastNl = std::string::npos;
    while (j < a.size() && (a[j] == ' ' || a[j] == '\n')) {
      if (a[j] == '\n') lastNl = j;
      ++j;
    }
    if (lastNl == std::string::npos) {
      b += a[i++];
      continue;
    }
    b += "\n\n";
    i = lastNl + 1;
  }
  std::string out(util::TrimSpace(b));
  if (RuneCount(out) > limit) out = FirstRunes(out, limit) + "\n…[страница длиннее, текст обрезан]";
  return out;
}

util::Result<Described> Driver::describe(const Context& ctx) {
  static const std::string expression = ExpressionOf(80);
  util::Json got;
  for (int attempt = 1;; ++attempt) {
    ready(ctx, std::chrono::seconds(5));
    got = util::Json();
    auto r = eval(ctx, expression, &got);
    if (r) break;
    if (attempt >= 4 || !wentAway(r.error())) return r.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (!got.is_object()) return util::Error("snapshot: the page answered no record");
  Described d;
  d.URL = Str(got, "url");
  const URLHost u = urlHost(d.URL);
  if ((u.Scheme == "http" || u.Scheme == "https") && (!u.WellFormed || isMetadataHost(u.Host))) {
    std::string session;
    {
      std::lock_guard lock(mu);
      session = Session;
    }
    (void)C->Call(ctx, session, "Page.navigate", util::Json{{"url", "about:blank"}});
    return util::Error(std::string(kMetadataAddress));
  }
  d.Title = FirstRunes(Str(got, "title"), 200);
  d.Text = CleanText(Str(got, "text"), 12000);
  if (const auto s = got.find("status"); s != got.end() && s->is_number()) {
    const double v = s->get<double>();
    if (v >= 0 && v < 1000) d.Status = static_cast<int>(v);
  }
  if (const auto els = got.find("elements"); els != got.end() && els->is_array()) {
    for (const auto& e : *els) {
      if (!e.is_object() || d.Elements.size() >= 80) continue;
      Element el;
      const auto ref = e.find("ref");
      if (ref == e.end() || !ref->is_number_integer()) continue;
      const int64_t r = ref->get<int64_t>();
      if (r < 1 || r > 80) continue;
      el.Ref = static_cast<int>(r);
      el.Kind = FirstRunes(Str(e, "kind"), 20);
      el.Label = FirstRunes(Str(e, "label"), 80);
      el.Href = FirstRunes(Str(e, "href"), 200);
      el.Risk = Str(e, "risk");
      if (el.Risk != "password" && el.Risk != "payment") el.Risk.clear();
      el.Type = FirstRunes(Str(e, "type"), 40);
      el.Value = FirstRunes(Str(e, "value"), 60);
      d.Elements.push_back(std::move(el));
    }
  }
  std::lock_guard lock(mu);
  Seen = d.Elements;
  return d;
}

util::Json ElementJSON(const Element& e) {
  util::Json j = {{"ref", e.Ref}, {"kind", e.Kind}, {"label", e.Label}};
  if (!e.Href.empty()) j["href"] = e.Href;
  if (!e.Risk.empty()) j["risk"] = e.Risk;
  if (!e.Type.empty()) j["type"] = e.Type;
  if (!e.Value.empty()) j["value"] = e.Value;
  return j;
}

}  // namespace cdp
