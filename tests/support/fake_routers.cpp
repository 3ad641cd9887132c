#include "fake_routers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>
#include <vector>

#include "fake_reply.h"

namespace vtest {

namespace {

const char* const kIds[] = {"featherless", "orcarouter", "openrouter", "daduda"};

std::string isoAt(long long secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

long long nowSecs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The raw value of a query parameter, "+" as a space, percent-decoded.
std::string formParam(const std::string& raw, const std::string& name) {
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find('&', start);
    if (end == std::string::npos) end = raw.size();
    const std::string part = raw.substr(start, end - start);
    const std::size_t eq = part.find('=');
    if (part.substr(0, eq) == name) {
      std::string v = eq == std::string::npos ? std::string() : part.substr(eq + 1);
      std::replace(v.begin(), v.end(), '+', ' ');
      auto params = queryParams("v=" + v);
      return params.empty() ? std::string() : params.begin()->second;
    }
    start = end + 1;
  }
  return {};
}

long long intParam(const std::string& raw, const std::string& name, long long fallback, long long lo, long long hi) {
  const std::string v = formParam(raw, name);
  if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), ::isdigit)) return fallback;
  return std::clamp(std::stoll(v), lo, hi);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

FakeJson body(const RecordedRequest& req) {
  FakeJson b = FakeJson::parse(req.body, nullptr, false);
  return b.is_object() ? b : FakeJson::object();
}

}  // namespace

FakeRouters::FakeRouters(FakeAuth& auth, FakeLimits& limits) : _limits(limits) {
  for (const char* raw : kIds) {
    const std::string id = raw;
    _routers[id] = Router{};
    _routers[id].record = {{"available", true}, {"connected", false}};
    limits.answerWith(FakeLimits::routerRoute(id), [this, id] {
      std::lock_guard lock(_mu);
      return recordOf(_routers[id]).dump();
    });
    const std::string base = "/v1/" + id;
    for (const auto& [method, path, what] :
         {std::tuple{"GET", base + "/balance", "balance"}, std::tuple{"PUT", base + "/balance/low", "low"},
          std::tuple{"PUT", base + "/key", "key"}, std::tuple{"DELETE", base + "/key", "unlink"},
          std::tuple{"POST", base + "/models", "add"}, std::tuple{"PATCH", base + "/models/*", "rename"},
          std::tuple{"DELETE", base + "/models/*", "remove"}, std::tuple{"GET", base + "/catalog", "catalog"}}) {
      const std::string name = std::string(method) + " " + path, w = what;
      serve(auth, name, [this, id, w](const RecordedRequest& req) { return handle(id, w, req); });
    }
  }
}

FakeRouters::~FakeRouters() {
  releaseAll();
  for (const char* id : kIds) _limits.answerWith(FakeLimits::routerRoute(id), nullptr);
}

void FakeRouters::set(const std::string& id, Router router) {
  std::lock_guard lock(_mu);
  _routers[id] = std::move(router);
}

FakeRouters::Router FakeRouters::get(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _routers.find(id);
  return it == _routers.end() ? Router{} : it->second;
}

std::vector<std::string> FakeRouters::catalogQueries(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _queries.find(id);
  return it == _queries.end() ? std::vector<std::string>{} : it->second;
}

void FakeRouters::stampAt(long long epochSeconds) {
  std::lock_guard lock(_mu);
  _stamp = epochSeconds;
}

FakeJson FakeRouters::recordOf(const Router& r) const {
  FakeJson out = r.record;
  out["models"] = r.models;
  return out;
}

Reply FakeRouters::handle(const std::string& id, const std::string& what, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  Router& r = _routers[id];
  const FakeJson in = body(req);
  if (what == "catalog") {
    _queries[id].push_back(req.query);
    return jsonReply(200, page(r, req));
  }
  if (what == "balance") {
    if (!r.record.value("connected", false)) return jsonReply(409, {{"detail", "not_connected"}});
    FakeJson& b = r.record["balance"];
    if (!b.is_object()) b = {{"state", "unknown"}};
    if (formParam(req.query, "fresh") == "true") {
      ++r.freshBalances;
      b["at"] = isoAt(_stamp ? _stamp : nowSecs());
    }
    return jsonReply(200, b);
  }
  if (what == "low") {
    const FakeJson* low = in.contains("low_usd") ? &in["low_usd"] : nullptr;
    if (!low || !low->is_number() || low->get<double>() < 0 || low->get<double>() > 100000)
      return jsonReply(422, {{"detail", "low_usd: от 0 до 100 000"}});
    FakeJson& b = r.record["balance"];
    if (!b.is_object()) b = {{"state", "unknown"}};
    b["low_usd"] = *low;
    if (b.contains("usd") && b["usd"].is_number()) {
      const double usd = b["usd"].get<double>(), lowUsd = low->get<double>();
      b["state"] = usd <= 0 ? "empty" : usd <= lowUsd ? "low" : "ok";
    }
    if (lowChanged) lowChanged(id, low->get<double>());
    return jsonReply(200, b);
  }
  if (what == "key") {
    const std::string key = in.value("key", std::string());
    if (key.size() < 12 || key.find("bad") != std::string::npos)
      return jsonReply(400, {{"detail", "Роутер не принял ключ: проверьте, что он скопирован целиком"}});
    r.record["connected"] = true;
    r.record["shared"] = false;
    r.record["key_hint"] = "…" + key.substr(key.size() - 4);
    if (!r.record.contains("balance"))
      r.record["balance"] = {{"state", "ok"}, {"usd", 10.0}, {"low_usd", 0}, {"at", isoAt(nowSecs())}};
    return jsonReply(200, recordOf(r));
  }
  if (what == "unlink") {
    r.record["connected"] = false;
    r.record.erase("key_hint");
    r.record.erase("balance");
    return jsonReply(200, recordOf(r));
  }
  if (what == "add") {
    const std::string model = in.value("model", std::string());
    auto hit = std::find_if(r.catalog.begin(), r.catalog.end(),
                            [&](const FakeJson& m) { return m.value("model", std::string()) == model; });
    if (hit == r.catalog.end()) return jsonReply(404, {{"detail", "Такой модели нет в каталоге"}});
    const bool have = std::any_of(r.models.begin(), r.models.end(),
                                  [&](const FakeJson& m) { return m.value("model", std::string()) == model; });
    if (!have) {
      FakeJson m = {{"id", "m" + std::to_string(r.nextModel++)}, {"model", model}, {"label", (*hit)["label"]}};
      for (const char* k : {"context_length", "model_class", "price_in", "price_out", "vision", "gated"})
        if (hit->contains(k)) m[k] = (*hit)[k];
      m["usage"] = {{"calls", 0}};
      r.models.push_back(std::move(m));
    }
    return jsonReply(201, recordOf(r));
  }
  const std::string mid = pathSegment(req, 3);
  auto it = std::find_if(r.models.begin(), r.models.end(),
                         [&](const FakeJson& m) { return m.value("id", std::string()) == mid; });
  if (it == r.models.end()) return jsonReply(404, {{"detail", "model_not_found"}});
  if (what == "rename") {
    const std::string label = in.value("label", std::string());
    if (label.empty() || label.size() > 160) return jsonReply(422, {{"detail", "label: 1–40 символов"}});
    (*it)["label"] = label;
  } else {
    FakeJson& removed = r.record["removed"];
    if (!removed.is_object()) removed = {{"calls", 0}, {"cost_usd", 0.0}};
    const FakeJson usage = it->value("usage", FakeJson::object());
    removed["calls"] = removed.value("calls", 0) + usage.value("calls", 0);
    removed["cost_usd"] = removed.value("cost_usd", 0.0) + usage.value("cost_usd", 0.0);
    r.models.erase(it);
  }
  return jsonReply(200, recordOf(r));
}

FakeJson FakeRouters::page(Router& r, const RecordedRequest& req) {
  const std::string q = lower(formParam(req.query, "q"));
  const std::vector<std::string> words = split(q, ' ');
  const std::vector<std::string> only = split(formParam(req.query, "only"), ',');
  const auto on = [&](const char* key) { return std::find(only.begin(), only.end(), key) != only.end(); };
  const long long offset = intParam(req.query, "offset", 0, 0, 1'000'000);
  const long long limit = intParam(req.query, "limit", 40, 1, 100);
  std::set<std::string> mine;
  for (const FakeJson& m : r.models) mine.insert(m.value("model", std::string()));
  std::vector<FakeJson> hits;
  for (FakeJson m : r.catalog) {
    const std::string model = m.value("model", std::string());
    m["added"] = mine.count(model) > 0;
    const std::string hay = lower(model + " " + m.value("label", std::string()));
    if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return hay.find(w) != std::string::npos; }))
      continue;
    if (on("added") && !m["added"].get<bool>()) continue;
    if (on("cheap") && m.value("price_in", 0.0) > 0.5) continue;
    if (on("plan") && r.plans && !m.value("plan", false)) continue;
    if (on("vision") && !m.value("vision", false)) continue;
    if (on("long") && m.value("context_length", 0) < 131072) continue;
    if (on("new") && !m.value("new", false)) continue;
    hits.push_back(std::move(m));
  }
  if (formParam(req.query, "sort") == "new")
    std::stable_sort(hits.begin(), hits.end(),
                     [](const FakeJson& a, const FakeJson& b) { return a.value("created", 0) > b.value("created", 0); });
  FakeJson models = FakeJson::array();
  for (long long i = offset; i < (long long)hits.size() && i < offset + limit; ++i) models.push_back(hits[i]);
  FakeJson out = {{"models", models},
                  {"total", hits.size()},
                  {"added", r.models.size()},
                  {"all", r.catalog.size()}};
  if (r.plans) out["plans"] = true;
  return out;
}

namespace {

// A catalogue of `count` models of these families, most popular first.
struct Family {
  std::string org, base;
  std::vector<std::string> sizes;
};

// A catalogue of `count` open models of these families and their fine-tunes,
// most popular first; ids in lower case for routers that show them whole.
FakeJson catalogue(const std::vector<Family>& families, std::size_t count, bool plans, bool fullIds) {
  static const char* const kinds[] = {"Instruct", "Chat", "Base", "Thinking", "abliterated", "Vision", "GGUF"};
  static const char* const tuners[] = {"NousResearch", "Sao10K", "TheDrummer", "cognitivecomputations", "allura-org",
                                       "arcee-ai", "huihui-ai", "unsloth"};
  std::vector<std::pair<const Family*, std::string>> bases;
  for (const Family& f : families)
    for (const std::string& size : f.sizes) bases.emplace_back(&f, size);
  FakeJson out = FakeJson::array();
  std::set<std::string> seen;
  for (std::size_t i = 0; out.size() < count && i < count * 8; ++i) {
    const auto& [family, size] = bases[i % bases.size()];
    const std::size_t round = i / bases.size();
    const char* kind = kinds[round % 7];
    const bool tuned = round >= 7;
    std::string model = (tuned ? std::string(tuners[(round + i) % 8]) : family->org) + "/" + family->base + "-" + size +
                        "-" + kind;
    if (tuned) model += "-v" + std::to_string(1 + round % 5);
    if (fullIds) model = lower(model);
    if (!seen.insert(model).second) continue;
    const double b = std::atof(size.c_str());
    const bool vision = std::string(kind) == "Vision" || family->base.find("gemma") != std::string::npos;
    const double in = std::round((0.05 + b * 0.012) * 1000) / 1000;
    FakeJson m = {{"model", model},
                  {"label", family->base + " " + size + " " + kind},
                  {"model_class", "chat"},
                  {"price_in", in},
                  {"price_out", std::round(in * 3.2 * 1000) / 1000},
                  {"context_length", b >= 70 ? 131072 : b >= 14 ? 65536 : 32768},
                  {"vision", vision},
                  {"gated", family->base.find("Llama") != std::string::npos},
                  {"chat", std::string(kind) != "Base"},
                  {"new", i % 37 == 3},
                  {"created", static_cast<long long>(1'760'000'000 - (i * 7919) % 9'000'000)}};
    if (plans) m["plan"] = b <= 72;
    out.push_back(std::move(m));
  }
  return out;
}

// The big providers' models a router resells, at their list prices.
FakeJson closedModels(const std::string& prefix) {
  struct M {
    const char *id, *label;
    double in, out;
    int context;
    bool vision, fresh;
  };
  static const M models[] = {
      {"anthropic/claude-sonnet-4.5", "Claude Sonnet 4.5", 3, 15, 1000000, true, true},
      {"anthropic/claude-opus-4.1", "Claude Opus 4.1", 15, 75, 200000, true, false},
      {"anthropic/claude-haiku-4.5", "Claude Haiku 4.5", 1, 5, 200000, true, true},
      {"openai/gpt-5", "GPT-5", 1.25, 10, 400000, true, false},
      {"openai/gpt-5-mini", "GPT-5 Mini", 0.25, 2, 400000, true, false},
      {"openai/gpt-4.1", "GPT-4.1", 2, 8, 1047576, true, false},
      {"openai/o4-mini", "o4-mini", 1.1, 4.4, 200000, true, false},
      {"google/gemini-2.5-pro", "Gemini 2.5 Pro", 1.25, 10, 1048576, true, false},
      {"google/gemini-2.5-flash", "Gemini 2.5 Flash", 0.3, 2.5, 1048576, true, false},
      {"google/gemini-2.5-flash-lite", "Gemini 2.5 Flash Lite", 0.1, 0.4, 1048576, true, true},
      {"x-ai/grok-4", "Grok 4", 3, 15, 256000, true, false},
      {"x-ai/grok-code-fast-1", "Grok Code Fast 1", 0.2, 1.5, 256000, false, true},
      {"deepseek/deepseek-v3.2-exp", "DeepSeek V3.2 Exp", 0.27, 0.4, 163840, false, true},
      {"deepseek/deepseek-r1-0528", "DeepSeek R1 0528", 0.4, 1.75, 163840, false, false},
      {"moonshotai/kimi-k2-0905", "Kimi K2 0905", 0.39, 1.9, 262144, false, true},
      {"z-ai/glm-4.6", "GLM 4.6", 0.5, 1.75, 202752, false, true},
      {"qwen/qwen3-coder", "Qwen3 Coder 480B A35B", 0.22, 0.95, 262144, false, false},
      {"qwen/qwen3-max", "Qwen3 Max", 1.2, 6, 256000, false, true},
      {"mistralai/mistral-medium-3.1", "Mistral Medium 3.1", 0.4, 2, 131072, true, false},
      {"deepseek/deepseek-chat-v3.1:free", "DeepSeek V3.1 (free)", 0, 0, 163840, false, false},
      {"meta-llama/llama-3.3-70b-instruct:free", "Llama 3.3 70B Instruct (free)", 0, 0, 65536, false, false},
  };
  FakeJson out = FakeJson::array();
  long long created = 1'760'500'000;
  for (const M& m : models)
    out.push_back({{"model", prefix + m.id}, {"label", m.label}, {"model_class", "chat"}, {"price_in", m.in},
                   {"price_out", m.out}, {"context_length", m.context}, {"vision", m.vision}, {"gated", false},
                   {"chat", true}, {"new", m.fresh}, {"created", created -= 86'400}});
  return out;
}

}  // namespace

void seedDemoRouters(FakeRouters& routers) {
  const long long now = nowSecs();
  FakeRouters::Router open;
  open.record = {{"available", true},
                 {"connected", true},
                 {"shared", false},
                 {"key_hint", "…9f3c"},
                 {"agent_turn_usd", 2.0},
                 {"balance",
                  {{"state", "low"},
                   {"usd", 3.2},
                   {"low_usd", 5},
                   {"at", isoAt(now - 7 * 60)},
                   {"topup_url", "https://openrouter.ai/settings/credits"}}},
                 {"total", {{"calls", 412}, {"cost_usd", 18.75}, {"input", 8'412'300}, {"output", 1'204'800}}},
                 {"removed", {{"calls", 12}, {"cost_usd", 0.41}}}};
  open.models = FakeJson::array(
      {{{"id", "m1"}, {"model", "deepseek/deepseek-chat-v3.1"}, {"label", "DeepSeek V3.1"}, {"context_length", 163840},
        {"model_class", "chat"}, {"price_in", 0.25}, {"price_out", 1.0},
        {"usage", {{"calls", 318}, {"input", 6'102'000}, {"output", 902'400}, {"cost_usd", 2.43}}}},
       {{"id", "m2"}, {"model", "openrouter/auto"}, {"label", "Auto Router"}, {"context_length", 2000000},
        {"model_class", "router"}, {"usage", {{"calls", 94}, {"input", 2'310'300}, {"output", 302'400}, {"cost_usd", 15.91}}}}});
  open.nextModel = 3;
  open.catalog = FakeJson::array(
      {{{"model", "openrouter/auto"}, {"label", "Auto Router"}, {"model_class", "router"}, {"context_length", 2000000},
        {"chat", true}}});
  for (const FakeJson& m : closedModels("")) open.catalog.push_back(m);
  for (const FakeJson& m :
       catalogue({{"openai", "gpt-oss", {"20b", "120b"}},
                  {"google", "gemma-3", {"4b", "12b", "27b"}},
                  {"deepseek", "deepseek-r1-distill-qwen", {"14b", "32b"}},
                  {"qwen", "qwen3", {"8b", "14b", "32b", "235b-a22b"}},
                  {"meta-llama", "llama-3.1", {"8b", "70b", "405b"}},
                  {"mistralai", "mistral-small-3.2", {"24b"}},
                  {"nousresearch", "hermes-4", {"70b", "405b"}},
                  {"microsoft", "phi-4", {"14b"}}},
                 299, false, true))
    open.catalog.push_back(m);
  open.catalog.push_back({{"model", "deepseek/deepseek-chat-v3.1"}, {"label", "DeepSeek V3.1"}, {"model_class", "chat"},
                          {"price_in", 0.25}, {"price_out", 1.0}, {"context_length", 163840}, {"chat", true}});
  routers.set("openrouter", open);

  FakeRouters::Router feather;
  feather.plans = true;
  feather.record = {{"available", true},
                    {"connected", true},
                    {"shared", true},
                    {"limit", 4},
                    {"balance", {{"state", "zero"}, {"usd", 0}, {"at", isoAt(now - 2 * 3600)}}}};
  feather.models = FakeJson::array(
      {{{"id", "f1"}, {"model", "moonshotai/Kimi-Dev-72B-Instruct"}, {"label", "Kimi Dev 72B"}, {"context_length", 131072},
        {"model_class", "chat"}, {"price_in", 0.914}, {"price_out", 2.925},
        {"usage", {{"calls", 41}, {"input", 612'000}, {"output", 88'400}, {"cost_usd", 0.82}}}},
       {{"id", "f2"}, {"model", "Qwen/Qwen2.5-Coder-32B-Instruct"}, {"name", "Qwen2.5 Coder 32B"},
        {"label", "Qwen2.5 Coder 32B"}, {"context_length", 65536}, {"model_class", "chat"}, {"price_in", 0.434},
        {"price_out", 1.389}, {"usage", {{"calls", 0}}}}});
  feather.catalog =
      catalogue({{"deepseek-ai", "DeepSeek-R1-Distill-Qwen", {"1.5B", "7B", "14B", "32B"}},
                 {"deepseek-ai", "DeepSeek-R1-Distill-Llama", {"8B", "70B"}},
                 {"Qwen", "Qwen2.5", {"0.5B", "1.5B", "3B", "7B", "14B", "32B", "72B"}},
                 {"Qwen", "Qwen3", {"0.6B", "1.7B", "4B", "8B", "14B", "32B"}},
                 {"Qwen", "Qwen2.5-Coder", {"1.5B", "7B", "14B", "32B"}},
                 {"meta-llama", "Llama-3.1", {"8B", "70B"}},
                 {"meta-llama", "Llama-3.3", {"70B"}},
                 {"mistralai", "Mistral-Nemo", {"12B"}},
                 {"mistralai", "Mistral-Small-3.2", {"24B"}},
                 {"google", "gemma-3", {"1b", "4b", "12b", "27b"}},
                 {"microsoft", "Phi-4", {"14B"}},
                 {"moonshotai", "Kimi-Dev", {"72B"}},
                 {"zai-org", "GLM-4", {"9B", "32B"}},
                 {"ibm-granite", "granite-3.3", {"2b", "8b"}},
                 {"allenai", "OLMo-2", {"7B", "13B", "32B"}}},
                1500, true, false);
  routers.set("featherless", feather);

  for (const char* id : {"orcarouter", "daduda"}) {
    FakeRouters::Router r;
    r.record = {{"available", true}, {"connected", false}};
    const bool orca = std::string(id) == "orcarouter";
    if (orca)
      r.catalog.push_back({{"model", "orca/cyber-auto"}, {"label", "Cyber Auto"}, {"model_class", "router"},
                           {"context_length", 1000000}, {"chat", true}, {"new", true}});
    for (const FakeJson& m : closedModels("")) r.catalog.push_back(m);
    for (const FakeJson& m : catalogue({{"qwen", "qwen3", {"8b", "32b", "235b-a22b"}},
                                        {"meta-llama", "llama-3.3", {"70b"}},
                                        {"mistralai", "mistral-small-3.2", {"24b"}}},
                                       orca ? 110 : 30, false, true))
      r.catalog.push_back(m);
    routers.set(id, r);
  }
}

}  // namespace vtest
