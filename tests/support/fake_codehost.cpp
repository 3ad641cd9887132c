#include "fake_codehost.h"

namespace vtest {

using Json = nlohmann::ordered_json;

namespace {
// The "url" parameter of a raw query, decoded.
std::string urlParam(const std::string& query) {
  const std::string key = "url=";
  auto at = query.find(key);
  if (at == std::string::npos) return {};
  std::string raw = query.substr(at + key.size());
  raw = raw.substr(0, raw.find('&'));
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i] == '+' ? ' ' : raw[i]);
    }
  }
  return out;
}
Reply json(const Json& j) { return Reply{.body = j.dump()}; }
}  // namespace

FakeCodeHost::FakeCodeHost(FakeAuth& auth) {
  const Json notConfigured = {{"error", "GitHub не настроен"}};
  auth.protectedRoute("GET", "/v1/github/status", [this, notConfigured](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const std::string link = urlParam(r.query);
    ++asked_[link];
    if (!githubOn_) return json(notConfigured);
    auto it = github_.find(link);
    return json(it == github_.end() ? Json{{"error", "нет такой страницы"}} : it->second);
  });
  auth.protectedRoute("GET", "/v1/github/overview", [this, notConfigured](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (!githubOn_) return json(notConfigured);
    return json({{"mine", Json::array({{{"number", 12}, {"title", "Терминал рядом с чатом"}, {"repo", "velmora/app"},
                                        {"source", "terminal"}, {"target", "main"},
                                        {"checks", {{"passed", 3}, {"running", 1}, {"total", 4}}}},
                                       {{"title", "без номера"}}})},
                 {"review", Json::array()},
                 {"repos", Json::array({{{"repo", "velmora/app"},
                                         {"runs", Json::array({{{"id", 7}, {"workflow", "CI"}, {"state", "success"}}})}}})}});
  });
  auth.protectedRoute("GET", "/v1/github/settings", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    return json(githubSettings());
  });
  auth.protectedRoute("GET", "/v1/github/check", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (!githubOn_) return json({{"state", "off"}});
    return json({{"state", "ok"}, {"login", "anna"}, {"expiry", "none"}});
  });
  auth.protectedRoute("POST", "/v1/github/token", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.value("token", "").starts_with("ghp_")) return json({{"error", "Токен не подошёл"}});
    githubOn_ = true;
    githubEntry_ = "github_status";
    return json({{"settings", githubSettings()}, {"check", {{"state", "ok"}, {"login", "anna"}}}});
  });
  auth.protectedRoute("PUT", "/v1/github/settings", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const Json body = Json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("vault_name") && body["vault_name"].is_string()) {
      githubEntry_ = body["vault_name"];
      githubOn_ = true;
    }
    if (body.is_object() && body.contains("notify") && body["notify"].is_boolean()) notify_ = body["notify"];
    return json(githubSettings());
  });
  auth.protectedRoute("DELETE", "/v1/github/settings", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    githubOn_ = false;
    githubEntry_.clear();
    return json(githubSettings());
  });
  auth.protectedRoute("GET", "/v1/gitlab/status", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const std::string link = urlParam(r.query);
    ++asked_[link];
    auto it = gitlab_.find(link);
    return json(it == gitlab_.end() ? Json{{"error", "нет такой страницы"}} : it->second);
  });
  auth.protectedRoute("GET", "/v1/gitlab/settings", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    return json(gitlabSettings_);
  });
  auth.protectedRoute("PUT", "/v1/gitlab/settings", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return Reply{.status = 422, .body = R"({"detail":"bad_body"})"};
    gitlabSettings_ = {{"configured", true}, {"base_url", body.value("base_url", "")},
                       {"vault_name", body.value("vault_name", "")}, {"default_url", "https://gitlab.example.ru"}};
    return json(gitlabSettings_);
  });
  auth.protectedRoute("DELETE", "/v1/gitlab/settings", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    gitlabSettings_ = {{"configured", false}, {"default_url", "https://gitlab.example.ru"}};
    return json({{"ok", true}});
  });
  auth.protectedRoute("GET", "/v1/gitlab/overview", [](const RecordedRequest&, const std::string&) {
    return json({{"mrs", Json::array()}, {"pipelines", Json::array()}});
  });
  auth.protectedRoute("GET", "/v1/vault", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    return json(vault_);
  });
}

Json FakeCodeHost::githubSettings() const {
  Json s = {{"configured", githubOn_}, {"default_vault_name", "github_status"}, {"notify", notify_}};
  if (!githubEntry_.empty()) s["vault_name"] = githubEntry_;
  return s;
}

void FakeCodeHost::setGithubStatus(const std::string& link, Json answer) {
  std::lock_guard lock(mu_);
  github_[link] = std::move(answer);
}

void FakeCodeHost::setGitlabStatus(const std::string& link, Json answer) {
  std::lock_guard lock(mu_);
  gitlab_[link] = std::move(answer);
}

void FakeCodeHost::connectGithub(bool on) {
  std::lock_guard lock(mu_);
  githubOn_ = on;
}

void FakeCodeHost::setVault(Json entries) {
  std::lock_guard lock(mu_);
  vault_ = std::move(entries);
}

int FakeCodeHost::statusRequests(const std::string& link) const {
  std::lock_guard lock(mu_);
  auto it = asked_.find(link);
  return it == asked_.end() ? 0 : it->second;
}

}  // namespace vtest
