#include "fake_catalogue.h"

#include <chrono>
#include <ctime>

#include <httplib.h>

#include "fake_reply.h"

namespace vtest {

namespace {

std::string isoNow(long long offsetSec = 0) {
  const std::time_t t = std::time(nullptr) + offsetSec;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The last path segment, percent-decoded.
std::string lastSegment(const std::string& path) {
  return httplib::detail::decode_url(path.substr(path.rfind('/') + 1), false);
}

std::optional<FakeJson> bodyMap(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// "project_id" of a body: "" for null or absent.
std::string scopeOf(const FakeJson& body) {
  auto it = body.find("project_id");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string queryScope(const std::string& query) {
  const std::string key = "project_id=";
  const auto at = query.find(key);
  if (at == std::string::npos) return {};
  const auto end = query.find('&', at);
  return query.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

}  // namespace

FakeMemory::FakeMemory(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/memory", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    auto& p = _portrait[user];
    if (!p.is_array()) p = FakeJson::array();
    return jsonReply(200, p);
  });
  auth.protectedRoute("POST", "/v1/memory", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "memory_unavailable"}});
    auto body = bodyMap(req);
    if (!body || !(*body)["text"].is_string()) return jsonReply(400, {{"error", "bad_request"}});
    auto& p = _portrait[user];
    if (!p.is_array()) p = FakeJson::array();
    p.push_back({{"id", "m" + std::to_string(_next++)}, {"text", (*body)["text"]}, {"origin", "user"},
                 {"created_at", isoNow()}});
    return jsonReply(200, p);
  });
  auth.protectedRoute("DELETE", "/v1/memory/*", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "memory_unavailable"}});
    const std::string id = lastSegment(req.path);
    auto& p = _portrait[user];
    FakeJson kept = FakeJson::array();
    for (const auto& e : p)
      if (!(e.is_object() && e.value("id", "") == id)) kept.push_back(e);
    p = kept;
    return jsonReply(200, p);
  });
  auth.protectedRoute("GET", "/v1/chronicle", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    return jsonReply(200, chronicle(user, queryScope(req.query)));
  });
  auth.protectedRoute("POST", "/v1/chronicle", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "memory_unavailable"}});
    auto body = bodyMap(req);
    if (!body || !(*body)["key"].is_string() || !(*body)["value"].is_string())
      return jsonReply(400, {{"error", "bad_request"}});
    FakeJson& c = chronicle(user, scopeOf(*body));
    const std::string key = (*body)["key"];
    FakeJson current = FakeJson::array();
    for (auto& f : c["current"]) {
      if (f.value("key", "") == key) c["history"].insert(c["history"].begin(), f);
      else current.push_back(f);
    }
    current.push_back({{"id", "f" + std::to_string(_next++)}, {"key", key}, {"label", key},
                       {"value", (*body)["value"]}, {"recorded_at", isoNow()}});
    c["current"] = current;
    return jsonReply(200, c);
  });
  auth.protectedRoute("POST", "/v1/chronicle/remove", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "memory_unavailable"}});
    auto body = bodyMap(req);
    if (!body) return jsonReply(400, {{"error", "bad_request"}});
    FakeJson& c = chronicle(user, scopeOf(*body));
    const FakeJson key = (*body)["key"];
    FakeJson current = FakeJson::array();
    for (auto& f : c["current"]) {
      if (f.contains("key") && f["key"] == key) {
        FakeJson gone = f;
        gone["removed"] = true;
        c["history"].insert(c["history"].begin(), gone);
      } else {
        current.push_back(f);
      }
    }
    c["current"] = current;
    return jsonReply(200, c);
  });
}

FakeJson& FakeMemory::chronicle(const std::string& user, const std::string& scope) {
  FakeJson& c = _chronicle[{user, scope}];
  if (!c.is_object()) c = FakeJson::object();
  if (!c["current"].is_array()) c["current"] = FakeJson::array();
  if (!c["history"].is_array()) c["history"] = FakeJson::array();
  return c;
}

void FakeMemory::setPortrait(const std::string& user, FakeJson list) {
  std::lock_guard lock(_mu);
  _portrait[user] = std::move(list);
}

void FakeMemory::setChronicle(const std::string& user, const std::string& scope, FakeJson answer) {
  std::lock_guard lock(_mu);
  _chronicle[{user, scope}] = std::move(answer);
}

void FakeMemory::failWrites(int status) {
  std::lock_guard lock(_mu);
  _fail = status;
}

FakeVaultList::FakeVaultList(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/vault", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    auto& e = _entries[user];
    if (!e.is_array()) e = FakeJson::array();
    return jsonReply(200, e);
  });
  auth.protectedRoute("POST", "/v1/vault",
                      [this](const RecordedRequest& req, const std::string& user) { return save(req, user); });
  auto find = [this](const std::string& user, const std::string& path) -> FakeJson* {
    const std::string id = lastSegment(path);
    for (auto& e : _entries[user])
      if (e.is_object() && e.value("id", "") == id) return &e;
    return nullptr;
  };
  auth.protectedRoute("PATCH", "/v1/vault/*", [this, find](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "vault_unavailable"}});
    auto body = bodyMap(req);
    FakeJson* e = find(user, req.path);
    if (!e) return jsonReply(404, {{"error", "not_found"}});
    if (!body || !(*body)["ask"].is_boolean()) return jsonReply(400, {{"error", "bad_request"}});
    (*e)["ask"] = (*body)["ask"];
    return jsonReply(200, *e);
  });
  auth.protectedRoute("DELETE", "/v1/vault/*", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "vault_unavailable"}});
    const std::string id = lastSegment(req.path);
    FakeJson kept = FakeJson::array();
    for (auto& e : _entries[user])
      if (!(e.is_object() && e.value("id", "") == id)) kept.push_back(e);
    _entries[user] = kept;
    return jsonReply(200, {{"ok", true}});
  });
}

Reply FakeVaultList::save(const RecordedRequest& req, const std::string& user) {
  std::lock_guard lock(_mu);
  if (_fail) return jsonReply(_fail, {{"error", "vault_unavailable"}});
  auto body = bodyMap(req);
  if (!body || !(*body)["name"].is_string() || !(*body)["kind"].is_string())
    return jsonReply(400, {{"error", "bad_request"}});
  _saved.push_back(*body);
  auto& e = _entries[user];
  if (!e.is_array()) e = FakeJson::array();
  FakeJson made = {{"id", "v" + std::to_string(_next++)}, {"name", (*body)["name"]}, {"kind", (*body)["kind"]},
                   {"ask", false}};
  if ((*body)["kind"] == "server") {
    FakeJson meta = FakeJson::object();
    for (const char* k : {"host", "user", "port", "key"})
      if (body->contains(k)) meta[k] = (*body)[k];
    made["meta"] = meta;
  }
  e.push_back(made);
  if (body->contains("value") && (*body)["value"].is_string())
    _values[{user, (*body)["name"].get<std::string>()}] = (*body)["value"].get<std::string>();
  return jsonReply(200, {{"ok", true}});
}

void FakeVaultList::setEntries(const std::string& user, FakeJson list) {
  std::lock_guard lock(_mu);
  _entries[user] = std::move(list);
}

void FakeVaultList::failWrites(int status) {
  std::lock_guard lock(_mu);
  _fail = status;
}

std::vector<FakeJson> FakeVaultList::saved() const {
  std::lock_guard lock(_mu);
  return _saved;
}

void FakeVaultList::add(const std::string& user, FakeJson entry, std::optional<std::string> value) {
  std::lock_guard lock(_mu);
  auto& e = _entries[user];
  if (!e.is_array()) e = FakeJson::array();
  if (!entry.contains("id")) entry["id"] = "v" + std::to_string(_next++);
  if (value) _values[{user, entry.value("name", "")}] = *value;
  e.push_back(std::move(entry));
}

std::optional<FakeJson> FakeVaultList::entry(const std::string& user, const std::string& name) const {
  std::lock_guard lock(_mu);
  auto it = _entries.find(user);
  if (it == _entries.end() || !it->second.is_array()) return std::nullopt;
  for (const auto& e : it->second)
    if (e.is_object() && e.value("name", "") == name) return e;
  return std::nullopt;
}

void FakeVaultList::remove(const std::string& user, const std::string& name) {
  std::lock_guard lock(_mu);
  _values.erase({user, name});
  auto& e = _entries[user];
  if (!e.is_array()) return;
  FakeJson kept = FakeJson::array();
  for (auto& entry : e)
    if (!(entry.is_object() && entry.value("name", "") == name)) kept.push_back(entry);
  e = std::move(kept);
}

std::optional<std::string> FakeVaultList::value(const std::string& user, const std::string& name) const {
  std::lock_guard lock(_mu);
  auto it = _values.find({user, name});
  if (it == _values.end()) return std::nullopt;
  return it->second;
}

bool FakeVaultList::taken(const std::string& user, const std::string& name) const {
  return entry(user, name).has_value();
}

void seedDemoVault(FakeVaultList& vault) {
  vault.setEntries("anna", FakeJson::array({
      {{"id", "v-gh"}, {"name", "github"}, {"kind", "token"}, {"last_used_at", isoNow(-86400)}, {"ask", true}},
      {{"id", "v-bot"}, {"name", "telegram_bot"}, {"kind", "token"}, {"ask", false}},
      {{"id", "v-mail"}, {"name", "mail_password"}, {"kind", "password"}, {"ask", true}},
      {{"id", "v-srv"}, {"name", "server-home"}, {"kind", "server"}, {"last_used_at", isoNow(-3 * 86400)}},
      {{"id", "v-wifi"}, {"name", "wifi_home"}, {"kind", "password"}, {"ask", true}},
  }));
}

namespace {

Reply page(const std::string& title, const std::string& text, const std::string& action, const std::string& button) {
  Reply r;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!doctype html><html lang=ru><meta charset=utf-8><title>" + title +
           "</title><body style=\"font-family:sans-serif;max-width:28em;margin:4em auto\"><h1>" + title + "</h1><p>" +
           text + "</p><form method=post action=\"" + action + "\"><button style=\"font-size:1.2em\">" + button +
           "</button></form></body></html>";
  return r;
}

Reply done(const std::string& text) {
  Reply r;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!doctype html><html lang=ru><meta charset=utf-8><title>Готово</title>"
           "<body style=\"font-family:sans-serif;margin:4em auto;max-width:28em\"><h1>Готово</h1><p>" + text +
           "</p><p>Можно вернуться в Velmora.</p></body></html>";
  return r;
}

}  // namespace

FakeLinks::FakeLinks(FakeServer& server, FakeAuth& auth) : _base(server.baseUrl()) {
  auth.protectedRoute("GET", "/v1/reminders", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    auto& r = _reminders[user];
    if (!r.is_array()) r = FakeJson::array();
    return jsonReply(200, r);
  });
  auth.protectedRoute("DELETE", "/v1/reminders/*", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "reminders_unavailable"}});
    const std::string id = lastSegment(req.path);
    FakeJson kept = FakeJson::array();
    for (auto& r : _reminders[user])
      if (!(r.is_object() && r.value("id", "") == id)) kept.push_back(r);
    _reminders[user] = kept;
    return jsonReply(200, {{"ok", true}});
  });
  auto telegramOf = [this](const std::string& user) -> FakeJson& {
    FakeJson& t = _telegram[user];
    if (!t.is_object()) t = {{"linked", false}, {"bot", false}, {"tokens", FakeJson::array()}};
    return t;
  };
  auth.protectedRoute("GET", "/v1/telegram", [this, telegramOf](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    return jsonReply(200, telegramOf(user));
  });
  auth.protectedRoute("POST", "/v1/telegram/link", [this, telegramOf](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "telegram_unavailable"}});
    FakeJson& t = telegramOf(user);
    const std::string key = "token_name=";
    if (auto at = req.query.find(key); at != std::string::npos) {
      t["bot"] = true;
      t["token_name"] = httplib::detail::decode_url(req.query.substr(at + key.size()), true);
    }
    if (!t.value("bot", false)) return jsonReply(409, {{"error", "no_bot_token"}});
    if (!t.value("linked", false)) {
      t["waiting"] = true;
      t["minutes_left"] = 15;
    }
    const std::string bot = t.value("bot_username", std::string("velmora_demo_bot"));
    return jsonReply(200, {{"bot", bot}, {"bot_title", t.value("bot_title", std::string())}, {"minutes", 15},
                           {"url", _base + "/fake/telegram/start?user=" + user}});
  });
  auth.protectedRoute("POST", "/v1/telegram/token", [this, telegramOf](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "telegram_unavailable"}});
    auto body = bodyMap(req);
    const FakeJson* token = body ? &(*body)["token"] : nullptr;
    // A bot token: the bot's id of digits, a colon and a secret of 30 to 50 letters.
    const auto colon = token && token->is_string() ? token->get<std::string>().find(':') : std::string::npos;
    const std::string text = token && token->is_string() ? token->get<std::string>() : std::string();
    const bool digits = colon >= 5 && colon <= 12 &&
                        text.find_first_not_of("0123456789") == colon;
    const std::string secret = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool formed = digits && secret.size() >= 30 && secret.size() <= 50 &&
                        secret.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                            std::string::npos;
    if (!formed)
      return jsonReply(400, {{"detail", "Telegram не узнал токен: скопируйте его из ответа @BotFather целиком"}});
    FakeJson& t = telegramOf(user);
    t["linked"] = false;
    t["waiting"] = true;
    t["minutes_left"] = 15;
    t["bot"] = true;
    t["token_name"] = "telegram_bot";
    t["bot_username"] = "velmora_" + user + "_bot";
    t["bot_title"] = "Помощник Velmora";
    t["two_way"] = true;
    t["has_topics"] = false;
    t["settings"] = {{"approve", true}, {"chat", true}, {"topics", false}, {"guest", false}};
    t.erase("chat_name");
    t.erase("linked_at");
    if (_vault) {
      _vault->remove(user, "telegram_bot");
      _vault->add(user, {{"name", "telegram_bot"}, {"kind", "token"}, {"ask", false}}, text);
    }
    return jsonReply(200, {{"bot", t["bot_username"]}, {"bot_title", t["bot_title"]}, {"minutes", 15},
                           {"url", _base + "/fake/telegram/start?user=" + user}});
  });
  auth.protectedRoute("PUT", "/v1/telegram/settings", [this, telegramOf](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "telegram_unavailable"}});
    auto body = bodyMap(req);
    if (!body || body->empty()) return jsonReply(400, {{"error", "bad_request"}});
    for (auto& [key, value] : body->items())
      if (!value.is_boolean() || (key != "approve" && key != "chat" && key != "topics" && key != "guest"))
        return jsonReply(400, {{"error", "bad_request"}});
    for (auto& [key, value] : body->items())
      if (auto f = _failSetting.find(key); f != _failSetting.end())
        return jsonReply(f->second, {{"error", "telegram_unavailable"}});
    FakeJson& t = telegramOf(user);
    if (!t.value("linked", false)) return jsonReply(409, {{"error", "not_linked"}});
    _settingsSaved.push_back(*body);
    if (!t["settings"].is_object()) t["settings"] = FakeJson::object();
    for (auto& [key, value] : body->items()) t["settings"][key] = value;
    return jsonReply(200, t);
  });
  auth.protectedRoute("POST", "/v1/telegram/pulse", [this, telegramOf](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "telegram_unavailable"}});
    FakeJson& t = telegramOf(user);
    if (!t.value("linked", false)) return jsonReply(409, {{"error", "not_linked"}});
    if (!t.value("two_way", false)) return jsonReply(200, {{"ok", false}, {"reason", "бот только пишет"}});
    return jsonReply(200, {{"ok", true}});
  });
  auth.protectedRoute("POST", "/v1/telegram/test", [this, telegramOf](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "telegram_unavailable"}});
    if (!telegramOf(user).value("linked", false)) return jsonReply(409, {{"error", "not_linked"}});
    return jsonReply(200, {{"ok", true}});
  });
  auth.protectedRoute("DELETE", "/v1/telegram", [this, telegramOf](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "telegram_unavailable"}});
    FakeJson& t = telegramOf(user);
    t["linked"] = false;
    t["waiting"] = false;
    t.erase("chat_name");
    t.erase("linked_at");
    t.erase("minutes_left");
    if (req.query.find("forget=1") != std::string::npos) {
      t["bot"] = false;
      for (const char* key : {"token_name", "bot_username", "bot_title", "two_way", "has_topics", "settings"}) t.erase(key);
      if (_vault) _vault->remove(user, "telegram_bot");
    }
    return jsonReply(200, {{"ok", true}});
  });
  auto userOf = [](const RecordedRequest& req) {
    const std::string key = "user=";
    const auto at = req.query.find(key);
    if (at == std::string::npos) return std::string("anna");
    const auto end = req.query.find('&', at);
    return req.query.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
  };
  server.route("GET", "/fake/telegram/start", [userOf](const RecordedRequest& req) {
    return page("Telegram", "Бот @velmora_demo_bot готов слать напоминания в этот чат.",
                "/fake/telegram/start?user=" + userOf(req), "Start");
  });
  server.route("POST", "/fake/telegram/start", [this, telegramOf, userOf](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    link(telegramOf(userOf(req)));
    return done("Telegram подключён.");
  });
  auto googleOf = [this](const std::string& user) -> FakeJson& {
    FakeJson& g = _google[user];
    if (!g.is_object()) g = {{"configured", true}, {"connected", false}, {"picker", true}};
    return g;
  };
  auth.protectedRoute("GET", "/v1/google", [this, googleOf](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    return jsonReply(200, googleOf(user));
  });
  auth.protectedRoute("POST", "/v1/google/connect", [this](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "google_unavailable"}});
    return jsonReply(200, {{"url", _base + "/fake/google/connect?user=" + user}});
  });
  auth.protectedRoute("GET", "/v1/google/picker-link", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "google_unavailable"}});
    const bool folder = req.query.find("mode=folder") != std::string::npos;
    return jsonReply(200, {{"url", _base + "/fake/google/pick?user=" + user + (folder ? "&mode=folder" : "")}});
  });
  auth.protectedRoute("DELETE", "/v1/google", [this, googleOf](const RecordedRequest&, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "google_unavailable"}});
    FakeJson& g = googleOf(user);
    g["connected"] = false;
    g.erase("email");
    g.erase("folder");
    return jsonReply(200, {{"ok", true}});
  });
  server.route("GET", "/fake/google/connect", [userOf](const RecordedRequest& req) {
    return page("Вход в Google", "Velmora просит доступ к файлам, которые создаст сама или которые вы выберете.",
                "/fake/google/connect?user=" + userOf(req), "Разрешить");
  });
  server.route("POST", "/fake/google/connect", [this, googleOf, userOf](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    FakeJson& g = googleOf(userOf(req));
    g["connected"] = true;
    g["email"] = "anna@example.ru";
    return done("Google подключён.");
  });
  server.route("GET", "/fake/google/pick", [userOf](const RecordedRequest& req) {
    const bool folder = req.query.find("mode=folder") != std::string::npos;
    return page(folder ? "Выбор папки" : "Выбор файлов",
                folder ? "Папка «Velmora — работа» на Диске." : "Файл «Бюджет 2027» на Диске.",
                "/fake/google/pick?user=" + userOf(req) + (folder ? "&mode=folder" : ""), "Выбрать");
  });
  server.route("POST", "/fake/google/pick", [this, googleOf, userOf](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    if (req.query.find("mode=folder") != std::string::npos)
      googleOf(userOf(req))["folder"] = {{"id", "fld-work"}, {"name", "Velmora — работа"},
                                         {"link", "https://drive.google.com/drive/folders/fld-work"}};
    return done("Выбор сохранён.");
  });
}

void FakeLinks::setReminders(const std::string& user, FakeJson list) {
  std::lock_guard lock(_mu);
  _reminders[user] = std::move(list);
}

void FakeLinks::setTelegram(const std::string& user, FakeJson answer) {
  std::lock_guard lock(_mu);
  _telegram[user] = std::move(answer);
}

void FakeLinks::setGoogle(const std::string& user, FakeJson status) {
  std::lock_guard lock(_mu);
  _google[user] = std::move(status);
}

void FakeLinks::failWrites(int status) {
  std::lock_guard lock(_mu);
  _fail = status;
}

void FakeLinks::setVault(FakeVaultList* vault) {
  std::lock_guard lock(_mu);
  _vault = vault;
}

void FakeLinks::link(FakeJson& t) {
  t["linked"] = true;
  t["waiting"] = false;
  t.erase("minutes_left");
  t["chat_name"] = "";
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char at[32];
  std::strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%SZ", &utc);
  t["linked_at"] = at;
}

bool FakeLinks::pressStart(const std::string& user) {
  std::lock_guard lock(_mu);
  auto it = _telegram.find(user);
  if (it == _telegram.end() || !it->second.is_object() || !it->second.value("waiting", false)) return false;
  link(it->second);
  return true;
}

void FakeLinks::failSetting(const std::string& key, int status) {
  std::lock_guard lock(_mu);
  _failSetting[key] = status;
}

std::vector<FakeJson> FakeLinks::settingsSaved() const {
  std::lock_guard lock(_mu);
  return _settingsSaved;
}

void seedDemoLinks(FakeLinks& links) {
  links.setReminders("anna", FakeJson::array({
      {{"id", "r1"}, {"text", "Позвонить в банк"}, {"when", "завтра в 10:00"}, {"thread_title", "Финансы"}},
      {{"id", "r2"}, {"text", "Проверить CI ветки agent/fix-login"}, {"when", "когда CI закончит"}},
      {{"id", "r3"}, {"text", "Отправить отчёт"}, {"when", "пт, 18:00"}, {"thread_title", ""}},
  }));
  links.setTelegram("anna", {{"linked", false}, {"bot", false}, {"tokens", FakeJson::array({"telegram_bot"})}});
}

FakeAdminServer::FakeAdminServer(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/admin/ci", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _ci);
  });
  auth.protectedRoute("POST", "/v1/admin/ci/*/decision", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    auto body = bodyMap(req);
    if (!body || !(*body)["allow"].is_boolean()) return jsonReply(400, {{"error", "bad_request"}});
    const std::string id = lastSegment(req.path.substr(0, req.path.rfind('/')));
    std::string status = "rejected";
    for (auto& run : _ci["runs"])
      if (run.value("id", "") == id) {
        status = (*body)["allow"].get<bool>() ? (run.value("status", "") == "ready" ? "ready" : "merged") : "rejected";
        run["status"] = (*body)["allow"].get<bool>() ? "merged" : "rejected";
        run["status_text"] = (*body)["allow"].get<bool>() ? "влито" : "отклонено";
      }
    return jsonReply(200, {{"status", status}});
  });
  auth.protectedRoute("GET", "/v1/admin/updates", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(_mu);
    if (!_queued.empty()) {
      FakeJson first = _queued.front();
      _queued.erase(_queued.begin());
      return jsonReply(200, first);
    }
    return jsonReply(200, _updates);
  });
  auth.protectedRoute("POST", "/v1/admin/deploy", [this](const RecordedRequest& req, const std::string&) {
    std::lock_guard lock(_mu);
    if (_deployFail) return jsonReply(_deployFail, {{"error", "deploy_busy"}});
    auto body = bodyMap(req);
    _updates["deploy"] = {{"state", "activating"}, {"sha", body ? (*body)["sha"] : FakeJson()}};
    return jsonReply(200, {{"ok", true}});
  });
}

void FakeAdminServer::setCi(FakeJson answer) {
  std::lock_guard lock(_mu);
  _ci = std::move(answer);
}

void FakeAdminServer::setUpdates(FakeJson answer) {
  std::lock_guard lock(_mu);
  _updates = std::move(answer);
}

void FakeAdminServer::queueUpdates(FakeJson answer) {
  std::lock_guard lock(_mu);
  _queued.push_back(std::move(answer));
}

void FakeAdminServer::failDeploy(int status) {
  std::lock_guard lock(_mu);
  _deployFail = status;
}

void seedDemoAdminServer(FakeAdminServer& admin) {
  FakeJson files = FakeJson::array();
  for (int i = 1; i <= 13; ++i) files.push_back("server/auth/part" + std::to_string(i) + ".go");
  admin.setCi({{"enabled", true}, {"auto", "code"}, {"runs", FakeJson::array({
      {{"id", "run-auth"}, {"branch", "agent/session-limits"}, {"status", "owner"}, {"status_text", "ждёт решения"},
       {"updated_at", isoNow(-3600)}, {"note", "меняет проверку входа"}, {"summary", "Ограничил число сессий на устройство."},
       {"review", {{"summary", "логика верна"}, {"feature", "Лимит сессий"}, {"affects", {"вход", " ", 5, "выход"}}}},
       {"reviewed", true}, {"merge_sha", "3f9c2a7e1b0d4c8f9a6e5d3c2b1a0f9e8d7c6b5a"}, {"sensitive", {"server/auth"}},
       {"files", files}, {"compare_url", "https://github.com/velmora/server/compare/main...agent/session-limits"}},
      {{"id", "run-docs"}, {"branch", "agent/docs-typos"}, {"status", "ready"}, {"status_text", "готово"},
       {"updated_at", isoNow(-7200)}, {"summary", "Поправил опечатки."}, {"reviewed", true}, {"merge_sha", "a1b2c3d"},
       {"files", {"docs/a.md"}}, {"compare_url", "https://github.com.evil/x"}},
      {{"id", "run-old"}, {"branch", "agent/old"}, {"status", "merged"}, {"status_text", "влито"},
       {"updated_at", isoNow(-86400)}},
      {{"id", "run-bad"}, {"branch", "agent/broken"}, {"status", "error"}, {"status_text", "ошибка CI"},
       {"updated_at", isoNow(-2 * 86400)}, {"note", "тесты не собрались"}},
  })}});
  std::string log;
  for (int i = 1; i <= 20; ++i) log += "deploy step " + std::to_string(i) + (i == 20 ? ": migration failed" : ": ok") + "\n";
  admin.setUpdates({{"pending", FakeJson::array({
      {{"subject", "Лимит сессий на устройство"}, {"sha", "3f9c2a7e1b0d"}, {"author", "agent"}, {"date", isoNow(-3600)}},
      {{"subject", "Быстрее список чатов"}, {"sha", "9e8d7c6b5a4f"}, {"author", "anna"}, {"date", isoNow(-86400)}},
      {{"subject", "Починил напоминания"}, {"sha", "1a2b3c4d5e6f"}, {"author", "agent"}, {"date", isoNow(-2 * 86400)}},
  })}, {"more", 0}, {"deploy", {{"state", "done"}, {"result", "failed"}, {"log", log}}}, {"checking", false},
       {"checked_at", isoNow(-600)}, {"deployed", "77aa55cc33ee"}, {"target", "3f9c2a7e1b0d"}});
}

void seedDemoMemory(FakeMemory& memory, const std::string& workProject) {
  const long long day = 86400;
  memory.setPortrait("anna", FakeJson::array({
      {{"id", "n1"}, {"text", "Отвечай коротко, без вступлений"}, {"origin", "user"}, {"created_at", isoNow(-20 * day)}},
      {{"id", "n2"}, {"text", "Работаю финансовым аналитиком, люблю таблицы"}, {"origin", "chat"},
       {"thread_title", "Планы на квартал"}, {"created_at", isoNow(-12 * day)}},
      {{"id", "n3"}, {"text", "Живу в Казани, часовой пояс МСК"}, {"origin", "chat"},
       {"thread_title", "Поездка"}, {"created_at", isoNow(-3 * day)}},
  }));
  FakeJson current = FakeJson::array(), history = FakeJson::array();
  const char* labels[] = {"Аренда офиса", "Бюджет маркетинга", "Число сотрудников", "Выручка за месяц",
                          "Срок запуска", "Цена подписки"};
  for (int i = 0; i < 30; ++i) {
    const std::string key = "k" + std::to_string(i);
    const std::string label = std::string(labels[i % 6]) + (i >= 6 ? " " + std::to_string(i / 6 + 1) : "");
    current.push_back({{"id", "c" + std::to_string(i)}, {"key", key}, {"label", label},
                       {"value", std::to_string(100 + i * 10)}, {"unit", i % 2 ? "тыс. ₽" : "шт."},
                       {"recorded_at", isoNow(-(i + 1) * day)}});
    for (int j = 1; j <= 2; ++j)
      history.push_back({{"id", "h" + std::to_string(i) + "-" + std::to_string(j)}, {"key", key},
                         {"value", std::to_string(100 + i * 10 - j * 5)}, {"unit", i % 2 ? "тыс. ₽" : "шт."},
                         {"recorded_at", isoNow(-(i + 1 + j * 7) * day)}});
  }
  memory.setChronicle("anna", workProject, {{"current", current}, {"history", history}});
  memory.setChronicle("anna", "", {{"current", FakeJson::array({
      {{"id", "o1"}, {"key", "trip"}, {"label", "Отпуск"}, {"value", "1 июля"}, {"as_of", isoNow(-2 * day)}}})},
      {"history", FakeJson::array({{{"id", "o0"}, {"key", "trip"}, {"value", "15 июня"}, {"recorded_at", isoNow(-9 * day)}}})}});
}

}  // namespace vtest
