#include "fake_admin.h"

#include <QByteArray>
#include <QDateTime>
#include <regex>

#include "fake_reply.h"

namespace vtest {

namespace {

std::string decoded(const std::string& segment) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(segment)).toStdString();
}

// The id segment of "/v1/admin/users/{id}/…" or "/v1/sharing/{id}".
std::string idIn(const std::string& path, std::size_t at) {
  std::vector<std::string> parts;
  std::size_t from = 1;
  while (from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    parts.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return at < parts.size() ? decoded(parts[at]) : std::string();
}

std::string textId(const FakeJson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}

Reply detail(int status, const char* word) { return jsonReply(status, {{"detail", word}}); }

std::string isoAgo(std::chrono::seconds ago) {
  return QDateTime::currentDateTimeUtc().addSecs(-ago.count()).toString(Qt::ISODate).toStdString();
}

bool listOfTexts(const FakeJson& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!e.is_string()) return false;
  return true;
}

}  // namespace

FakeAdmin::FakeAdmin(FakeAuth& auth) {
  for (const char* route : {kUsers, kCreate, kPolicy, kPutPolicy, kPatch, kAssistant, kRevoke, kResetPasskeys,
                            kPassword, kSharing, kGrant, kGrantPatch, kGrantDelete}) {
    const std::string r = route;
    const auto space = r.find(' ');
    auth.protectedRoute(r.substr(0, space), r.substr(space + 1),
                        [this, r](const RecordedRequest& req, const std::string& login) {
                          {
                            std::lock_guard lock(_mu);
                            ++_requests[r];
                            if (!_admins.count(login)) return detail(403, "admin_required");
                          }
                          enter(r);
                          if (auto f = failure(r)) return finish(r, *f);
                          return finish(r, handle(r, req));
                        });
  }
}

FakeAdmin::~FakeAdmin() { releaseAll(); }

void FakeAdmin::setAdmins(std::set<std::string> logins) {
  std::lock_guard lock(_mu);
  _admins = std::move(logins);
}
void FakeAdmin::setUsers(FakeJson list) {
  std::lock_guard lock(_mu);
  _users = std::move(list);
}
void FakeAdmin::setPolicy(const std::string& userId, FakeJson policy) {
  std::lock_guard lock(_mu);
  _policies[userId] = std::move(policy);
}
void FakeAdmin::setModels(FakeJson models) {
  std::lock_guard lock(_mu);
  _models = std::move(models);
}
void FakeAdmin::setProviders(FakeJson providers) {
  std::lock_guard lock(_mu);
  _providers = std::move(providers);
}
void FakeAdmin::setToolGroups(FakeJson groups) {
  std::lock_guard lock(_mu);
  _groups = std::move(groups);
}
void FakeAdmin::setResources(FakeJson resources) {
  std::lock_guard lock(_mu);
  _resources = std::move(resources);
}
void FakeAdmin::setGrants(FakeJson grants) {
  std::lock_guard lock(_mu);
  _grants = std::move(grants);
}
void FakeAdmin::setAnswer(const std::string& route, std::optional<FakeJson> body) {
  std::lock_guard lock(_mu);
  if (body)
    _answers[route] = std::move(*body);
  else
    _answers.erase(route);
}

FakeJson FakeAdmin::users() const {
  std::lock_guard lock(_mu);
  return _users;
}
FakeJson FakeAdmin::user(const std::string& id) const {
  std::lock_guard lock(_mu);
  for (const auto& u : _users)
    if (u.is_object() && textId(u.value("id", FakeJson())) == id) return u;
  return nullptr;
}
FakeJson FakeAdmin::policy(const std::string& userId) const {
  std::lock_guard lock(_mu);
  auto it = _policies.find(userId);
  return it == _policies.end() ? FakeJson(nullptr) : it->second;
}
FakeJson FakeAdmin::grants() const {
  std::lock_guard lock(_mu);
  return _grants;
}
std::string FakeAdmin::lastPassword() const {
  std::lock_guard lock(_mu);
  return _lastPassword;
}
int FakeAdmin::requests(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _requests.find(route);
  return it == _requests.end() ? 0 : it->second;
}

FakeJson* FakeAdmin::findUser(const std::string& id) {
  if (!_users.is_array()) return nullptr;
  for (auto& u : _users)
    if (u.is_object() && textId(u.value("id", FakeJson())) == id) return &u;
  return nullptr;
}

std::string FakeAdmin::newPassword() {
  static const char* const kWords[] = {"Kedr", "Luna", "Veter", "Sokol", "Reka", "Tuman"};
  _lastPassword = std::string(kWords[_next % 6]) + "-" + std::to_string(4000 + _next * 37) + "-vx";
  ++_next;
  return _lastPassword;
}

FakeJson FakeAdmin::policyAnswer(const std::string& id) const {
  FakeJson mine = FakeJson::array();
  for (const auto& g : _grants)
    if (g.is_object() && textId(g.value("recipient_id", FakeJson())) == id) mine.push_back(g);
  auto p = _policies.find(id);
  FakeJson user;
  for (const auto& u : _users)
    if (u.is_object() && textId(u.value("id", FakeJson())) == id) user = u;
  return {{"user", user},
          {"policy", p == _policies.end()
                         ? FakeJson{{"models_restricted", false},
                                    {"allowed_models", FakeJson::array()},
                                    {"disabled_tools", FakeJson::array()}}
                         : p->second},
          {"models", _models},
          {"providers", _providers},
          {"tool_groups", _groups},
          {"resources", _resources},
          {"grants", mine}};
}

Reply FakeAdmin::handle(const std::string& route, const RecordedRequest& req) {
  FakeJson body;
  if (!req.body.empty()) {
    body = FakeJson::parse(req.body, nullptr, false);
    if (body.is_discarded()) return detail(400, "invalid_json");
  }
  const std::string id = route.find("/v1/sharing") != std::string::npos ? idIn(req.path, 2) : idIn(req.path, 3);
  std::lock_guard lock(_mu);
  if (auto it = _answers.find(route); it != _answers.end()) return jsonReply(200, it->second);
  return handleLocked(route, id, body);
}

Reply FakeAdmin::handleLocked(const std::string& route, const std::string& id, const FakeJson& body) {
  if (route == kUsers) return jsonReply(200, _users);
  if (route == kSharing) return jsonReply(200, {{"resources", _resources}, {"grants", _grants}});

  if (route == kCreate) {
    static const std::regex login("^[a-zA-Z][a-zA-Z0-9_.-]{2,31}$");
    const std::string name = body.is_object() ? body.value("username", FakeJson()).is_string()
                                                    ? body["username"].get<std::string>()
                                                    : std::string()
                                              : std::string();
    if (!std::regex_match(name, login)) return detail(400, "invalid_username");
    for (const auto& u : _users)
      if (u.is_object() && u.value("username", "") == name) return detail(409, "username_taken");
    FakeJson apps = body.value("apps", FakeJson::array());
    if (!listOfTexts(apps)) return detail(400, "invalid_apps");
    FakeJson user = {{"id", "u-" + name},
                     {"username", name},
                     {"display_name", body.value("display_name", FakeJson(name))},
                     {"role", "user"},
                     {"active", true},
                     {"apps", apps},
                     {"password_change_required", true},
                     {"created_at", isoAgo(std::chrono::seconds(0))},
                     {"active_sessions", 0},
                     {"assistant_allowed", false},
                     {"access_summary", {{"models_restricted", false}}}};
    _users.push_back(user);
    return jsonReply(200, {{"user", user}, {"temporary_password", newPassword()}});
  }

  if (route == kGrant) {
    if (!body.is_object()) return detail(400, "invalid_grant");
    const std::string kind = body.value("kind", "");
    const std::string resource = textId(body.value("resource_id", FakeJson()));
    bool known = false;
    for (const auto& r : _resources)
      if (r.is_object() && r.value("kind", "") == kind && textId(r.value("id", FakeJson())) == resource) known = true;
    if (!known) return detail(404, "resource_not_found");
    if ((kind == "mcp" || kind == "device") && body.value("accept_risk", false) != true)
      return detail(400, "accept_risk_required");
    const std::string recipient = textId(body.value("recipient_id", FakeJson()));
    if (!findUser(recipient)) return detail(404, "not_found");
    FakeJson grant = {{"id", "g-" + std::to_string(_next++)},
                      {"kind", kind},
                      {"resource_id", body["resource_id"]},
                      {"recipient_id", recipient},
                      {"tools", listOfTexts(body.value("tools", FakeJson())) ? body["tools"] : FakeJson::array()}};
    _grants.push_back(grant);
    return jsonReply(200, grant);
  }
  if (route == kGrantPatch || route == kGrantDelete) {
    for (auto it = _grants.begin(); it != _grants.end(); ++it) {
      if (!it->is_object() || textId(it->value("id", FakeJson())) != id) continue;
      if (route == kGrantDelete) {
        _grants.erase(it);
        return jsonReply(200, FakeJson::object());
      }
      if (!body.is_object() || !listOfTexts(body.value("tools", FakeJson()))) return detail(400, "invalid_tools");
      (*it)["tools"] = body["tools"];
      return jsonReply(200, *it);
    }
    return detail(404, "not_found");
  }

  FakeJson* user = findUser(id);
  if (!user) return detail(404, "not_found");
  if (route == kPolicy) return jsonReply(200, policyAnswer(id));
  if (route == kPutPolicy) {
    if (!body.is_object() || !body.value("models_restricted", FakeJson()).is_boolean() ||
        !listOfTexts(body.value("allowed_models", FakeJson())) || !listOfTexts(body.value("disabled_tools", FakeJson())))
      return detail(400, "invalid_policy");
    _policies[id] = {{"models_restricted", body["models_restricted"]},
                     {"allowed_models", body["allowed_models"]},
                     {"disabled_tools", body["disabled_tools"]}};
    (*user)["access_summary"]["models_restricted"] = body["models_restricted"];
    (*user)["access_summary"]["allowed_models_count"] = body["allowed_models"].size();
    return jsonReply(200, policyAnswer(id));
  }
  if (route == kPatch) {
    if (!body.is_object()) return detail(400, "invalid_body");
    if (body.contains("apps")) {
      if (!listOfTexts(body["apps"]) || body["apps"].empty()) return detail(400, "invalid_apps");
      (*user)["apps"] = body["apps"];
      (*user)["active_sessions"] = 0;
    }
    if (body.contains("active")) {
      if (!body["active"].is_boolean()) return detail(400, "invalid_active");
      (*user)["active"] = body["active"];
      (*user)["active_sessions"] = 0;
    }
    if (body.contains("display_name")) {
      if (!body["display_name"].is_string()) return detail(400, "invalid_name");
      (*user)["display_name"] = body["display_name"];
    }
    if (body.contains("service")) (*user)["service"] = body["service"] == true;
    return jsonReply(200, {{"user", *user}});
  }
  if (route == kAssistant) {
    if (!body.is_object() || !body.value("allowed", FakeJson()).is_boolean()) return detail(400, "invalid_body");
    (*user)["assistant_allowed"] = body["allowed"];
    return jsonReply(200, {{"user", *user}});
  }
  if (route == kRevoke) {
    (*user)["active_sessions"] = 0;
    return jsonReply(200, {{"user", *user}});
  }
  if (route == kResetPasskeys) {
    (*user)["passkeys_count"] = 0;
    return jsonReply(200, {{"user", *user}});
  }
  if (route == kPassword) {
    (*user)["password_change_required"] = true;
    (*user)["active_sessions"] = 0;
    return jsonReply(200, {{"user", *user}, {"temporary_password", newPassword()}});
  }
  return detail(404, "not_found");
}

// ---- The demo -------------------------------------------------------------

namespace {

FakeJson demoModels() {
  struct P {
    const char* provider;
    std::vector<const char*> ids;
  };
  const std::vector<P> providers = {
      {"chatgpt", {"gpt-5", "gpt-5-mini", "gpt-5-nano", "gpt-4.1", "o3", "o4-mini"}},
      {"claude", {"claude-opus-4", "claude-sonnet-4", "claude-haiku-4", "claude-3.7-sonnet"}},
      {"claude2", {"claude-3.5-haiku"}},
      {"gemini", {"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.0-flash", "gemini-embedding"}},
      {"zai", {"glm-4.6", "glm-4.5", "glm-4.5-air", "glm-4v"}},
      {"kimi", {"kimi-k2", "kimi-k2-thinking", "moonshot-v1"}},
      {"qwen", {"qwen3-max", "qwen3-coder", "qwen3-235b", "qwen-vl-max"}},
      {"grok", {"grok-4", "grok-4-fast", "grok-code"}},
      {"openrouter", {"deepseek-r1", "deepseek-v3.1", "llama-4-maverick", "mistral-large", "command-a"}},
      {"orcarouter", {"flux-1.1-pro", "sdxl-turbo", "whisper-large", "kokoro-tts", "veo-3", "suno-v4"}},
  };
  FakeJson out = FakeJson::array();
  for (const auto& p : providers) {
    for (const char* id : p.ids) {
      FakeJson m = {{"id", id}, {"label", id}, {"provider", p.provider}};
      std::string label = id;
      if (label.rfind("gpt-", 0) == 0) label = "GPT-" + label.substr(4);
      m["label"] = label;
      if (std::string(id) == "gpt-4.1") m["hidden"] = true;
      if (std::string(p.provider) == "qwen") m["provider_available"] = false;
      out.push_back(m);
    }
  }
  return out;
}

FakeJson demoToolGroups() {
  const auto tool = [](const char* name, const char* description) {
    return FakeJson{{"name", name}, {"description", description}};
  };
  return FakeJson::array({
      {{"id", "web"},
       {"label", "Интернет"},
       {"description", "Поиск и чтение страниц"},
       {"tools", {tool("web_search", "Поиск в интернете"), tool("web_fetch", "Чтение страницы"),
                  tool("web_screenshot", "Снимок страницы")}}},
      {{"id", "files"},
       {"label", "Файлы"},
       {"tools", {tool("read_file", "Чтение файла"), tool("write_file", "Запись файла"),
                  tool("list_dir", "Список папки"), tool("delete_file", "Удаление файла")}}},
      {{"id", "code"},
       {"label", "Код"},
       {"description", "Запуск программ"},
       {"tools", {tool("run_python", "Python в песочнице"), tool("shell", "Команды оболочки")}}},
      {{"id", "media"},
       {"label", "Медиа"},
       {"tools", {tool("image_gen", "Картинки"), tool("tts", "Озвучка"), tool("transcribe", "Расшифровка")}}},
      {{"id", "memory"}, {"label", "Память"}, {"description", "Факты о пользователе"}, {"tools", FakeJson::array()}},
  });
}

FakeJson demoResources() {
  const auto details = [](std::vector<std::pair<const char*, const char*>> tools) {
    FakeJson names = FakeJson::array(), out = FakeJson::array();
    for (const auto& [n, d] : tools) {
      names.push_back(n);
      out.push_back({{"name", n}, {"description", d}});
    }
    return std::make_pair(names, out);
  };
  auto [ghNames, ghDetails] = details({{"list_issues", "Задачи репозитория"},
                                       {"create_issue", "Новая задача"},
                                       {"get_pull_request", "Запрос на слияние"},
                                       {"merge_pull_request", "Слияние"},
                                       {"search_code", "Поиск по коду"}});
  auto [pgNames, pgDetails] = details({{"query", "Запрос SELECT"},
                                       {"list_tables", "Таблицы"},
                                       {"describe_table", "Столбцы таблицы"},
                                       {"explain", "План запроса"}});
  return FakeJson::array({
      {{"kind", "provider"}, {"id", "chatgpt"}, {"label", "ChatGPT Plus"}},
      {{"kind", "provider"}, {"id", "claude"}, {"label", "Claude Max"}},
      {{"kind", "router"}, {"id", "openrouter"}, {"label", "OpenRouter"}},
      {{"kind", "router"}, {"id", "orcarouter"}, {"label", "OrcaRouter"}},
      {{"kind", "mcp"},
       {"id", "mcp-github"},
       {"name", "GitHub"},
       {"description", "Репозитории и задачи"},
       {"tools", ghNames},
       {"tool_details", ghDetails}},
      {{"kind", "mcp"},
       {"id", "mcp-postgres"},
       {"name", "Postgres"},
       {"machine_name", "build-server"},
       {"description", "База заказов"},
       {"tools", pgNames},
       {"tool_details", pgDetails}},
      {{"kind", "skill"}, {"id", "skill-review"}, {"name", "Код-ревью"}, {"description", "Проверка изменений по чек-листу"}},
      {{"kind", "device"}, {"id", "dev-laptop"}, {"name", "anna-laptop"}, {"online", true}, {"platform", "macos"}, {"agent_version", "1.8.2"}},
      {{"kind", "device"}, {"id", "dev-build"}, {"name", "build-server"}, {"online", false}, {"platform", "linux"}, {"agent_version", "1.7.0"}},
  });
}

}  // namespace

void seedDemoAdmin(FakeAdmin& admin, FakeChats& chats) {
  using std::chrono::hours;
  using std::chrono::minutes;
  FakeJson me = chats.me();
  me["role"] = "admin";
  chats.setMe(me);
  admin.setAdmins({"anna"});

  const auto account = [](const char* id, const char* login, const char* name) {
    return FakeJson{{"id", id},         {"username", login}, {"display_name", name}, {"role", "user"},
                    {"active", true},   {"apps", {"velmora"}}, {"created_at", isoAgo(hours(24 * 200))},
                    {"active_sessions", 1}, {"assistant_allowed", false}};
  };
  FakeJson anna = account("u-anna", "anna", "Анна Смирнова");
  anna["role"] = "admin";
  anna["last_seen_at"] = isoAgo(std::chrono::seconds(30));

  FakeJson petr = account("u-petr", "petr", "Пётр Васильев");
  petr["apps"] = {"ostrel", "velmora"};
  petr["last_seen_at"] = isoAgo(minutes(90));
  petr["active_sessions"] = 2;
  petr["passkeys_count"] = 1;
  petr["access_summary"] = {{"models_restricted", true}, {"allowed_models_count", 4}, {"machines_count", 1}, {"mcps_count", 1}};

  FakeJson olga = account("u-olga", "olga", "Ольга Ким");
  olga["password_change_required"] = true;
  olga["active_sessions"] = 0;
  olga["push_off"] = {{{"device", "iPhone Ольги"}, {"platform", "ios"}, {"app_version", "2.4.1"}, {"stage", "denied"}},
                      {{"device", "Рабочий ноутбук"}, {"platform", "windows"}, {"stage", "register_failed"}}};

  FakeJson dima = account("u-dima", "dima", "Дмитрий Орлов");
  dima["passkeys_count"] = 2;
  dima["assistant_allowed"] = true;
  dima["last_seen_at"] = isoAgo(hours(24 * 3));

  FakeJson irina = account("u-irina", "irina", "Ирина Лебедева");
  irina["active"] = false;
  irina["active_sessions"] = 0;
  irina["last_seen_at"] = isoAgo(hours(24 * 40));

  FakeJson sergey = account("u-sergey", "sergey", "Сергей Морозов");
  sergey["apps"] = {"ostrel"};
  sergey["last_seen_at"] = isoAgo(hours(5));

  FakeJson max = account("u-max", "Max", "max");
  max.erase("last_seen_at");

  FakeJson bot = account("u-ci", "ci-bot", "CI-бот");
  bot["service"] = true;

  admin.setUsers(FakeJson::array({anna, petr, olga, dima, irina, sergey, max, bot}));
  admin.setModels(demoModels());
  admin.setProviders(FakeJson::array({{{"id", "claude"}, {"label", "Claude"}, {"available", true}},
                                      {{"id", "chatgpt"}, {"label", "ChatGPT"}, {"available", true}},
                                      {{"id", "grok"}, {"available", false}}}));
  admin.setToolGroups(demoToolGroups());
  admin.setResources(demoResources());
  admin.setPolicy("u-petr", {{"models_restricted", true},
                             {"allowed_models", {"claude-opus-4", "claude-sonnet-4", "gpt-5", "retired-model"}},
                             {"disabled_tools", {"media", "tool:shell"}}});
  admin.setGrants(FakeJson::array({
      {{"id", "g-1"}, {"kind", "device"}, {"resource_id", "dev-laptop"}, {"recipient_id", "u-petr"}, {"tools", FakeJson::array()}},
      {{"id", "g-2"}, {"kind", "mcp"}, {"resource_id", "mcp-github"}, {"recipient_id", "u-petr"},
       {"tools", {"list_issues", "get_pull_request", "search_code"}}},
      {{"id", "g-3"}, {"kind", "mcp"}, {"resource_id", "mcp-jira"}, {"recipient_id", "u-petr"}, {"tools", {"search"}}},
      {{"id", "g-4"}, {"kind", "skill"}, {"resource_id", "skill-review"}, {"recipient_id", "u-dima"}, {"tools", FakeJson::array()}},
  }));
}

}  // namespace vtest
