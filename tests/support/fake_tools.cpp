#include "fake_tools.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "fake_reply.h"

namespace vtest {

namespace {

Reply rawReply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

bool switchedOff(const FakeJson& switches, const char* kind, const FakeJson& id) {
  if (!switches.is_object() || !id.is_string()) return false;
  auto group = switches.find(kind);
  if (group == switches.end() || !group->is_object()) return false;
  auto it = group->find(id.get<std::string>());
  return it != group->end() && it->is_boolean() && !it->get<bool>();
}

FakeJson textOr(const FakeJson& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? *it : FakeJson("");
}

std::string isoNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char out[32];
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

Reply notFound() { return jsonReply(404, {{"detail", "not_found"}}); }

FakeJson bodyOf(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  return body.is_object() ? body : FakeJson::object();
}

bool httpAddress(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// The tools a server offers: eight, two of them changing data and one
// dangerous.
FakeJson toolsOf(const std::string& name, bool enabled = true) {
  static const char* kTools[][2] = {
      {"search", "Поиск по содержимому"},      {"read_file", "Читает файл"},
      {"list_items", "Список записей"},        {"get_item", "Одна запись"},
      {"create_item", "Создаёт запись"},       {"update_item", "Меняет запись"},
      {"delete_item", "Удаляет запись"},       {"run query", "Выполняет запрос"},
  };
  FakeJson out = FakeJson::array();
  for (const auto& t : kTools) {
    FakeJson tool = {{"name", t[0]}, {"description", std::string(t[1]) + " (" + name + ")"}, {"enabled", enabled}};
    const std::string n = t[0];
    if (n.rfind("delete", 0) == 0)
      tool["annotations"] = {{"destructiveHint", true}};
    else if (n.rfind("create", 0) == 0 || n.rfind("update", 0) == 0)
      tool["permission"] = "ask";
    else
      tool["annotations"] = {{"readOnlyHint", true}};
    out.push_back(tool);
  }
  return out;
}

// What a repository link holds: three skills.
FakeJson repoSkills() {
  return FakeJson::array({
      {{"path", "skills/changelog"}, {"name", "Changelog"}, {"description", "Пишет журнал изменений"},
       {"files", 3}, {"size", 5120}, {"has_scripts", false}, {"warnings", FakeJson::array()}},
      {{"path", "skills/test-plan"}, {"name", "Test Plan"}, {"description", "Составляет план проверки"},
       {"files", 2}, {"size", 2048}, {"has_scripts", false}, {"warnings", FakeJson::array()}},
      {{"path", "skills/deploy"}, {"name", "Deploy Check"}, {"description", "Проверяет готовность к выкладке"},
       {"files", 5}, {"size", 9216}, {"has_scripts", true}, {"warnings", FakeJson::array()}},
  });
}

std::string textAt(const FakeJson& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A server started by a command on one of the user's machines.
bool onMachine(const FakeJson& server) {
  const std::string on = textAt(server, "run_on");
  return server.is_object() && server.contains("command") && !on.empty() && on != "server";
}

FakeJson checkFailed(const char* status, std::string detail) {
  return {{"added", 0}, {"status", status}, {"detail", std::move(detail)}, {"tools", FakeJson::array()},
          {"oauth", false}};
}

// The last line the server wrote to its standard error, cut to a sentence's length.
std::string stderrTail(const FakeJson& answer) {
  std::string err = textAt(answer, "stderr");
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  if (const auto nl = err.rfind('\n'); nl != std::string::npos) err = err.substr(nl + 1);
  if (err.size() > 300) err = err.substr(err.size() - 300);
  // Not from the middle of a character.
  while (!err.empty() && (static_cast<unsigned char>(err.front()) & 0xC0) == 0x80) err.erase(0, 1);
  return err;
}

// The check answer from what the machine's agent said about listing the
// server's tools: the tools it listed, or why it could not.
FakeJson checkFromAgent(const std::optional<FakeJson>& got) {
  if (!got || !got->is_object())
    return checkFailed("unreachable", "Машина не на связи: её агент сейчас не подключён к серверу.");
  const FakeJson& a = *got;
  // A failed run: "failure" beside ok true, or ok false with its "failure"
  // or "error". A refusal (a grant missing, a field refused) is no failure
  // of the server.
  std::string failure = textAt(a, "failure");
  if (failure.empty() && a.value("ok", FakeJson()) == false) {
    const std::string error = textAt(a, "error");
    if (error.rfind("Refused", 0) == 0 || error.find("grant") != std::string::npos)
      return checkFailed("attention", "Агент на машине отказал: " + error);
    failure = error.empty() ? "no reason given" : error;
  }
  if (!failure.empty()) {
    const char* status = failure.rfind("timed out", 0) == 0 ? "timeout"
                         : failure.rfind("not an MCP server", 0) == 0 || failure.rfind("bad ", 0) == 0 ||
                                 failure.rfind("server refused initialize", 0) == 0
                             ? "protocol"
                             : "unreachable";
    std::string detail = "Агент на машине не смог получить список инструментов: " + failure;
    if (const std::string tail = stderrTail(a); !tail.empty()) detail += " (stderr: " + tail + ")";
    return checkFailed(status, detail);
  }
  if (const auto rpc = a.find("rpc_error"); rpc != a.end() && !rpc->is_null()) {
    const std::string why = rpc->is_object() ? textAt(*rpc, "message") : rpc->dump();
    return checkFailed("protocol", "Сервер ответил ошибкой на tools/list: " + why);
  }
  const auto result = a.find("result");
  const FakeJson listed = result != a.end() && result->is_object() ? result->value("tools", FakeJson()) : FakeJson();
  if (!listed.is_array()) return checkFailed("protocol", "Агент не прислал список инструментов.");
  FakeJson tools = FakeJson::array();
  for (const FakeJson& t : listed) {
    if (!t.is_object() || textAt(t, "name").empty()) continue;
    FakeJson tool = {{"name", t["name"]}, {"description", textAt(t, "description")}};
    if (t.contains("annotations") && t["annotations"].is_object()) tool["annotations"] = t["annotations"];
    tools.push_back(std::move(tool));
  }
  FakeJson info = FakeJson::object();
  if (const auto init = a.find("init"); init != a.end() && init->is_object()) {
    const FakeJson si = init->value("serverInfo", FakeJson());
    if (si.is_object()) info = {{"name", textAt(si, "name")}, {"version", textAt(si, "version")}};
  }
  return {{"added", 0}, {"status", "ok"}, {"detail", ""}, {"server_info", info}, {"tools", tools}, {"oauth", false}};
}

}  // namespace

void FakeTools::setMachineMcp(MachineMcp ask) {
  std::lock_guard lock(_mu);
  _machineMcp = std::move(ask);
}

// A server started by a command on a machine is listed by that machine's
// agent: at a check, a draft check and when it is added. The lock is not
// held while the agent works.
std::optional<Reply> FakeTools::commandCheck(const std::string& route, const RecordedRequest& req) {
  if (route != kMcpDraftCheck && route != kMcpCheck && route != kMcpCreate) return std::nullopt;
  FakeJson server;
  std::string id = route == kMcpCheck ? pathSegment(req, 3) : std::string();
  {
    std::lock_guard lock(_mu);
    if (_raw.count(route)) return std::nullopt;
    if (route != kMcpCheck) {
      server = bodyOf(req);
    } else if (FakeJson* s = find(_mcp, id)) {
      server = *s;
    }
    if (!onMachine(server)) return std::nullopt;
    if (route != kMcpCreate) ++_requests[route];
  }
  if (route == kMcpDraftCheck) return jsonReply(200, listOnMachine(server));
  if (route == kMcpCreate) {
    Reply made = mcpStored(route, req);
    if (made.status != 201) return made;
    id = FakeJson::parse(made.body).value("id", "");
  }
  FakeJson answer = listOnMachine(server);
  std::lock_guard lock(_mu);
  FakeJson* s = find(_mcp, id);
  if (!s) return notFound();
  keepListing(*s, answer);
  return route == kMcpCreate ? jsonReply(201, *s) : jsonReply(200, answer);
}

FakeJson FakeTools::listOnMachine(const FakeJson& server) const {
  MachineMcp ask;
  {
    std::lock_guard lock(_mu);
    ask = _machineMcp;
  }
  FakeJson request = {{"op", "mcp_stdio"}, {"command", server["command"]}, {"method", "tools/list"}, {"timeout", 30}};
  for (const char* key : {"args", "env"})
    if (server.contains(key) && !server[key].is_null()) request[key] = server[key];
  return checkFromAgent(ask ? ask(textAt(server, "run_on"), request) : std::nullopt);
}

// Under _mu: a check's answer on the stored server. Tools it knew keep their
// switches; new ones start off and are counted in "added".
void FakeTools::keepListing(FakeJson& s, FakeJson& answer) {
  s["checked_at"] = isoNow();
  s["status"] = answer["status"];
  s["status_detail"] = answer["detail"];
  if (answer["status"] != "ok") return;
  if (answer.contains("server_info")) s["server_info"] = answer["server_info"];
  FakeJson merged = FakeJson::array();
  int added = 0;
  const FakeJson old = s["tool_list"].is_array() ? s["tool_list"] : FakeJson::array();
  for (FakeJson tool : answer["tools"]) {
    auto was = std::find_if(old.begin(), old.end(), [&](const FakeJson& o) {
      return o.is_object() && o.value("name", FakeJson()) == tool["name"];
    });
    if (was != old.end()) {
      for (const char* key : {"enabled", "permission"})
        if (was->contains(key)) tool[key] = (*was)[key];
    } else {
      tool["enabled"] = false;
      ++added;
    }
    merged.push_back(std::move(tool));
  }
  s["tool_list"] = merged;
  s["tools"] = {{"total", merged.size()}};
  answer["tools"] = merged;
  answer["added"] = added;
}

FakeTools::FakeTools(FakeAuth& auth, FakeChats& chats) : _chats(chats), _base(auth.server().baseUrl()) {
  for (const char* route : {kSkills, kMcp, kIntegrations, kChatTools}) {
    serve(auth, route, [this, route](const RecordedRequest& req) { return answer(route, req); });
  }
  serveChanges(auth);
}

FakeJson* FakeTools::find(FakeJson& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (FakeJson& item : list)
    if (item.is_object() && item.contains("id") && item["id"] == id) return &item;
  return nullptr;
}

void FakeTools::serveChanges(FakeAuth& auth) {
  for (const char* route :
       {kMcpCreate, "GET /v1/mcp/servers/*", kMcpPatch, "DELETE /v1/mcp/servers/*", "GET /v1/mcp/servers/*/calls",
        "PATCH /v1/mcp/servers/*/tools/*", kMcpCheck, kMcpDraftCheck, "POST /v1/mcp/servers/*/oauth/start",
        "DELETE /v1/mcp/servers/*/oauth"})
    serve(auth, route, [this, route](const RecordedRequest& req) { return mcpChange(route, req); });
  for (const char* route : {kSkillAdd, kSkillPreview, kSkillPatch, "DELETE /v1/skills/*",
                            "POST /v1/skills/*/check-update", "POST /v1/skills/*/update"})
    serve(auth, route, [this, route](const RecordedRequest& req) { return skillChange(route, req); });
  // The sign-in page the browser opens.
  auth.server().route("GET", "/fake/mcp/oauth", [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    FakeJson* s = find(_mcp, queryParam(req, "server"));
    Reply r;
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    if (!s) {
      r.status = 404;
      r.body = "<p>Нет такого сервера</p>";
      return r;
    }
    (*s)["status"] = "ok";
    (*s)["oauth"] = {{"needed", true}, {"signed_in", true}, {"expires_at", "2099-01-01T00:00:00Z"}};
    // Signed in, the server lists its tools.
    if (!(*s)["tool_list"].is_array() || (*s)["tool_list"].empty()) (*s)["tool_list"] = toolsOf((*s).value("name", ""));
    (*s)["tools"] = {{"total", (*s)["tool_list"].size()}};
    r.body = "<h1>Вход выполнен</h1><p>Вернитесь в приложение.</p>";
    return r;
  });
}

Reply FakeTools::mcpChange(const std::string& route, const RecordedRequest& req) {
  if (std::optional<Reply> listed = commandCheck(route, req)) return *listed;
  return mcpStored(route, req);
}

Reply FakeTools::mcpStored(const std::string& route, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  ++_requests[route];
  if (auto raw = _raw.find(route); raw != _raw.end()) return rawReply(raw->second);
  const FakeJson body = bodyOf(req);
  if (route == kMcpCreate || route == kMcpDraftCheck) {
    const std::string url = body.value("url", "");
    const bool byCommand = body.contains("command");
    if (!byCommand && !httpAddress(url))
      return jsonReply(400, {{"detail", "url: Адрес должен начинаться с http:// или https://"}});
    const std::string name = body.value("name", "");
    if (route == kMcpDraftCheck) {
      const bool oauth = url.find("oauth") != std::string::npos;
      return jsonReply(200, {{"added", 0},
                             {"status", oauth ? "auth" : "ok"},
                             {"detail", oauth ? "Нужен вход" : ""},
                             {"tools", oauth ? FakeJson::array() : toolsOf(name)},
                             {"oauth", oauth}});
    }
    if (name.empty()) return jsonReply(400, {{"detail", "name: Укажите название"}});
    FakeJson made = body;
    made.erase("token_value");
    made["id"] = "mcp-new-" + std::to_string(_next++);
    made["enabled"] = true;
    made["shared"] = false;
    if (!made.contains("run_on")) made["run_on"] = "server";
    if (!made.contains("transport")) made["transport"] = byCommand ? "stdio" : "http";
    if (url.find("oauth") != std::string::npos) {
      made["status"] = "auth";
      made["oauth"] = {{"needed", true}, {"signed_in", false}};
      made["tool_list"] = FakeJson::array();
    } else if (onMachine(made)) {
      // Only its machine can say what it offers: nothing until a check.
      made["tool_list"] = FakeJson::array();
    } else {
      made["status"] = "ok";
      made["checked_at"] = isoNow();
      made["tool_list"] = toolsOf(name, false);
    }
    if (!body.value("token_value", "").empty()) made["token"] = name + " token";
    made["tools"] = {{"total", made["tool_list"].size()}};
    if (!_mcp.is_array()) _mcp = FakeJson::array();
    _mcp.push_back(made);
    return jsonReply(201, made);
  }
  const std::string id = pathSegment(req, 3);
  FakeJson* s = find(_mcp, id);
  if (!s) return notFound();
  if (route == "GET /v1/mcp/servers/*") return jsonReply(200, *s);
  if (route == kMcpPatch) {
    if (s->value("refuse_patch", false)) return jsonReply(403, {{"detail", "forbidden"}});
    for (auto it = body.begin(); it != body.end(); ++it)
      if (it.key() != "id") (*s)[it.key()] = it.value();
    return jsonReply(200, *s);
  }
  if (route == "DELETE /v1/mcp/servers/*") {
    FakeJson kept = FakeJson::array();
    for (const FakeJson& item : _mcp)
      if (&item != s) kept.push_back(item);
    _mcp = kept;
    return jsonReply(200, {{"ok", true}});
  }
  if (route == "GET /v1/mcp/servers/*/calls") {
    const FakeJson calls = s->contains("calls") ? (*s)["calls"] : FakeJson::array();
    return jsonReply(200, calls);
  }
  if (route == "PATCH /v1/mcp/servers/*/tools/*") {
    const std::string tool = pathSegment(req, 5);
    if ((*s)["tool_list"].is_array())
      for (FakeJson& t : (*s)["tool_list"])
        if (t.is_object() && t.value("name", "") == tool) {
          if (body.contains("enabled")) t["enabled"] = body["enabled"];
          if (body.contains("permission")) t["permission"] = body["permission"];
          return jsonReply(200, t);
        }
    return notFound();
  }
  if (route == kMcpCheck) {
    const bool waits = s->contains("oauth") && (*s)["oauth"].is_object() &&
                       (*s)["oauth"].value("needed", false) && !(*s)["oauth"].value("signed_in", false);
    (*s)["checked_at"] = isoNow();
    if (waits) {
      (*s)["status"] = "auth";
      (*s)["status_detail"] = "Нужен вход через браузер";
      return jsonReply(200, {{"added", 0}, {"status", "auth"}, {"detail", "Нужен вход через браузер"},
                             {"tools", FakeJson::array()}, {"oauth", true}});
    }
    if (!(*s)["tool_list"].is_array()) (*s)["tool_list"] = toolsOf(s->value("name", ""));
    (*s)["tools"] = {{"total", (*s)["tool_list"].size()}};
    const std::string status = s->value("status", "ok") == "timeout" ? "timeout" : "ok";
    (*s)["status"] = status;
    (*s)["status_detail"] = status == "ok" ? "" : "Сервер не ответил за 30 секунд";
    return jsonReply(200, {{"added", 0}, {"status", status}, {"detail", (*s)["status_detail"]},
                           {"tools", (*s)["tool_list"]}, {"oauth", s->contains("oauth")}});
  }
  if (route == "POST /v1/mcp/servers/*/oauth/start")
    return jsonReply(200, {{"url", _base + "/fake/mcp/oauth?server=" + id}});
  // DELETE .../oauth
  (*s)["oauth"] = {{"needed", true}, {"signed_in", false}};
  (*s)["status"] = "auth";
  return jsonReply(200, {{"ok", true}});
}

Reply FakeTools::skillChange(const std::string& route, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  ++_requests[route];
  if (auto raw = _raw.find(route); raw != _raw.end()) return rawReply(raw->second);
  if (route == kSkillAdd || route == kSkillPreview) {
    const bool file = req.header("Content-Type").find("application/octet-stream") != std::string::npos;
    const FakeJson body = file ? FakeJson::object() : bodyOf(req);
    std::string path = file ? queryParam(req, "path") : body.value("path", "");
    const std::string source = file ? queryParam(req, "filename") : body.value("url", "");
    if (file && req.body.empty()) return jsonReply(400, {{"detail", "path: Файл пуст"}});
    if (!file && !httpAddress(source))
      return jsonReply(400, {{"detail", "url: Ссылка должна начинаться с http:// или https://"}});
    FakeJson found = file ? FakeJson::array({{{"path", ""},
                                              {"name", source.substr(0, source.rfind('.'))},
                                              {"description", "Навык из файла"},
                                              {"files", 1},
                                              {"size", req.body.size()},
                                              {"has_scripts", false},
                                              {"warnings", FakeJson::array()}}})
                          : repoSkills();
    if (route == kSkillPreview) return jsonReply(200, {{"skills", found}});
    const FakeJson* pick = found.size() == 1 ? &found[0] : nullptr;
    for (const FakeJson& f : found)
      if (f["path"] == path) pick = &f;
    if (!pick) return jsonReply(400, {{"detail", "path: Выберите навык"}});
    FakeJson made = {{"id", "sk-new-" + std::to_string(_next++)},
                     {"name", (*pick)["name"]},
                     {"description", (*pick)["description"]},
                     {"enabled", true},
                     {"shared", false},
                     {"source_kind", file ? "file" : "git"},
                     {"source_url", file ? "" : source},
                     {"path", (*pick)["path"]},
                     {"update_available", false}};
    if (!_skills.is_array()) _skills = FakeJson::array();
    _skills.push_back(made);
    return jsonReply(201, made);
  }
  FakeJson* s = find(_skills, pathSegment(req, 2));
  if (!s) return notFound();
  if (route == kSkillPatch) {
    const FakeJson body = bodyOf(req);
    if (!body["enabled"].is_boolean()) return jsonReply(400, {{"detail", "enabled: нужно да или нет"}});
    if (s->value("refuse_patch", false)) return jsonReply(403, {{"detail", "forbidden"}});
    (*s)["enabled"] = body["enabled"];
    return jsonReply(200, *s);
  }
  if (route == "DELETE /v1/skills/*") {
    FakeJson kept = FakeJson::array();
    for (const FakeJson& item : _skills)
      if (&item != s) kept.push_back(item);
    _skills = kept;
    return jsonReply(200, {{"ok", true}});
  }
  if (route == "POST /v1/skills/*/check-update")
    return jsonReply(200, {{"update_available", s->value("update_available", false)}, {"checked_at", isoNow()}});
  // POST .../update
  (*s)["update_available"] = false;
  (*s)["updated_at"] = isoNow();
  return jsonReply(200, *s);
}

FakeTools::~FakeTools() { releaseAll(); }

void FakeTools::setSkills(FakeJson body) {
  std::lock_guard lock(_mu);
  _skills = std::move(body);
}

void FakeTools::setMcpServers(FakeJson body) {
  std::lock_guard lock(_mu);
  _mcp = std::move(body);
}

void FakeTools::setIntegrations(FakeJson body) {
  std::lock_guard lock(_mu);
  _integrations = std::move(body);
}

FakeJson FakeTools::skills() const {
  std::lock_guard lock(_mu);
  return _skills;
}

FakeJson FakeTools::mcpServers() const {
  std::lock_guard lock(_mu);
  return _mcp;
}

FakeJson FakeTools::integrations() const {
  std::lock_guard lock(_mu);
  return _integrations;
}

void FakeTools::setRawBody(const std::string& route, std::optional<std::string> body) {
  std::lock_guard lock(_mu);
  if (body)
    _raw[route] = std::move(*body);
  else
    _raw.erase(route);
}

void FakeTools::setChatTools(const std::string& chat, FakeJson body) {
  std::lock_guard lock(_mu);
  _chatTools[chat] = std::move(body);
}

void FakeTools::setProjectTools(const std::string& project, FakeJson body) {
  std::lock_guard lock(_mu);
  _projectTools[project] = std::move(body);
}

void FakeTools::setDefaultTools(FakeJson body) {
  std::lock_guard lock(_mu);
  _defaultTools = std::move(body);
}

void FakeTools::followSwitches(std::function<FakeJson(const std::string&)> switchesOf) {
  std::lock_guard lock(_mu);
  _switchesOf = std::move(switchesOf);
}

int FakeTools::requests(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _requests.find(route);
  return it == _requests.end() ? 0 : it->second;
}

std::string FakeTools::lastChatToolsQuery() const {
  std::lock_guard lock(_mu);
  return _lastQuery;
}

Reply FakeTools::answer(const std::string& route, const RecordedRequest& req) {
  {
    std::lock_guard lock(_mu);
    ++_requests[route];
    if (route == kChatTools) _lastQuery = req.query;
    auto raw = _raw.find(route);
    if (raw != _raw.end()) return rawReply(raw->second);
    if (route == kSkills) return jsonReply(200, _skills);
    if (route == kMcp) return jsonReply(200, _mcp);
    if (route == kIntegrations) return jsonReply(200, _integrations);
  }
  return chatToolsReply(req);
}

Reply FakeTools::chatToolsReply(const RecordedRequest& req) {
  const std::string chat = queryParam(req, "thread_id");
  const std::string project = queryParam(req, "project_id");
  if (!chat.empty() && _chats.thread(chat).is_null()) return jsonReply(404, {{"detail", "not_found"}});
  std::function<FakeJson(const std::string&)> switchesOf;
  {
    std::lock_guard lock(_mu);
    if (!chat.empty()) {
      auto it = _chatTools.find(chat);
      if (it != _chatTools.end()) return jsonReply(200, it->second);
      switchesOf = _switchesOf;
    } else if (!project.empty()) {
      auto it = _projectTools.find(project);
      if (it != _projectTools.end()) return jsonReply(200, it->second);
    } else if (_defaultTools) {
      return jsonReply(200, *_defaultTools);
    }
  }
  // Outside the lock: the switches may come from another side of the server.
  const FakeJson switches = switchesOf ? switchesOf(chat) : FakeJson::object();
  const bool assistant = !chat.empty() && isAssistantChat(chat);
  std::lock_guard lock(_mu);
  return jsonReply(200, madeTools(switches, assistant));
}

bool FakeTools::isAssistantChat(const std::string& chat) const {
  std::function<std::optional<std::string>()> of;
  {
    std::lock_guard lock(_mu);
    of = _assistantChat;
  }
  return of && of() == chat;
}

void FakeTools::setAssistantChat(std::function<std::optional<std::string>()> chatOf) {
  std::lock_guard lock(_mu);
  _assistantChat = std::move(chatOf);
}

FakeJson FakeTools::madeTools(const FakeJson& switches, bool assistant) const {
  FakeJson out = {{"mcp", FakeJson::array()}, {"skills", FakeJson::array()}};
  if (assistant) out["assistant"] = true;
  if (_mcp.is_array())
    for (const FakeJson& s : _mcp) {
      if (!s.is_object() || (s.contains("enabled") && s["enabled"] == false)) continue;
      const FakeJson id = s.contains("id") ? s["id"] : FakeJson("");
      // A chat's own switch, else the server's default.
      const bool byDefault = !(s.contains("default") && s["default"] == false);
      bool on = byDefault;
      if (switches.is_object() && switches.contains("mcp") && switches["mcp"].is_object() && id.is_string()) {
        const FakeJson& mine = switches["mcp"];
        if (auto it = mine.find(id.get<std::string>()); it != mine.end() && it->is_boolean()) on = it->get<bool>();
      }
      FakeJson row{{"id", id},
                   {"name", textOr(s, "name")},
                   {"description", textOr(s, "description")},
                   {"status", s.contains("status") ? s["status"] : FakeJson("ok")},
                   {"on", on},
                   {"default", byDefault}};
      if (s.contains("run_on")) row["run_on"] = s["run_on"];
      out["mcp"].push_back(std::move(row));
    }
  if (_skills.is_array())
    for (const FakeJson& s : _skills) {
      if (!s.is_object() || !(s.contains("enabled") && s["enabled"] == true)) continue;
      const FakeJson id = s.contains("id") ? s["id"] : FakeJson("");
      out["skills"].push_back({{"id", id},
                               {"name", textOr(s, "name")},
                               {"description", textOr(s, "description")},
                               {"on", !switchedOff(switches, "skills", id)}});
    }
  return out;
}

FakeJson FakeTools::chatToolsFor(const std::optional<std::string>& chat,
                                 const std::optional<std::string>& project) const {
  std::function<FakeJson(const std::string&)> switchesOf;
  {
    std::lock_guard lock(_mu);
    if (chat) {
      auto it = _chatTools.find(*chat);
      if (it != _chatTools.end()) return it->second;
      switchesOf = _switchesOf;
    } else if (project) {
      auto it = _projectTools.find(*project);
      if (it != _projectTools.end()) return it->second;
    } else if (_defaultTools) {
      return *_defaultTools;
    }
  }
  const FakeJson switches = switchesOf && chat ? switchesOf(*chat) : FakeJson::object();
  const bool assistant = chat && isAssistantChat(*chat);
  std::lock_guard lock(_mu);
  return madeTools(switches, assistant);
}

void seedDemoTools(FakeTools& tools) {
  tools.setSkills(FakeJson::array({
      {{"id", "sk-review"},
       {"name", "Код-ревью"},
       {"description", "Проверяет изменения: ошибки, стиль, тесты"},
       {"enabled", true}},
      {{"id", "sk-release"},
       {"name", "Release Notes"},
       {"description", "Собирает заметки к выпуску из списка изменений"},
       {"enabled", true},
       {"source_kind", "git"},
       {"source_url", "https://github.com/velmora/skills"},
       {"update_available", true}},
      {{"id", "sk-brand"},
       {"name", "Brand Guide"},
       {"description", "Тон и оформление текстов компании"},
       {"enabled", true},
       {"files", 2}},
      {{"id", "sk-pdf"},
       {"name", "PDF Report"},
       {"description", "Отчёт в PDF по данным из чата"},
       {"enabled", false},
       {"refuse_patch", true}},
  }));
  tools.setMcpServers(FakeJson::array({
      {{"id", "mcp-github"},
       {"name", "GitHub"},
       {"description", "Репозитории, задачи и запросы на слияние"},
       {"enabled", true},
       {"run_on", "server"},
       {"transport", "http"},
       {"url", "https://mcp.github.example/mcp"},
       {"status", "ok"},
       {"checked_at", "2026-12-31T18:00:00Z"},
       {"tool_list", toolsOf("GitHub")},
       {"tools", {{"total", 8}}},
       {"in_chats", "ask"},
       {"calls", FakeJson::array({
                     {{"tool", "search"}, {"status", "ok"}, {"at", "2026-12-31T17:58:00Z"}, {"ms", 420}},
                     {{"tool", "create_item"}, {"status", "error"}, {"at", "2026-12-31T17:40:00Z"}, {"ms", 1200},
                      {"error", "Нет прав на запись"}},
                 })}},
      {{"id", "mcp-postgres"},
       {"name", "Postgres"},
       {"description", "База заказов (только чтение)"},
       {"enabled", true},
       {"run_on", "m-office"},
       {"transport", "stdio"},
       {"command", "npx -y postgres-mcp"},
       {"status", "timeout"}},
      {{"id", "mcp-playwright"},
       {"name", "Playwright"},
       {"description", "Браузер для проверки страниц"},
       {"enabled", false},
       {"run_on", "server"},
       {"status", "ok"}},
      {{"id", "mcp-sentry"},
       {"name", "Sentry"},
       {"description", "Ошибки приложения"},
       {"run_on", "server"},
       {"transport", "http"},
       {"url", "https://mcp.sentry.example/oauth/mcp"},
       {"oauth", {{"needed", true}, {"signed_in", false}}},
       {"refuse_patch", true}},
  }));
  tools.setIntegrations({{"categories",
                          FakeJson::array({
                              {{"id", "mail"},
                               {"title", "Почта и календарь"},
                               {"items", FakeJson::array({
                                             {{"id", "gmail"}, {"title", "Gmail"}, {"status", "connected"}},
                                             {{"id", "calendar"}, {"title", "Google Календарь"}, {"status", "available"}},
                                             {{"id", "apple_calendar"}, {"title", "Календарь iCloud"}, {"status", "available"}},
                                         })}},
                              {{"id", "work"},
                               {"title", "Работа"},
                               {"items", FakeJson::array({
                                             {{"id", "notion"}, {"title", "Notion"}, {"status", "connected"}},
                                             {{"id", "slack"}, {"title", "Slack"}, {"status", "available"}},
                                         })}},
                          })}});
}

}  // namespace vtest
