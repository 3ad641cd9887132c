#include "fake_models.h"
#include "fake_reply.h"

#include <functional>
#include <vector>

namespace vtest {

namespace {

using FakeJson = FakeModels::FakeJson;

Reply detailReply(int status, const std::string& detail) { return jsonReply(status, {{"detail", detail}}); }

// Every model map of the answer, in the groups and in the flat list.
void eachModel(FakeJson& answer, const std::function<void(FakeJson&)>& fn) {
  auto walk = [&](FakeJson& list) {
    if (!list.is_array()) return;
    for (auto& m : list)
      if (m.is_object()) fn(m);
  };
  if (!answer.is_object()) return;
  if (answer.contains("models")) walk(answer["models"]);
  if (answer.contains("providers") && answer["providers"].is_array())
    for (auto& g : answer["providers"])
      if (g.is_object() && g.contains("models")) walk(g["models"]);
}

FakeJson* groupWithId(FakeJson& answer, const std::string& id) {
  if (!answer.is_object() || !answer.contains("providers") || !answer["providers"].is_array()) return nullptr;
  for (auto& g : answer["providers"])
    if (g.is_object() && g.value("id", "") == id) return &g;
  return nullptr;
}

bool allTexts(const FakeJson& v) {
  if (!v.is_array()) return false;
  for (const auto& s : v)
    if (!s.is_string()) return false;
  return true;
}

FakeJson model(const std::string& id, const std::string& label, const std::string& version,
               FakeJson extra = FakeJson::object()) {
  FakeJson m{{"id", id},          {"name", ""},     {"label", label},       {"version", version},
             {"gone", false},     {"superseded_by", nullptr}, {"visible", nullptr},
             {"default_visible", true}, {"is_default", false}, {"latest", false}};
  for (auto& [k, v] : extra.items()) m[k] = v;
  return m;
}

}  // namespace

FakeModels::FakeModels(FakeServer&, FakeAuth& auth) : _manage(sample()), _service(sampleService()) {
  auth.protectedRoute("GET", "/v1/models/manage", [this](const RecordedRequest&, const std::string&) {
    static const std::string route = "GET /v1/models/manage";
    enter(route);
    if (auto r = failure(route)) return *r;
    if (auto r = _intercept(Call::manage)) return *r;
    Reply reply;
    {
      std::lock_guard lock(_mu);
      reply = jsonReply(200, _manage);
    }
    return finish(route, std::move(reply));
  });
  auth.protectedRoute("PUT", "/v1/models/manage", [this](const RecordedRequest& req, const std::string&) {
    static const std::string route = "PUT /v1/models/manage";
    enter(route);
    if (auto r = failure(route)) return *r;
    if (auto r = _intercept(Call::update)) return *r;
    return finish(route, _update(req));
  });
  std::string pattern = "/v1/models";
  for (int pieces = 1; pieces <= 4; ++pieces) {
    pattern += "/*";
    auth.protectedRoute("PUT", pattern + "/prefs", [this](const RecordedRequest& req, const std::string&) {
      static const std::string route = "PUT /v1/models/*/prefs";
      enter(route);
      if (auto r = failure(route)) return *r;
      if (auto r = _intercept(Call::prefs)) return *r;
      return finish(route, _prefs(req));
    });
  }
  auth.protectedRoute("GET", "/v1/service-models", [this](const RecordedRequest&, const std::string&) {
    static const std::string route = "GET /v1/service-models";
    enter(route);
    if (auto r = failure(route)) return *r;
    if (auto r = _intercept(Call::serviceGet)) return *r;
    Reply reply;
    {
      std::lock_guard lock(_mu);
      reply = jsonReply(200, _service);
    }
    return finish(route, std::move(reply));
  });
  auth.protectedRoute("PUT", "/v1/service-models", [this](const RecordedRequest& req, const std::string&) {
    static const std::string route = "PUT /v1/service-models";
    enter(route);
    if (auto r = failure(route)) return *r;
    if (auto r = _intercept(Call::serviceSet)) return *r;
    return finish(route, _serviceSet(req));
  });
}

void FakeModels::setManage(FakeJson answer) {
  std::lock_guard lock(_mu);
  _manage = std::move(answer);
}

void FakeModels::setProviderState(const std::string& id, const std::string& state) {
  std::lock_guard lock(_mu);
  if (FakeJson* g = groupWithId(_manage, id)) (*g)["state"] = state;
}

FakeJson FakeModels::manage() const {
  std::lock_guard lock(_mu);
  return _manage;
}

void FakeModels::setService(FakeJson answer) {
  std::lock_guard lock(_mu);
  _service = std::move(answer);
}

FakeJson FakeModels::service() const {
  std::lock_guard lock(_mu);
  return _service;
}

void FakeModels::fail(Call call, int status, const std::string& detail) {
  std::lock_guard lock(_mu);
  _overrides[call] = {status, FakeJson{{"detail", detail}}.dump()};
}

void FakeModels::answerRaw(Call call, std::string body) {
  std::lock_guard lock(_mu);
  _overrides[call] = {200, std::move(body)};
}

void FakeModels::clear(Call call) {
  std::lock_guard lock(_mu);
  _overrides.erase(call);
}

int FakeModels::hits(Call call) const {
  std::lock_guard lock(_mu);
  auto it = _hits.find(call);
  return it == _hits.end() ? 0 : it->second;
}

std::optional<Reply> FakeModels::_intercept(Call call) {
  std::lock_guard lock(_mu);
  ++_hits[call];
  auto it = _overrides.find(call);
  if (it == _overrides.end()) return std::nullopt;
  Reply r;
  r.status = it->second.status;
  r.body = it->second.body;
  return r;
}

Reply FakeModels::_update(const RecordedRequest& req) {
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object() || body.empty()) return detailReply(400, "bad_request");
  std::lock_guard lock(_mu);
  FakeJson next = _manage;
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    const FakeJson& value = item.value();
    if (key == "seen" && allTexts(value)) {
      for (const auto& id : value)
        if (FakeJson* g = groupWithId(next, id.get<std::string>())) (*g)["has_new"] = false;
    } else if (key == "hide_superseded" && allTexts(value)) {
      // A provider id hides its group's superseded models; a model id, that model.
      std::vector<std::string> hide;
      for (const auto& id : value) {
        if (FakeJson* g = groupWithId(next, id.get<std::string>())) {
          if (g->contains("models") && (*g)["models"].is_array())
            for (const auto& m : (*g)["models"])
              if (m.is_object() && !m.value("superseded_by", FakeJson()).is_null()) hide.push_back(m.value("id", ""));
        } else {
          hide.push_back(id.get<std::string>());
        }
      }
      eachModel(next, [&](FakeJson& m) {
        for (const auto& id : hide)
          if (m.value("id", "") == id && !m.value("superseded_by", FakeJson()).is_null()) m["visible"] = false;
      });
      for (const auto& id : hide)
        if (onVisible) onVisible(id, false);
    } else if (key == "auto_new" && value.is_object()) {
      for (const auto& [id, on] : value.items()) {
        FakeJson* g = groupWithId(next, id);
        if (!g || !on.is_boolean()) return detailReply(400, "bad_request");
        (*g)["auto_new"] = on;
      }
    } else {
      return detailReply(400, "bad_request");
    }
  }
  _manage = std::move(next);
  return jsonReply(200, _manage);
}

Reply FakeModels::_prefs(const RecordedRequest& req) {
  const auto segments = splitPath(req.path);  // v1, models, pieces..., prefs
  std::string id;
  for (std::size_t i = 2; i + 1 < segments.size(); ++i) {
    if (!id.empty()) id += '/';
    id += pathSegment(req, i);
  }
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("visible") ||
      !(body["visible"].is_boolean() || body["visible"].is_null()))
    return detailReply(400, "bad_request");
  std::lock_guard lock(_mu);
  FakeJson found;
  eachModel(_manage, [&](FakeJson& m) {
    if (m.value("id", "") != id) return;
    m["visible"] = body["visible"];
    found = m;
  });
  if (found.is_null()) return detailReply(404, "model_not_found");
  if (onVisible) onVisible(id, body["visible"]);
  return jsonReply(200, found);
}

Reply FakeModels::_serviceSet(const RecordedRequest& req) {
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.value("role", FakeJson()).is_string() ||
      !body.value("model", FakeJson()).is_string())
    return detailReply(400, "bad_request");
  std::lock_guard lock(_mu);
  if (!_service.is_object() || !_service.contains("roles") || !_service["roles"].is_array())
    return detailReply(404, "unknown_role");
  for (auto& r : _service["roles"]) {
    if (!r.is_object() || r.value("key", "") != body["role"]) continue;
    r["choice"] = body["model"];
    // A picked model leads the task's chain from now on; the failures were the old chain's.
    const std::string model = body["model"].get<std::string>();
    if (model != "auto" && r.contains("chain") && r["chain"].is_array()) {
      FakeJson chain = FakeJson::array();
      std::string label;
      for (const auto& role : _service["roles"])
        if (role.is_object() && role.contains("chain") && role["chain"].is_array())
          for (const auto& e : role["chain"])
            if (e.is_object() && e.value("model", "") == model && label.empty()) label = e.value("label", "");
      // A model no chain holds yet is named as the providers' lists name it.
      if (label.empty() && _manage.is_object() && _manage.contains("providers") && _manage["providers"].is_array())
        for (const auto& p : _manage["providers"])
          if (p.is_object() && p.contains("models") && p["models"].is_array())
            for (const auto& m : p["models"])
              if (m.is_object() && m.value("id", "") == model && label.empty()) label = m.value("label", "");
      chain.push_back({{"model", model}, {"label", label.empty() ? model : label}, {"usable", true}});
      for (const auto& e : r["chain"])
        if (e.is_object() && e.value("model", "") != model) chain.push_back(e);
      r["chain"] = std::move(chain);
      r.erase("failing_since");
      r.erase("failed");
    }
    return jsonReply(200, _service);
  }
  return detailReply(404, "unknown_role");
}

FakeJson FakeModels::sample() {
  FakeJson claude = FakeJson::array({
      model("claude/opus-4", "Claude · Opus 4", "4", {{"latest", true}, {"is_default", true}}),
      model("claude/sonnet-3", "Claude · Sonnet 3", "3", {{"superseded_by", "claude/opus-4"}}),
  });
  FakeJson gemini = FakeJson::array({
      model("gemini/pro-2", "Gemini · Pro 2", "2", {{"latest", true}}),
      model("gemini/flash-1", "Gemini · Flash 1", "1", {{"gone", true}}),
  });
  FakeJson openrouter = FakeJson::array({
      model("openrouter/meta/llama-4", "Llama 4", "4", {{"default_visible", false}}),
  });
  FakeJson flat = FakeJson::array();
  for (const auto* list : {&claude, &gemini, &openrouter})
    for (const auto& m : *list) flat.push_back(m);
  return {{"providers",
           FakeJson::array({
               {{"id", "claude"}, {"has_new", true}, {"position", 0}, {"auto_new", true}, {"models", claude}},
               {{"id", "gemini"}, {"has_new", false}, {"position", 1}, {"auto_new", true}, {"models", gemini}},
               {{"id", "openrouter"}, {"has_new", true}, {"position", 2}, {"auto_new", false},
                {"models", openrouter}},
           })},
          {"models", flat}};
}

FakeJson FakeModels::sampleService() {
  return {{"roles", FakeJson::array({
                        {{"key", "summary"}, {"choice", "gemini/flash-1"}, {"providers", {"gemini", "claude"}}},
                        {{"key", "title"}, {"choice", "claude/opus-4"}},
                        {{"key", "review"}, {"choice", "claude/opus-4"}, {"providers", {"claude"}}},
                    })}};
}

FakeJson FakeModels::demoManage() {
  const auto old = [](const char* id, const char* label, const char* version, const char* by) {
    return model(id, label, version, {{"superseded_by", by}});
  };
  FakeJson claude = FakeJson::array({
      model("claude/sonnet", "Claude · Sonnet 4.5", "4.5", {{"latest", true}, {"is_default", true}}),
      model("claude/opus", "Claude · Opus 4.1", "4.1", {{"latest", true}, {"updated", true}}),
      model("claude/haiku", "Claude · Haiku 4.5", "4.5", {{"latest", true}, {"visible", false}, {"default_visible", false}}),
      old("claude/sonnet-3-7", "Claude · Sonnet 3.7", "3.7", "claude/sonnet"),
      old("claude/sonnet-3-5", "Claude · Sonnet 3.5", "3.5", "claude/sonnet"),
      old("claude/opus-4", "Claude · Opus 4", "4", "claude/opus"),
  });
  FakeJson chatgpt = FakeJson::array({
      model("chatgpt/gpt-5", "OpenAI · GPT-5", "5", {{"latest", true}, {"is_default", true}}),
      model("chatgpt/gpt-5-mini", "OpenAI · GPT-5 mini", "5", {{"visible", false}}),
      model("chatgpt/o3", "OpenAI · o3", "", {{"gone", true}, {"visible", false}}),
  });
  FakeJson gemini = FakeJson::array({
      model("gemini/pro", "Gemini · 2.5 Pro", "2.5", {{"latest", true}}),
  });
  FakeJson gemini2 = FakeJson::array({
      model("gemini2/flash", "Gemini · 2.5 Flash", "2.5", {{"latest", true}}),
  });
  FakeJson zai = FakeJson::array({
      model("zai/glm-4.6", "GLM · 4.6", "4.6", {{"latest", true}}),
      model("zai/glm-4.5-air", "GLM · 4.5 Air", "4.5"),
  });
  FakeJson claude2 = FakeJson::array({
      model("claude2/opus", "Claude · аккаунт 2 · Opus 4.1", "4.1", {{"latest", true}}),
  });
  FakeJson kimi = FakeJson::array({
      model("kimi/k2", "Kimi · K2", "2", {{"latest", true}}),
  });
  FakeJson qwen = FakeJson::array({
      model("qwen/coder", "Qwen · 3 Coder", "3", {{"latest", true}}),
  });
  FakeJson openrouter = FakeJson::array({
      model("openrouter/deepseek-chat", "DeepSeek · V3.1", "", {{"resolved", "deepseek/deepseek-chat-v3.1"}}),
  });
  return {{"providers",
           FakeJson::array({
               {{"id", "claude"}, {"position", 0}, {"state", "available"}, {"has_new", true}, {"auto_new", true},
                {"email", "anna@velmora.example"}, {"login", "device"}, {"models", claude}},
               {{"id", "chatgpt"}, {"position", 1}, {"state", "available"}, {"has_new", false}, {"auto_new", false},
                {"shared", true}, {"login", "device"}, {"models", chatgpt}},
               {{"id", "gemini"}, {"position", 2}, {"state", "available"}, {"has_new", false}, {"auto_new", true},
                {"models", gemini}},
               {{"id", "gemini2"}, {"position", 3}, {"state", "not_connected"}, {"login", "code"},
                {"auto_new", true}, {"models", gemini2}},
               {{"id", "zai"}, {"position", 4}, {"state", "checking"}, {"has_new", true}, {"auto_new", true},
                {"models", zai}},
               {{"id", "openrouter"}, {"position", 5}, {"state", "available"}, {"added", 1}, {"total", 322},
                {"key_hint", "...9f3c"}, {"balance", "$12,40"}, {"models", openrouter}},
               {{"id", "claude2"}, {"position", 6}, {"state", "not_connected"}, {"login", "code"},
                {"auto_new", true}, {"models", claude2}},
               {{"id", "kimi"}, {"position", 7}, {"state", "disabled"}, {"login", "device"}, {"auto_new", true},
                {"models", kimi}},
               {{"id", "qwen"}, {"position", 8}, {"state", "not_connected"}, {"login", "code"}, {"auto_new", true},
                {"models", qwen}},
           })}};
}

FakeJson FakeModels::demoService(long long now) {
  const auto entry = [](const char* model, const char* label, bool usable = true, const char* why = "") {
    FakeJson e{{"model", model}, {"label", label}, {"usable", usable}};
    if (*why) e["why"] = why;
    return e;
  };
  return {{"roles",
           FakeJson::array({
               {{"key", "summary"},
                {"label", "Сводки чатов"},
                {"about", "Краткое содержание длинных переписок"},
                {"choice", "auto"},
                {"chain", FakeJson::array({entry("gemini2/flash", "Gemini · 2.5 Flash", false, "вход слетел"),
                                           entry("claude/sonnet", "Claude · Sonnet 4.5"),
                                           entry("chatgpt/gpt-5", "OpenAI · GPT-5")})},
                {"last", {{"model", "claude/sonnet"}, {"at", now - 240}}},
                {"fallback", {{"to", "claude/sonnet"}, {"from", {"gemini2/flash"}}, {"why", "вход слетел"},
                              {"at", now - 3 * 3600}}}},
               {{"key", "title"},
                {"label", "Названия чатов"},
                {"about", "Короткое название по первым сообщениям"},
                {"choice", "claude/sonnet"},
                {"providers", {"claude", "chatgpt"}},
                {"chain", FakeJson::array({entry("claude/sonnet", "Claude · Sonnet 4.5"),
                                           entry("chatgpt/gpt-5", "OpenAI · GPT-5")})},
                {"last", {{"model", "claude/sonnet"}, {"at", now - 20}}}},
               {{"key", "review"},
                {"label", "Ревью кода"},
                {"about", "Проверка изменений перед отправкой в репозиторий"},
                {"choice", "auto"},
                {"chain", FakeJson::array({entry("zai/glm-4.6", "GLM · 4.6", false, "сервер не ответил"),
                                           entry("chatgpt/o3", "OpenAI · o3", false, "модель пропала у провайдера")})},
                {"failing_since", now - 50 * 60},
                {"failed", {{"tried", FakeJson::array({FakeJson::array({"zai/glm-4.6", "таймаут"}),
                                                        FakeJson::array({"chatgpt/o3"})})}}}},
           })}};
}

}  // namespace vtest
