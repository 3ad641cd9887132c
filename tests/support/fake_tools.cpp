#include "fake_tools.h"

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

}  // namespace

FakeTools::FakeTools(FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  for (const char* route : {kSkills, kMcp, kIntegrations, kChatTools}) {
    serve(auth, route, [this, route](const RecordedRequest& req) { return answer(route, req); });
  }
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
  std::lock_guard lock(_mu);
  return jsonReply(200, madeTools(switches));
}

FakeJson FakeTools::madeTools(const FakeJson& switches) const {
  FakeJson out = {{"mcp", FakeJson::array()}, {"skills", FakeJson::array()}};
  if (_mcp.is_array())
    for (const FakeJson& s : _mcp) {
      if (!s.is_object() || (s.contains("enabled") && s["enabled"] == false)) continue;
      const FakeJson id = s.contains("id") ? s["id"] : FakeJson("");
      out["mcp"].push_back({{"id", id},
                            {"name", textOr(s, "name")},
                            {"description", textOr(s, "description")},
                            {"status", s.contains("status") ? s["status"] : FakeJson("ok")},
                            {"on", !switchedOff(switches, "mcp", id)}});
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
  std::lock_guard lock(_mu);
  return madeTools(switches);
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
       {"enabled", true}},
      {{"id", "sk-brand"},
       {"name", "Brand Guide"},
       {"description", "Тон и оформление текстов компании"},
       {"enabled", true},
       {"files", 2}},
      {{"id", "sk-pdf"}, {"name", "PDF Report"}, {"description", "Отчёт в PDF по данным из чата"}, {"enabled", false}},
  }));
  tools.setMcpServers(FakeJson::array({
      {{"id", "mcp-github"},
       {"name", "GitHub"},
       {"description", "Репозитории, задачи и запросы на слияние"},
       {"enabled", true},
       {"run_on", "server"},
       {"status", "ok"}},
      {{"id", "mcp-postgres"},
       {"name", "Postgres"},
       {"description", "База заказов (только чтение)"},
       {"enabled", true},
       {"run_on", "machine"},
       {"status", "timeout"}},
      {{"id", "mcp-playwright"},
       {"name", "Playwright"},
       {"description", "Браузер для проверки страниц"},
       {"enabled", false},
       {"run_on", "server"},
       {"status", "ok"}},
      {{"id", "mcp-sentry"}, {"name", "Sentry"}, {"description", "Ошибки приложения"}, {"run_on", "server"}},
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
