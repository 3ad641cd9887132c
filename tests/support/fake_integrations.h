#pragma once

// The outside services of the fake server, per user:
//   GET /v1/integrations                  the catalogue; each item's status follows its record
//   GET, PATCH, DELETE /v1/integrations/{id}, GET /v1/integrations/{id}/events
//   POST /v1/integrations/{id}/connect    a sign-in link, or the record (tinyfish: by the vault key)
//   POST /v1/apple-calendar/connect {"apple_id", "password"}, GET /v1/apple-calendar/calendars
// Sign-in links point at GET /fake/integrations/connect?id=&user=, whose
// button (POST) connects the service ("gmail_drafts" and "gmail_labels"
// grant mail's extra rights). Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"

namespace vtest {

class FakeIntegrations {
 public:
  FakeIntegrations(FakeServer& server, FakeAuth& auth);
  // The catalogue's categories, whose items carry their start status.
  void setCatalogue(FakeJson categories);
  void setRecord(const std::string& user, const std::string& id, FakeJson record);
  FakeJson record(const std::string& user, const std::string& id) const;
  void setEvents(const std::string& id, FakeJson events);
  // Whether the user's vault holds a key of that name (tinyfish's connect).
  void setKeyCheck(std::function<bool(const std::string& user, const std::string& name)> check);
  // Answers every write with that status.
  void failWrites(int status);

 private:
  FakeJson& _of(const std::string& user, const std::string& id);
  mutable std::mutex _mu;
  std::string _base;
  FakeJson _categories = FakeJson::array();
  std::map<std::pair<std::string, std::string>, FakeJson> _records;
  std::map<std::string, FakeJson> _events;
  std::function<bool(const std::string&, const std::string&)> _hasKey;
  int _fail = 0;
};

// Four categories using every status word, mail and calendars with their journals.
void seedDemoIntegrations(FakeIntegrations& integrations);

}  // namespace vtest
