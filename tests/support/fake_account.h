#pragma once

// The account side of the fake server: the account record of each user and
// the password change, with the refusals the real server gives (wrong
// current password, the same password again, a weak password). Every route
// needs a signed-in user (FakeAuth). Thread-safe: handlers run on the
// server's threads while tests change the data. It routes GET "/v1/me"
// itself, so a test uses it or FakeChats for the account record, not both.

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeAccount {
 public:
  using Json = nlohmann::ordered_json;

  explicit FakeAccount(FakeAuth& auth);

  // The account record of a user; without one it is {"id": user}.
  void setMe(const std::string& user, Json record);
  // The password the change must name as the current one.
  void setPassword(const std::string& user, const std::string& password);
  std::string password(const std::string& user) const;
  // New passwords the server finds too simple (besides those under 8).
  void setWeak(std::vector<std::string> passwords);
  // Answers the path with the status and {"detail": word} until cleared.
  void failPath(const std::string& path, int status, const std::string& detail);
  void clearFailure(const std::string& path);
  // Waits this long before answering the path.
  void delayPath(const std::string& path, std::chrono::milliseconds delay);

  // Accepted password changes so far.
  int changes() const;

 private:
  Reply changePassword(const RecordedRequest& req, const std::string& user);
  Reply delayed(const std::string& path, Reply reply) const;

  mutable std::mutex _mu;
  std::map<std::string, Json> _me;
  std::map<std::string, std::string> _passwords;
  std::vector<std::string> _weak{"password123", "qwerty123", "12345678"};
  std::map<std::string, std::pair<int, std::string>> _failures;
  std::map<std::string, std::chrono::milliseconds> _delays;
  int _changes = 0;
};

}  // namespace vtest
