#pragma once

// GitHub and GitLab of the fake server, as the app's server fronts them:
//   GET /v1/github/status?url=, /v1/github/overview, /v1/github/settings,
//       /v1/github/check; POST /v1/github/token {"token"};
//       PUT /v1/github/settings {"vault_name"} or {"notify"};
//       DELETE /v1/github/settings
//   GET /v1/gitlab/status?url=, /v1/gitlab/settings, /v1/gitlab/overview;
//       PUT /v1/gitlab/settings {"base_url", "vault_name"}; DELETE /v1/gitlab/settings
//   GET /v1/vault (names and kinds of the entries, no values), unless the
//   server's own vault list serves it
// Until connected, GitHub answers {"error": "GitHub не настроен"}. Statuses,
// the token check and both overviews are scripted (any JSON, wrong types
// included); every status request is counted. Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"

namespace vtest {

class FakeCodeHost {
 public:
  explicit FakeCodeHost(FakeAuth& auth, bool vault = true);

  void setGithubStatus(const std::string& link, nlohmann::ordered_json answer);
  // Each status request of the link takes the next answer; the last one stays.
  void scriptGithubStatus(const std::string& link, std::vector<nlohmann::ordered_json> answers);
  void setGitlabStatus(const std::string& link, nlohmann::ordered_json answer);
  void connectGithub(bool on);
  void setVault(nlohmann::ordered_json entries);
  void setGithubCheck(nlohmann::ordered_json answer);
  void setGithubOverview(nlohmann::ordered_json answer);
  void setGitlabOverview(nlohmann::ordered_json answer);
  // The answer of GET /v1/gitlab/settings until the next PUT or DELETE.
  void setGitlabSettings(nlohmann::ordered_json answer);
  // The next PUT or DELETE of either settings answers this status.
  void failNextChange(int status);
  // Request counts of "METHOD /path" (changes of the settings only).
  int changes(const std::string& route) const;
  int statusRequests(const std::string& link) const;

 private:
  nlohmann::ordered_json githubSettings() const;

  mutable std::mutex mu_;
  std::map<std::string, nlohmann::ordered_json> github_, gitlab_;
  std::map<std::string, std::vector<nlohmann::ordered_json>> githubScripts_;
  std::map<std::string, int> asked_;
  bool githubOn_ = false;
  std::string githubEntry_;
  bool notify_ = true;
  nlohmann::ordered_json gitlabSettings_ = {{"configured", false}, {"default_url", "https://gitlab.example.ru"}};
  nlohmann::ordered_json vault_ = nlohmann::ordered_json::array();
  nlohmann::ordered_json check_, githubOverview_, gitlabOverview_;
  int failNext_ = 0;
  std::map<std::string, int> changes_;
};

// Both connected: GitHub through the vault entry "github" with pull
// requests, reviews and runs; GitLab at gitlab.example.ru. The statuses of
// the chat "Статусы и визитки": a run that finishes after six answers, a
// conflicting pull request, a branch compared with "develop", an issue.
void seedDemoCodeHost(FakeCodeHost& host);
void seedDemoStatuses(FakeCodeHost& host);

}  // namespace vtest
