#include "fake_catalogue.h"

#include <chrono>
#include <ctime>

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
    const std::string id = req.path.substr(req.path.rfind('/') + 1);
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
  auth.protectedRoute("POST", "/v1/vault", [this](const RecordedRequest& req, const std::string& user) {
    std::lock_guard lock(_mu);
    if (_fail) return jsonReply(_fail, {{"error", "vault_unavailable"}});
    auto body = bodyMap(req);
    if (!body || !(*body)["name"].is_string() || !(*body)["kind"].is_string())
      return jsonReply(400, {{"error", "bad_request"}});
    _saved.push_back(*body);
    auto& e = _entries[user];
    if (!e.is_array()) e = FakeJson::array();
    e.push_back({{"id", "v" + std::to_string(_next++)}, {"name", (*body)["name"]}, {"kind", (*body)["kind"]},
                 {"ask", false}});
    return jsonReply(200, {{"ok", true}});
  });
  auto find = [this](const std::string& user, const std::string& path) -> FakeJson* {
    const std::string id = path.substr(path.rfind('/') + 1);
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
    const std::string id = req.path.substr(req.path.rfind('/') + 1);
    FakeJson kept = FakeJson::array();
    for (auto& e : _entries[user])
      if (!(e.is_object() && e.value("id", "") == id)) kept.push_back(e);
    _entries[user] = kept;
    return jsonReply(200, {{"ok", true}});
  });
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

void seedDemoVault(FakeVaultList& vault) {
  vault.setEntries("anna", FakeJson::array({
      {{"id", "v-gh"}, {"name", "github"}, {"kind", "token"}, {"last_used_at", isoNow(-86400)}, {"ask", true}},
      {{"id", "v-bot"}, {"name", "telegram_bot"}, {"kind", "token"}, {"ask", false}},
      {{"id", "v-mail"}, {"name", "mail_password"}, {"kind", "password"}, {"ask", true}},
      {{"id", "v-srv"}, {"name", "server-home"}, {"kind", "server"}, {"last_used_at", isoNow(-3 * 86400)}},
  }));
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
