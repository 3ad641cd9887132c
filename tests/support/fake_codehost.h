#pragma once

// GitHub and GitLab of the fake server, as the app's server fronts them:
//   GET /v1/github/status?url=, /v1/github/overview, /v1/github/settings,
//       /v1/github/check; POST /v1/github/token {"token"};
//       PUT /v1/github/settings {"vault_name"} or {"notify"};
//       DELETE /v1/github/settings
//   GET /v1/gitlab/status?url=, /v1/gitlab/settings, /v1/gitlab/overview;
//       PUT /v1/gitlab/settings {"base_url", "vault_name"}; DELETE /v1/gitlab/settings
//   GET /v1/vault (names and kinds of the entries, no values)
// Until connected, GitHub answers {"error": "GitHub не настроен"}. Statuses
// are scripted per link; every status request is counted. Thread-safe.

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_auth.h"

namespace vtest {

class FakeCodeHost {
 public:
  explicit FakeCodeHost(FakeAuth& auth);

  void setGithubStatus(const std::string& link, nlohmann::ordered_json answer);
  void setGitlabStatus(const std::string& link, nlohmann::ordered_json answer);
  void connectGithub(bool on);
  void setVault(nlohmann::ordered_json entries);
  int statusRequests(const std::string& link) const;

 private:
  nlohmann::ordered_json githubSettings() const;

  mutable std::mutex mu_;
  std::map<std::string, nlohmann::ordered_json> github_, gitlab_;
  std::map<std::string, int> asked_;
  bool githubOn_ = false;
  std::string githubEntry_;
  bool notify_ = true;
  nlohmann::ordered_json gitlabSettings_ = {{"configured", false}, {"default_url", "https://gitlab.example.ru"}};
  nlohmann::ordered_json vault_ = nlohmann::ordered_json::array();
};

}  // namespace vtest
