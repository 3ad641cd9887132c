#pragma once

// The memory of the fake server, per user:
//   GET  /v1/memory                 the portrait, a list of {"id", "text", "origin", "thread_title", "created_at"}
//   POST /v1/memory {"text"}        adds a note by the user; answers the whole portrait
//   DELETE /v1/memory/{id}          answers the portrait
//   GET  /v1/chronicle[?project_id] {"current": [...], "history": [...]} of that scope
//   POST /v1/chronicle {"project_id", "key", "value"}   records a value; the old one goes to history
//   POST /v1/chronicle/remove {"project_id", "key"}     drops the current value
// `failWrites` answers every write with that status. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"

namespace vtest {

class FakeMemory {
 public:
  explicit FakeMemory(FakeAuth& auth);
  void setPortrait(const std::string& user, FakeJson list);
  // Scope "" is the chats outside projects.
  void setChronicle(const std::string& user, const std::string& scope, FakeJson answer);
  void failWrites(int status);

 private:
  FakeJson& chronicle(const std::string& user, const std::string& scope);
  std::mutex _mu;
  std::map<std::string, FakeJson> _portrait;
  std::map<std::pair<std::string, std::string>, FakeJson> _chronicle;
  int _fail = 0;
  int _next = 1;
};

// The vault's entries, per user (the values are never listed):
//   GET /v1/vault, POST /v1/vault {"name", "kind", "value", "note", "totp"?, "origins"?},
//   PATCH /v1/vault/{id} {"ask"}, DELETE /v1/vault/{id}
// The reveal routes are FakeVault's. `failWrites` answers every write with that status.
// A "server" entry keeps its "host", "user", "port" and "key" as its "meta".
class FakeVaultList {
 public:
  explicit FakeVaultList(FakeAuth& auth);
  // POST /v1/vault of the user.
  Reply save(const RecordedRequest& req, const std::string& user);
  void setEntries(const std::string& user, FakeJson list);
  void failWrites(int status);
  // The bodies of POST /v1/vault, in order.
  std::vector<FakeJson> saved() const;
  // An entry added as the server would, with its value (never listed).
  void add(const std::string& user, FakeJson entry, std::optional<std::string> value = std::nullopt);
  // The entry and the value of a name.
  std::optional<FakeJson> entry(const std::string& user, const std::string& name) const;
  std::optional<std::string> value(const std::string& user, const std::string& name) const;
  bool taken(const std::string& user, const std::string& name) const;
  // Drops the entry of a name and its value.
  void remove(const std::string& user, const std::string& name);

 private:
  mutable std::mutex _mu;
  std::map<std::string, FakeJson> _entries;
  std::map<std::pair<std::string, std::string>, std::string> _values;
  std::vector<FakeJson> _saved;
  int _fail = 0;
  int _next = 1;
};

void seedDemoVault(FakeVaultList& vault);

// Reminders, the Telegram link and the Google box, per user:
//   GET /v1/reminders, DELETE /v1/reminders/{id}
//   GET /v1/telegram, POST /v1/telegram/link[?token_name=], DELETE /v1/telegram[?forget=1]
//   POST /v1/telegram/token {"token"} (a token of the form "123456789:secret", the bot
//   then waits for Start), PUT /v1/telegram/settings {key: bool}, POST /v1/telegram/pulse,
//   POST /v1/telegram/test
//   GET /v1/google, POST /v1/google/connect, GET /v1/google/picker-link[?mode=folder], DELETE /v1/google
// The links point at small pages of this server whose button finishes the step:
//   GET /fake/telegram/start, POST /fake/telegram/start (links the chat "Анна")
//   GET /fake/google/connect, POST /fake/google/connect (connects anna@example.ru)
//   GET /fake/google/pick[?mode=folder], POST /fake/google/pick (sets the folder "Velmora — работа")
class FakeLinks {
 public:
  FakeLinks(FakeServer& server, FakeAuth& auth);
  void setReminders(const std::string& user, FakeJson list);
  void setTelegram(const std::string& user, FakeJson answer);
  void setGoogle(const std::string& user, FakeJson status);
  void failWrites(int status);
  // Saves a connected bot's token as "telegram_bot" there; "forget=1" drops it.
  void setVault(FakeVaultList* vault);
  // The user pressed Start in the bot: a waiting bot becomes linked. False when none waits.
  bool pressStart(const std::string& user);
  // The bodies of PUT /v1/telegram/settings, in order.
  std::vector<FakeJson> settingsSaved() const;
  // Answers saves of that setting key with the status.
  void failSetting(const std::string& key, int status);

 private:
  void link(FakeJson& telegram);
  mutable std::mutex _mu;
  std::string _base;
  FakeVaultList* _vault = nullptr;
  std::vector<FakeJson> _settingsSaved;
  std::map<std::string, int> _failSetting;
  std::map<std::string, FakeJson> _reminders, _telegram, _google;
  int _fail = 0;
};

void seedDemoLinks(FakeLinks& links);

// The administrator's server pages:
//   GET /v1/admin/ci, POST /v1/admin/ci/{id}/decision {"allow", "approval"?} → {"status"}
//   GET /v1/admin/updates, POST /v1/admin/deploy {"sha"} (the deploy fails with a log)
class FakeAdminServer {
 public:
  explicit FakeAdminServer(FakeAuth& auth);
  void setCi(FakeJson answer);
  void setUpdates(FakeJson answer);
  // Answers "/v1/admin/updates" with these first, one per request, then the set answer.
  void queueUpdates(FakeJson answer);
  void failDeploy(int status);

 private:
  std::mutex _mu;
  FakeJson _ci = FakeJson::object(), _updates = FakeJson::object();
  std::vector<FakeJson> _queued;
  int _deployFail = 0;
};

void seedDemoAdminServer(FakeAdminServer& admin);

// Anna's notes, thirty facts in the project "Работа" with earlier values, and a few outside it.
void seedDemoMemory(FakeMemory& memory, const std::string& workProject);

}  // namespace vtest
