#include "fake_phone.h"

#include <algorithm>
#include <chrono>
#include <regex>

#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

namespace {

const std::string kBase = "/v1/integrations/phone";

std::string nowIso() { return isoUtc(std::chrono::system_clock::now()); }

std::string agoIso(std::chrono::minutes m) { return isoUtc(std::chrono::system_clock::now() - m); }

Reply refuse(const std::string& key) { return jsonReply(422, {{"detail", "invalid_" + key}}); }

std::string text(const FakeJson& b, const char* key) {
  auto it = b.find(key);
  return it != b.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool digitsOnly(const std::string& s) { return std::all_of(s.begin(), s.end(), ::isdigit); }

// The call's id from ".../calls/<id>[/hangup]".
std::string callId(const std::string& path) {
  const std::string head = kBase + "/calls/";
  std::string rest = path.substr(head.size());
  return rest.substr(0, rest.find('/'));
}

FakeJson listed(const FakeJson& call) {
  FakeJson c = call;
  c.erase("task");
  c.erase("transcript");
  return c;
}

}  // namespace

FakePhone::FakePhone(FakeAuth& auth) {
  for (const auto& [route, what] :
       {std::pair{"GET " + kBase, "state"}, std::pair{"PUT " + kBase, "save"}, std::pair{"DELETE " + kBase, "forget"},
        std::pair{"POST " + kBase + "/check", "check"}, std::pair{"GET " + kBase + "/calls", "calls"},
        std::pair{"GET " + kBase + "/calls/*", "call"}, std::pair{"POST " + kBase + "/calls/*/hangup", "hangup"}}) {
    const std::string w = what;
    serve(auth, route, [this, w](const RecordedRequest& req, const std::string& user) { return handle(w, req, user); });
  }
}

FakePhone::~FakePhone() { releaseAll(); }

void FakePhone::set(const std::string& user, Account account) {
  std::lock_guard lock(_mu);
  _accounts[user] = std::move(account);
}

FakePhone::Account FakePhone::get(const std::string& user) const {
  std::lock_guard lock(_mu);
  auto it = _accounts.find(user);
  return it == _accounts.end() ? Account{} : it->second;
}

FakeJson FakePhone::stateOf(const Account& a) const {
  FakeJson s = a.state.is_object() ? a.state : FakeJson::object();
  if (!s.contains("configured")) s["configured"] = false;
  s["password_set"] = !a.password.empty();
  if (a.active.is_object()) s["active_call"] = listed(a.active);
  return s;
}

bool FakePhone::beginCall(const std::string& number) {
  std::lock_guard lock(_mu);
  bool any = false;
  for (auto& [user, a] : _accounts) {
    if (a.state.value("configured", false) != true) continue;
    if (a.active.is_object()) end(a, "cancelled");
    const std::string id = "c" + std::to_string(a.next++);
    a.active = {{"id", id},
                {"number", number},
                {"started_at", nowIso()},
                {"answered_at", nowIso()},
                {"duration_s", 0},
                {"status", "talking"},
                {"provider", a.state.value("voice_provider", "xai") == "auto" ? "xai" : a.state.value("voice_provider", "xai")},
                {"summary", ""},
                {"task", "Уточнить, готов ли заказ №4512, и договориться о времени доставки"},
                {"transcript",
                 FakeJson::array({{{"role", "agent"}, {"text", "Здравствуйте! Звоню по поводу заказа номер 4512."}},
                                  {{"role", "callee"}, {"text", "Да, слушаю вас."}}})}};
    any = true;
  }
  return any;
}

void FakePhone::end(Account& a, const std::string& cause) {
  FakeJson call = a.active;
  a.active = nullptr;
  call["status"] = "ended";
  call["end_cause"] = cause;
  call["duration_s"] = 47;
  call["summary"] = "Заказ готов, доставка завтра с 10 до 12";
  a.calls.insert(a.calls.begin(), call);
}

int FakePhone::endCalls(const std::string& cause) {
  std::lock_guard lock(_mu);
  int n = 0;
  for (auto& [user, a] : _accounts)
    if (a.active.is_object()) {
      end(a, cause);
      ++n;
    }
  return n;
}

bool FakePhone::line(const std::string& line, const std::function<void(const std::string&)>& say) {
  if (line.rfind("/call", 0) != 0) return false;
  const std::string rest = line.size() > 6 ? line.substr(6) : std::string();
  if (line == "/call end") {
    say("calls ended: " + std::to_string(endCalls()));
  } else if (line.size() > 6 && line[5] == ' ' && !rest.empty() && digitsOnly(rest)) {
    say(beginCall(rest) ? "call to " + rest + " in progress" : "call: no phone account is configured");
  } else {
    say("call: /call 79250000000 begins a call, /call end ends it");
  }
  return true;
}

Reply FakePhone::handle(const std::string& what, const RecordedRequest& req, const std::string& user) {
  std::lock_guard lock(_mu);
  Account& a = _accounts[user];
  if (what == "state") return jsonReply(200, stateOf(a));
  if (what == "save") {
    FakeJson b = FakeJson::parse(req.body, nullptr, false);
    if (!b.is_object()) return jsonReply(400, {{"detail", "bad body"}});
    if (text(b, "ws_url").rfind("wss://", 0) != 0 && text(b, "ws_url").rfind("ws://", 0) != 0) return refuse("ws_url");
    if (text(b, "domain").empty()) return refuse("domain");
    if (text(b, "login").empty()) return refuse("login");
    if (!digitsOnly(text(b, "caller_number"))) return refuse("caller_number");
    static const std::regex stun("^stuns?:[A-Za-z0-9.-]+(:[0-9]{1,5})?$");
    if (!text(b, "stun").empty() && !std::regex_match(text(b, "stun"), stun)) return refuse("stun");
    const auto minutes = b.find("max_minutes");
    if (minutes == b.end() || !minutes->is_number_integer() || *minutes < 1 || *minutes > 30) return refuse("max_minutes");
    const std::string voice = text(b, "voice_provider");
    if (voice != "xai" && voice != "gemini" && voice != "openai" && voice != "auto") return refuse("voice_provider");
    if (b.contains("password")) {
      if (!b["password"].is_string() || b["password"].get<std::string>().size() > 128) return refuse("password");
      a.password = b["password"].get<std::string>();
    } else if (a.password.empty()) {
      return refuse("password");
    }
    FakeJson s = {{"configured", true}};
    for (const char* key : {"voice_provider", "ws_url", "domain", "login", "auth_user", "caller_number", "stun",
                            "max_minutes", "enabled"})
      s[key] = b.value(key, FakeJson());
    const bool ok = a.password.find("wrong") == std::string::npos;
    s["check_ok"] = ok;
    s["check_code"] = ok ? "ok" : "auth";
    s["check_text"] = ok ? "" : "401 Unauthorized";
    s["checked_at"] = nowIso();
    a.state = s;
    FakeJson out = stateOf(a);
    out["check_result"] = {{"ok", ok}, {"code", ok ? "ok" : "auth"}, {"text", ok ? "" : "401 Unauthorized"}};
    return jsonReply(200, out);
  }
  if (what == "forget") {
    a = Account{};
    return jsonReply(200, stateOf(a));
  }
  if (what == "check") {
    if (a.state.value("configured", false) != true)
      return jsonReply(200, {{"ok", false}, {"code", "not_configured"}, {"text", ""}, {"state", stateOf(a)}});
    if (a.active.is_object())
      return jsonReply(200, {{"ok", false}, {"code", "busy"}, {"text", ""}, {"state", stateOf(a)}});
    const bool ok = a.password.find("wrong") == std::string::npos;
    a.state["check_ok"] = ok;
    a.state["check_code"] = ok ? "ok" : "auth";
    a.state["check_text"] = ok ? "" : "401 Unauthorized";
    a.state["checked_at"] = nowIso();
    return jsonReply(200, {{"ok", ok}, {"code", ok ? "ok" : "auth"}, {"text", ok ? "" : "401 Unauthorized"},
                           {"state", stateOf(a)}});
  }
  if (what == "calls") {
    FakeJson items = FakeJson::array();
    if (a.active.is_object()) items.push_back(listed(a.active));
    for (const FakeJson& c : a.calls)
      if (items.size() < 20) items.push_back(listed(c));
    return jsonReply(200, {{"items", items}});
  }
  const std::string id = callId(req.path);
  if (what == "call") {
    if (a.active.is_object() && a.active.value("id", "") == id) return jsonReply(200, a.active);
    for (const FakeJson& c : a.calls)
      if (c.value("id", "") == id) return jsonReply(200, c);
    return jsonReply(404, {{"detail", "no such call"}});
  }
  if (what == "hangup") {
    if (!a.active.is_object() || a.active.value("id", "") != id) return jsonReply(200, {{"ok", false}});
    end(a, "local_bye");
    return jsonReply(200, {{"ok", true}});
  }
  return jsonReply(404, FakeJson::object());
}

void seedDemoPhone(FakePhone& phone, const std::string& user) {
  FakePhone::Account a;
  a.password = "s3cret-pbx";
  a.state = {{"configured", true},
             {"enabled", true},
             {"voice_provider", "xai"},
             {"ws_url", "wss://pbx.example-tel.ru:7443/ws"},
             {"domain", "pbx.example-tel.ru"},
             {"login", "201"},
             {"auth_user", ""},
             {"caller_number", "74951234567"},
             {"stun", "stun:stun.example-tel.ru:3478"},
             {"max_minutes", 10},
             {"check_ok", true},
             {"check_code", "ok"},
             {"check_text", ""},
             {"checked_at", agoIso(std::chrono::minutes(90))}};
  a.calls = FakeJson::array(
      {{{"id", "c3"},
        {"number", "79161234567"},
        {"started_at", agoIso(std::chrono::minutes(40))},
        {"answered_at", agoIso(std::chrono::minutes(39))},
        {"duration_s", 65},
        {"status", "ended"},
        {"end_cause", "remote_bye"},
        {"provider", "xai"},
        {"summary", "Запись к стоматологу перенесена на пятницу, 15:30"},
        {"task", "Перенести запись к стоматологу со среды на пятницу после обеда"},
        {"transcript",
         FakeJson::array({{{"role", "agent"}, {"text", "Добрый день! Я звоню от имени Анны Соколовой, хочу перенести запись."}},
                          {{"role", "callee"}, {"text", "Здравствуйте. На какой день?"}},
                          {{"role", "agent"}, {"text", "На пятницу, после обеда, если есть окно."}},
                          {{"role", "callee"}, {"text", "Есть 15:30, подойдёт?"}},
                          {{"role", "agent"}, {"text", "Да, отлично. Спасибо!"}}})}},
       {{"id", "c2"},
        {"number", "84959876543"},
        {"started_at", agoIso(std::chrono::minutes(60 * 26))},
        {"duration_s", 0},
        {"status", "failed"},
        {"end_cause", "no_answer"},
        {"provider", "gemini"},
        {"summary", ""},
        {"task", "Узнать часы работы сервиса в субботу"},
        {"transcript", FakeJson::array()}},
       {{"id", "c1"},
        {"number", "88005553535"},
        {"started_at", agoIso(std::chrono::minutes(60 * 50))},
        {"answered_at", agoIso(std::chrono::minutes(60 * 50 - 1))},
        {"duration_s", 312},
        {"status", "ended"},
        {"end_cause", "local_bye"},
        {"provider", "openai"},
        {"summary", "Тариф сменили на «Домашний 500», со следующего месяца"},
        {"task", "Сменить тариф домашнего интернета на более быстрый"},
        {"transcript", FakeJson::array({{{"role", "agent"}, {"text", "Здравствуйте, хочу сменить тариф."}},
                                        {{"role", "operator"}, {"text", "Назовите, пожалуйста, номер договора."}}})}}});
  a.next = 4;
  phone.set(user, std::move(a));
}

}  // namespace vtest
