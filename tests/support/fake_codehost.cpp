#include "fake_codehost.h"

#include <ctime>
#include <optional>
#include <utility>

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

std::string isoIn(long long seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Json defaultGithubOverview() {
  return {{"mine", Json::array({{{"number", 12}, {"title", "Терминал рядом с чатом"}, {"repo", "velmora/app"},
                                 {"source", "terminal"}, {"target", "main"},
                                 {"checks", {{"passed", 3}, {"running", 1}, {"total", 4}}}},
                                {{"title", "без номера"}}})},
          {"review", Json::array()},
          {"repos", Json::array({{{"repo", "velmora/app"},
                                  {"runs", Json::array({{{"id", 7}, {"workflow", "CI"}, {"state", "success"}}})}}})}};
}
}  // namespace

FakeCodeHost::FakeCodeHost(FakeAuth& auth, bool vault) {
  check_ = {{"state", "ok"}, {"login", "anna"}, {"expiry", "none"}};
  githubOverview_ = defaultGithubOverview();
  gitlabOverview_ = {{"projects", Json::array()}};
  const Json notConfigured = {{"error", "GitHub не настроен"}};
  // A scripted refusal of the next change, counted either way.
  auto refused = [this](const std::string& route) -> std::optional<Reply> {
    ++changes_[route];
    if (!failNext_) return std::nullopt;
    const int status = std::exchange(failNext_, 0);
    return Reply{.status = status, .body = R"({"detail":"unavailable"})"};
  };
  auth.protectedRoute("GET", "/v1/github/status", [this, notConfigured](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const std::string link = urlParam(r.query);
    ++asked_[link];
    if (!githubOn_) return json(notConfigured);
    if (auto s = githubScripts_.find(link); s != githubScripts_.end() && !s->second.empty()) {
      Json answer = s->second.front();
      if (s->second.size() > 1) s->second.erase(s->second.begin());
      return json(answer);
    }
    auto it = github_.find(link);
    return json(it == github_.end() ? Json{{"error", "нет такой страницы"}} : it->second);
  });
  auth.protectedRoute("GET", "/v1/github/overview", [this, notConfigured](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (!githubOn_) return json(notConfigured);
    return json(githubOverview_);
  });
  auth.protectedRoute("GET", "/v1/github/settings", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    return json(githubSettings());
  });
  auth.protectedRoute("GET", "/v1/github/check", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (!githubOn_) return json({{"state", "off"}});
    return json(check_);
  });
  auth.protectedRoute("POST", "/v1/github/token", [this](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.value("token", "").starts_with("ghp_")) return json({{"error", "Токен не подошёл"}});
    githubOn_ = true;
    githubEntry_ = "github_status";
    return json({{"settings", githubSettings()}, {"check", check_}});
  });
  auth.protectedRoute("PUT", "/v1/github/settings", [this, refused](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    if (auto no = refused("PUT /v1/github/settings")) return *no;
    const Json body = Json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("vault_name") && body["vault_name"].is_string()) {
      githubEntry_ = body["vault_name"];
      githubOn_ = true;
    }
    if (body.is_object() && body.contains("notify") && body["notify"].is_boolean()) notify_ = body["notify"];
    return json(githubSettings());
  });
  auth.protectedRoute("DELETE", "/v1/github/settings", [this, refused](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (auto no = refused("DELETE /v1/github/settings")) return *no;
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
  auth.protectedRoute("PUT", "/v1/gitlab/settings", [this, refused](const RecordedRequest& r, const std::string&) {
    std::lock_guard lock(mu_);
    if (auto no = refused("PUT /v1/gitlab/settings")) return *no;
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("base_url") || !body["base_url"].is_string() ||
        !body.contains("vault_name") || !body["vault_name"].is_string())
      return Reply{.status = 422, .body = R"({"detail":"bad_body"})"};
    std::string base = body["base_url"];
    if (base.empty()) base = "https://gitlab.example.ru";
    gitlabSettings_ = {{"configured", true}, {"base_url", base}, {"vault_name", body["vault_name"]},
                       {"default_url", "https://gitlab.example.ru"}};
    return json(gitlabSettings_);
  });
  auth.protectedRoute("DELETE", "/v1/gitlab/settings", [this, refused](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (auto no = refused("DELETE /v1/gitlab/settings")) return *no;
    gitlabSettings_ = {{"configured", false}, {"default_url", "https://gitlab.example.ru"}};
    return json({{"ok", true}});
  });
  auth.protectedRoute("GET", "/v1/gitlab/overview", [this](const RecordedRequest&, const std::string&) {
    std::lock_guard lock(mu_);
    if (!gitlabSettings_.is_object() || gitlabSettings_.value("configured", false) != true)
      return json({{"error", "GitLab не настроен"}});
    return json(gitlabOverview_);
  });
  if (vault)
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

void FakeCodeHost::scriptGithubStatus(const std::string& link, std::vector<Json> answers) {
  std::lock_guard lock(mu_);
  githubScripts_[link] = std::move(answers);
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

void FakeCodeHost::setGithubCheck(Json answer) {
  std::lock_guard lock(mu_);
  check_ = std::move(answer);
}

void FakeCodeHost::setGithubOverview(Json answer) {
  std::lock_guard lock(mu_);
  githubOverview_ = std::move(answer);
}

void FakeCodeHost::setGitlabOverview(Json answer) {
  std::lock_guard lock(mu_);
  gitlabOverview_ = std::move(answer);
}

void FakeCodeHost::setGitlabSettings(Json answer) {
  std::lock_guard lock(mu_);
  gitlabSettings_ = std::move(answer);
}

void FakeCodeHost::failNextChange(int status) {
  std::lock_guard lock(mu_);
  failNext_ = status;
}

int FakeCodeHost::changes(const std::string& route) const {
  std::lock_guard lock(mu_);
  auto it = changes_.find(route);
  return it == changes_.end() ? 0 : it->second;
}

int FakeCodeHost::statusRequests(const std::string& link) const {
  std::lock_guard lock(mu_);
  auto it = asked_.find(link);
  return it == asked_.end() ? 0 : it->second;
}

void seedDemoCodeHost(FakeCodeHost& host) {
  host.connectGithub(true);
  {
    host.setGithubCheck({{"state", "ok"},
                         {"login", "anna-petrova"},
                         {"expiry", "date"},
                         {"expires_at", isoIn(58 * 86400)},
                         {"repos", Json::array({{{"repo", "velmora/app"}, {"found", true}, {"pulls", true},
                                                 {"actions", true}, {"statuses", true}, {"checks", true}},
                                                {{"repo", "velmora/server"}, {"found", true}, {"pulls", true},
                                                 {"actions", false}, {"statuses", false}, {"checks", true}},
                                                {{"repo", "anna/notes"}, {"found", false}}})}});
  }
  const std::string gh = "https://github.com/";
  host.setGithubOverview(
      {{"mine", Json::array({{{"number", 214}, {"title", "Терминал рядом с чатом"}, {"repo", "velmora/app"},
                              {"url", gh + "velmora/app/pull/214"}, {"state", "open"}, {"source", "terminal-panel"},
                              {"target", "main"}, {"checks", {{"passed", 11}, {"running", 1}, {"total", 12}, {"state", "running"}}}},
                             {{"number", 209}, {"title", "Статусы GitLab под ссылками"}, {"repo", "velmora/app"},
                              {"url", gh + "velmora/app/pull/209"}, {"state", "draft"}, {"source", "gitlab-cards"},
                              {"target", "main"}, {"checks", {{"passed", 8}, {"failed", 2}, {"total", 10}, {"state", "failure"}}}},
                             {{"number", 88}, {"title", "Ротация журналов"}, {"repo", "velmora/server"},
                              {"url", gh + "velmora/server/pull/88"}, {"state", "merged"}, {"source", "logs"},
                              {"target", "main"}}})},
       {"review", Json::array({{{"number", 91}, {"title", "Лимиты на загрузку файлов"}, {"repo", "velmora/server"},
                                {"url", gh + "velmora/server/pull/91"}, {"state", "open"}, {"author", "ivan"},
                                {"source", "upload-limits"}, {"target", "main"},
                                {"checks", {{"passed", 6}, {"total", 6}, {"state", "success"}}}}})},
       {"repos", Json::array({{{"repo", "velmora/app"},
                               {"runs", Json::array({{{"id", 9912}, {"number", 1204}, {"title", "Терминал рядом с чатом"},
                                                      {"workflow", "CI"}, {"state", "running"}, {"branch", "terminal-panel"},
                                                      {"sha", "4f2a9c1"}, {"updated_at", isoIn(-240)},
                                                      {"url", gh + "velmora/app/actions/runs/9912"}},
                                                     {{"id", 9907}, {"number", 1203}, {"workflow", "CI"},
                                                      {"state", "failure"}, {"branch", "gitlab-cards"}, {"sha", "b81d0e7"},
                                                      {"updated_at", isoIn(-3 * 3600)},
                                                      {"url", gh + "velmora/app/actions/runs/9907"}}})}},
                              {{"repo", "velmora/server"},
                               {"runs", Json::array({{{"id", 5120}, {"number", 611}, {"title", "Release"},
                                                      {"workflow", "Deploy"}, {"state", "success"}, {"branch", "main"},
                                                      {"sha", "0c9e33a"}, {"updated_at", isoIn(-2 * 86400)},
                                                      {"url", gh + "velmora/server/actions/runs/5120"}}})}},
                              {{"repo", "anna/notes"}, {"runs", Json::array()}}})}});
  host.setGitlabSettings({{"configured", true}, {"base_url", "https://gitlab.example.ru"}, {"vault_name", "gitlab_token"},
                          {"default_url", "https://gitlab.example.ru"}});
  const std::string gl = "https://gitlab.example.ru/";
  auto pipeline = [](int id, const char* status, const char* sha, int done, int total) {
    return Json{{"id", id}, {"status", status}, {"ref", "main"}, {"sha", sha}, {"done", done}, {"total", total}};
  };
  Json mainA = Json::array();
  for (Json p : {pipeline(3051, "running", "9ad41e2", 3, 5), pipeline(3047, "success", "e07b6c4", 5, 5),
                 pipeline(3040, "failed", "51c2d8f", 2, 5)}) {
    p["url"] = gl + "infra/deploy/-/pipelines/" + std::to_string(p["id"].get<int>());
    mainA.push_back(p);
  }
  Json mr1 = {{"iid", 42}, {"title", "Переезд на новый кластер"}, {"state", "opened"}, {"source", "cluster-move"},
              {"target", "main"}, {"url", gl + "infra/deploy/-/merge_requests/42"},
              {"pipeline", pipeline(3052, "failed", "77ab0f3", 4, 5)}};
  Json mr2 = {{"iid", 17}, {"title", "Черновик: резервные копии"}, {"state", "draft"}, {"source", "backups"},
              {"target", "main"}, {"url", gl + "infra/backup/-/merge_requests/17"}};
  host.setGitlabOverview({{"projects", Json::array({{{"project", "infra/deploy"}, {"mrs", Json::array({mr1})},
                                                      {"main", mainA}},
                                                     {{"project", "infra/backup"}, {"mrs", Json::array({mr2})},
                                                      {"main", Json::array()}}})}});
  seedDemoStatuses(host);
}

void seedDemoStatuses(FakeCodeHost& host) {
  const std::string gh = "https://github.com/velmora/app/";
  // The run: six answers while it runs (the first load and five polls), then green.
  const std::string run = gh + "actions/runs/9912";
  auto runAt = [&](int done, bool finished) {
    Json items = Json::array();
    const char* names[] = {"lint", "build (linux)", "build (windows)", "unit tests", "ui tests", "package"};
    for (int i = 0; i < 6; ++i)
      items.push_back({{"name", names[i]},
                       {"state", finished || i < done ? "success" : i == done ? "running" : "queued"},
                       {"url", gh + "actions/runs/9912/job/" + std::to_string(70031 + i)}});
    return Json{{"kind", "run"}, {"title", "Терминал рядом с чатом"}, {"number", 1204}, {"repo", "velmora/app"},
                {"author", "anna-petrova"}, {"state", finished ? "success" : "running"},
                {"checks", {{"passed", finished ? 6 : done}, {"running", finished ? 0 : 1}, {"total", 6},
                            {"state", finished ? "success" : "running"}}},
                {"items", items}, {"url", run}, {"updated_at", isoIn(-60)},
                {"run", {{"workflow", "CI"}, {"event", "pull_request"}, {"branch", "terminal-panel"}, {"sha", "4f2a9c1"}}}};
  };
  std::vector<Json> answers;
  for (int i = 0; i < 6; ++i) answers.push_back(runAt(i, false));
  answers.push_back(runAt(6, true));
  host.scriptGithubStatus(run, answers);
  host.setGithubStatus(gh + "pull/209",
                       {{"kind", "pr"}, {"title", "Статусы GitLab под ссылками"}, {"number", 209}, {"repo", "velmora/app"},
                        {"author", "ivan"}, {"state", "open"}, {"url", gh + "pull/209"}, {"updated_at", isoIn(-2 * 3600)},
                        {"checks", {{"passed", 8}, {"failed", 2}, {"total", 10}, {"state", "failure"}}},
                        {"items", Json::array({{{"name", "unit tests"}, {"state", "success"}},
                                               {{"name", "ui tests"}, {"state", "failure"}, {"url", gh + "actions/runs/9907/job/70011"}},
                                               {{"name", "lint"}, {"state", "success"}},
                                               {{"name", "build"}, {"state", "failure"}, {"url", gh + "actions/runs/9907/job/70012"}}})},
                        {"pr", {{"source", "gitlab-cards"}, {"target", "main"}, {"mergeable_state", "dirty"},
                                {"commits", 3}, {"changed_files", 12}}}});
  host.setGithubStatus(gh + "tree/terminal-panel",
                       {{"kind", "branch"}, {"title", "terminal-panel"}, {"repo", "velmora/app"}, {"state", "active"},
                        {"url", gh + "tree/terminal-panel"}, {"updated_at", isoIn(-4 * 60)},
                        {"branch", {{"compare", {{"base", "develop"}, {"status", "diverged"}, {"ahead", 2}, {"behind", 5},
                                                 {"files", 7}, {"additions", 214}, {"deletions", 38}}},
                                    {"last", "Терминал: вкладки и поиск"}, {"sha", "4f2a9c1"}}}});
  const std::string gl = "https://gitlab.example.ru/infra/deploy/-/";
  auto job = [&](const char* name, const char* status, int id, int seconds) {
    Json j = {{"name", name}, {"status", status}, {"url", gl + "jobs/" + std::to_string(id)}};
    if (seconds > 0) j["duration"] = seconds;
    return j;
  };
  host.setGitlabStatus(
      gl + "merge_requests/42",
      {{"kind", "mr"}, {"title", "Переезд на новый кластер"}, {"state", "opened"}, {"url", gl + "merge_requests/42"},
       {"project", "infra/deploy"}, {"author", "ivan"}, {"updated_at", isoIn(-25 * 60)},
       {"mr", {{"iid", 42}, {"source", "cluster-move"}, {"target", "main"}, {"approvals", {{"required", 2}, {"given", 1}}}}},
       {"pipeline", {{"id", 3052}, {"status", "running"}, {"ref", "cluster-move"}, {"sha", "77ab0f3"}, {"active", true},
                     {"done", 4}, {"total", 6}, {"duration", 3660},
                     {"stages", {{{"name", "build"}, {"status", "success"},
                                  {"jobs", {job("image", "success", 8801, 75), job("helm lint", "success", 8802, 12)}}},
                                 {{"name", "test"}, {"status", "success"},
                                  {"jobs", {job("unit", "success", 8803, 410), job("smoke", "success", 8804, 95)}}},
                                 {{"name", "deploy"}, {"status", "running"},
                                  {"jobs", {job("staging", "running", 8805, 0), job("production", "manual", 8806, 0)}}}}}}}});
  host.setGithubStatus(gh + "issues/231",
                       {{"kind", "issue"}, {"title", "Карточки GitHub мигают при обновлении"}, {"number", 231},
                        {"repo", "velmora/app"}, {"author", "marina"}, {"state", "open"}, {"url", gh + "issues/231"},
                        {"updated_at", isoIn(-26 * 3600)}, {"issue", {{"labels", {"bug", "ui"}}, {"comments", 4}}}});
}

}  // namespace vtest
