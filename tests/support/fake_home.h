#pragma once

// The main window's own calls on the fake server: the search over the
// user's chats (GET /v1/search?q=) and the personal assistant (its record,
// GET /v1/assistant, once `serveAssistant` is called, and its chat, POST
// /v1/assistant/thread, and PUT /v1/assistant: the patch merged into the
// settings, checked as the server does (422 {"detail": key}), "pause_minutes"
// setting "paused_until" and the state's "paused"; the answer is the whole
// record). Chat rows and messages come from FakeChats. The routes take the
// knobs of RouteGates.

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

// A message as a reader sees it, as the local server's search reads and cuts it.
QString readableMessage(const QString& markdown);

class FakeHome : public RouteGates {
 public:
  static constexpr const char* kSearch = "GET /v1/search";
  static constexpr const char* kAssistant = "GET /v1/assistant";
  static constexpr const char* kAssistantThread = "POST /v1/assistant/thread";
  static constexpr const char* kPutAssistant = "PUT /v1/assistant";

  FakeHome(FakeAuth& auth, FakeChats& chats);
  ~FakeHome();
  FakeHome(const FakeHome&) = delete;
  FakeHome& operator=(const FakeHome&) = delete;

  // Serves the assistant record with these settings ("enabled", "name",
  // "tasks_project_id"...) and a "state" naming its chat once there is one.
  // Replaces FakeChats' GET /v1/assistant, which answers 404.
  void serveAssistant(FakeJson settings);
  // The assistant's chat; none until POST /v1/assistant/thread makes it.
  void setAssistantThread(std::optional<std::string> id);
  std::optional<std::string> assistantThread() const;
  // Both assistant routes answer 403 {"detail": "assistant_disabled"}.
  void disableAssistant(bool off);
  // Members merged into the record's "state" ("google_reauth", "counts"...).
  void setAssistantState(FakeJson extra);
  // Members beside "settings" and "state" ("machines", "mcp_servers", "connected"...).
  void setAssistantRecord(FakeJson extra);
  // Members read afresh for every record (the live keys' "connected" entries
  // and "live"); they go over those of setAssistantRecord, object members merged.
  void setAssistantRecordLive(std::function<FakeJson()> live);
  FakeJson assistantSettings() const;
  // The patches PUT /v1/assistant took, in order.
  std::vector<FakeJson> assistantPuts() const;
  // The most hits one search answers (default 50).
  void setSearchLimit(std::size_t limit);

  // The hits of a search for the decoded query, as the route answers them:
  // title matches first, then message matches; each list newest chat first.
  // As a full-text index does, the query matches where a word begins; a chat
  // is listed once, by its title or else by its newest matching message.
  FakeJson search(const std::string& query) const;

 private:
  FakeAuth& _auth;
  FakeChats& _chats;
  mutable std::mutex _mu;
  FakeJson _settings;  // null: the record is not served
  std::optional<std::string> _thread;
  bool _disabled = false;
  FakeJson _stateExtra = FakeJson::object();
  FakeJson _recordExtra = FakeJson::object();
  std::function<FakeJson()> _recordLive;
  std::vector<FakeJson> _puts;
  FakeJson record() const;  // under _mu
  std::size_t _limit = 50;
  int _made = 0;
};

// The first settings key of a patch the server refuses, or none. `record`
// gives the machines and MCP servers a patch may name.
std::optional<std::string> refusedAssistantKey(const FakeJson& patch, const FakeJson& record);
// `patch` merged into `base`: maps key by key at any depth, anything else replaces.
FakeJson mergedSettings(FakeJson base, const FakeJson& patch);

// A query component decoded as a form value: "+" is a space, "%XX" a byte;
// a broken escape stays as it is.
std::string formDecode(const std::string& text);

}  // namespace vtest
