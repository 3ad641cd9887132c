#pragma once

// Tool lists on the fake server:
//   GET /v1/skills            the skills (a list of maps, as set)
//   GET /v1/mcp/servers       the MCP servers (a list of maps, as set)
//   GET /v1/integrations      the integrations catalogue ({"categories": [...]})
//   GET /v1/chat-tools[?thread_id=C | ?project_id=P]
//       the tools one chat (or a new chat of a project, or of no project)
//       can switch: {"mcp": [{"id","name","description","status","on"}],
//       "skills": [{"id","name","description","on"}]}. Unless a body is set
//       for the chat or project, it is made from the enabled servers and
//       skills, each as the chat's switches say (see followSwitches), else
//       as its "default" (on unless false); servers carry "default" and
//       "run_on", the assistant's chat "assistant": true. An unknown chat
//       answers 404.
// Changes of the user's tools, on the records of the lists above:
//   POST /v1/mcp/servers {"name", "url"?, "command"?, "token_value"?, ...}
//       a new server; a "url" that is no http(s) address answers 400
//       "url: ...", a missing name 400 "name: ...". A url holding "oauth"
//       makes a server that needs a sign-in. Its tools start switched off;
//       one run by a command on a machine starts with none, never checked.
//   GET|PATCH|DELETE /v1/mcp/servers/{id}, GET .../calls (the last calls),
//   PATCH .../tools/{name} {"enabled"?, "permission"?},
//   POST .../check (sets "checked_at", "status" and the tool list),
//   POST /v1/mcp/check (a server not saved: eight tools; one started by a
//   command on a machine is listed by that machine's agent, see machineMcp),
//   POST
//   .../oauth/start {"url"} (a page of this server; fetching it signs the
//   server in), DELETE .../oauth. A server with "refuse_patch" answers its
//   PATCH with 403 "forbidden".
//   POST /v1/skills (JSON {"url", "path"?, ...}, or the bytes of a file
//   with ?filename=&path=), POST /v1/skills/preview (the same without a
//   path: three skills of a repository, one of a file), PATCH|DELETE
//   /v1/skills/{id}, POST .../check-update, POST .../update.
// Unknown ids answer 404.
// Bodies are sent as they stand, so a test can set hostile values (no list,
// wrong element types) or raw text. Every route needs a signed-in user and
// takes the knobs of RouteGates (failRoute, holdNext...) by its route name.
// Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeTools : public RouteGates {
 public:
  static constexpr const char* kSkills = "GET /v1/skills";
  static constexpr const char* kMcp = "GET /v1/mcp/servers";
  static constexpr const char* kIntegrations = "GET /v1/integrations";
  static constexpr const char* kChatTools = "GET /v1/chat-tools";

  static constexpr const char* kMcpCreate = "POST /v1/mcp/servers";
  static constexpr const char* kMcpPatch = "PATCH /v1/mcp/servers/*";
  static constexpr const char* kMcpCheck = "POST /v1/mcp/servers/*/check";
  static constexpr const char* kMcpDraftCheck = "POST /v1/mcp/check";
  static constexpr const char* kSkillAdd = "POST /v1/skills";
  static constexpr const char* kSkillPreview = "POST /v1/skills/preview";
  static constexpr const char* kSkillPatch = "PATCH /v1/skills/*";

  // Starts with empty lists and an empty catalogue.
  FakeTools(FakeAuth& auth, FakeChats& chats);
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Answers of the list routes: any JSON value.
  void setSkills(FakeJson body);
  void setMcpServers(FakeJson body);
  void setIntegrations(FakeJson body);
  FakeJson skills() const;
  FakeJson mcpServers() const;
  FakeJson integrations() const;
  // A raw body (not JSON, or huge) with status 200 for any route above;
  // replaces its answer until cleared with an empty optional.
  void setRawBody(const std::string& route, std::optional<std::string> body);

  // Fixed chat-tools answers: for one chat, for a new chat of a project,
  // and for a new chat outside projects (no query).
  void setChatTools(const std::string& chat, FakeJson body);
  void setProjectTools(const std::string& project, FakeJson body);
  void setDefaultTools(FakeJson body);
  // The chat-tools answer as it would be sent now (for a chat, else a
  // project, else none).
  FakeJson chatToolsFor(const std::optional<std::string>& chat,
                        const std::optional<std::string>& project = std::nullopt) const;

  // Where a chat's own switches come from ({"mcp": {id: bool}, "skills":
  // {id: bool}}), e.g. FakeOptions::toolsOf; none: every tool is on.
  void followSwitches(std::function<FakeJson(const std::string& chat)> switchesOf);

  // The assistant's own chat: its chat-tools answer carries "assistant": true.
  void setAssistantChat(std::function<std::optional<std::string>()> chatOf);

  // Runs an "mcp_stdio" request on machine `machine` through its agent and
  // gives the agent's answer; none when that machine's agent is not linked
  // or did not answer. Called on a server thread; set before serving.
  using MachineMcp = std::function<std::optional<FakeJson>(const std::string& machine, const FakeJson& request)>;
  void setMachineMcp(MachineMcp ask);

  // Requests served per route (failed and held ones included).
  int requests(const std::string& route) const;
  // The raw query of the last chat-tools request ("" for none).
  std::string lastChatToolsQuery() const;

 private:
  Reply answer(const std::string& route, const RecordedRequest& req);
  void serveChanges(FakeAuth& auth);
  Reply mcpChange(const std::string& route, const RecordedRequest& req);
  Reply mcpStored(const std::string& route, const RecordedRequest& req);
  std::optional<Reply> commandCheck(const std::string& route, const RecordedRequest& req);
  FakeJson listOnMachine(const FakeJson& server) const;   // not under _mu
  static void keepListing(FakeJson& server, FakeJson& answer);  // under _mu
  Reply skillChange(const std::string& route, const RecordedRequest& req);
  FakeJson* find(FakeJson& list, const std::string& id);  // under _mu
  Reply chatToolsReply(const RecordedRequest& req);
  FakeJson madeTools(const FakeJson& switches, bool assistant) const;  // under _mu
  bool isAssistantChat(const std::string& chat) const;               // not under _mu

  FakeChats& _chats;
  mutable std::mutex _mu;
  FakeJson _skills = FakeJson::array();
  FakeJson _mcp = FakeJson::array();
  FakeJson _integrations = FakeJson::object();
  std::map<std::string, std::string> _raw;  // route → body
  std::map<std::string, FakeJson> _chatTools, _projectTools;
  std::optional<FakeJson> _defaultTools;
  std::function<FakeJson(const std::string&)> _switchesOf;
  std::function<std::optional<std::string>()> _assistantChat;
  MachineMcp _machineMcp;
  std::map<std::string, int> _requests;
  std::string _lastQuery;
  std::string _base;
  int _next = 1;
};

// The local server's tools: skills ("Код-ревью", "Release Notes" from a
// repository with an update, ...), MCP servers ("GitHub", "Postgres" by a
// command on a machine, "Playwright" switched off, "Sentry" waiting for a
// sign-in)
// and an integrations catalogue with "gmail" and one unknown integration
// connected.
void seedDemoTools(FakeTools& tools);

}  // namespace vtest
