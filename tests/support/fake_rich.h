#pragma once

// Rich-feature and block-state routes of the fake server:
//   GET    /v1/threads/C/rich-state            {"states": [{"message_id", "block", "state"}]}
//   PUT    /v1/messages/M/rich-state/B {"state"}  keeps it; DELETE drops it
//                                              (404 "not_found" when absent)
//   POST   /v1/rich/diagram {"kind","source","theme","format","encode"}
//          draws "dot"/"graphviz" sources with the real `dot` (source on its
//          standard input): {"ok": true, "data": base64}; a source `dot`
//          refuses: {"ok": false, "message": its first error line}
//   POST/GET/DELETE /v1/threads/C/share        the chat's public link, an
//          address on this server: GET /s/TOKEN (no sign-in) is the page of
//          the copy taken when the link was made; 404 once revoked
//   GET    /v1/threads/C/export?format=F       the chat as a file
//   POST   /v1/threads/C/messages/M/export?format=F   one reply, named by
//          Content-Disposition (filename and filename*)
//   POST   /v1/threads/C/messages/M/magic {"action"}  {"action", "text"}
//   POST   /v1/tts {"text","voice","speed"[,"format"]}  speech as WAV, or as
//          MP3 for "format" "mp3" or an Accept of audio/mpeg (WAV still
//          without an encoder); 413 "text_too_long" past 16 KiB, 422
//          "empty_text", "bad_voice" (not [A-Za-z0-9._-], or ".."),
//          "bad_speed" (outside 0.25..4), "bad_format"
//   GET    /v1/mcp/apps/_index                 {"turns": [...]}
//   GET    /v1/mcp/apps/T                      {"apps": [...]}
//   POST   /v1/mcp/apps/call {"thread","turn","server","tool","arguments"}
// Every route takes the RouteGates knobs under its name below (a failure
// with an empty detail answers a bare 404 "{}", as a server without the
// route would). Requests are recorded by the server as usual. Needs a
// signed-in user. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeRich : public RouteGates {
 public:
  static constexpr const char* kStateLoad = "GET /v1/threads/*/rich-state";
  static constexpr const char* kStatePut = "PUT /v1/messages/*/rich-state/*";
  static constexpr const char* kStateDelete = "DELETE /v1/messages/*/rich-state/*";
  static constexpr const char* kDiagram = "POST /v1/rich/diagram";
  static constexpr const char* kShareCreate = "POST /v1/threads/*/share";
  static constexpr const char* kShareGet = "GET /v1/threads/*/share";
  static constexpr const char* kShareDelete = "DELETE /v1/threads/*/share";
  // The copy a public link shows, for the app that opens the link.
  static constexpr const char* kSharedCopy = "GET /v1/shared/*";
  static constexpr const char* kExportThread = "GET /v1/threads/*/export";
  static constexpr const char* kExportMessage = "POST /v1/threads/*/messages/*/export";
  static constexpr const char* kMagic = "POST /v1/threads/*/messages/*/magic";
  static constexpr const char* kSpeech = "POST /v1/tts";
  static constexpr const char* kAppIndex = "GET /v1/mcp/apps/_index";
  static constexpr const char* kApps = "GET /v1/mcp/apps/*";
  static constexpr const char* kAppCall = "POST /v1/mcp/apps/call";

  explicit FakeRich(FakeAuth& auth);
  ~FakeRich();

  // ---- block states ----
  void setState(const std::string& chat, const std::string& message, const std::string& block, FakeJson state);
  std::optional<FakeJson> state(const std::string& message, const std::string& block) const;
  // The chat of a message written to without setState (empty: none known),
  // so that its chat's load brings the state back.
  void chatsFrom(std::function<std::string(const std::string& message)> find);
  // Writes of this message answer 404 {"detail": "message_not_found"}.
  void deleteMessage(const std::string& message);
  // The load of a chat answers this raw body (any JSON text) instead.
  void stateAnswer(const std::string& chat, std::string body);

  // ---- diagrams ----
  // The next diagram requests answer these bodies as they stand, in order.
  void diagramAnswer(std::string body);
  int diagramRequests() const;

  // ---- shares and exports ----
  // What a public link freezes: {"title", "messages"} of a chat, read when
  // the link is made; without it the page holds the chat id alone.
  void copiesFrom(std::function<FakeJson(const std::string& chat)> read);
  // The Content-Disposition of message exports; empty: none.
  void exportDisposition(std::string value);

  // ---- MCP apps ----
  // The index answer as it stands (any JSON text); by default the turns set.
  void appIndexAnswer(std::optional<std::string> body);
  void setApps(const std::string& turn, FakeJson apps);

 private:
  Reply loadStates(const RecordedRequest& req);
  Reply writeState(const RecordedRequest& req, bool put);
  Reply drawDiagram(const RecordedRequest& req);
  Reply share(const RecordedRequest& req, const std::string& method);
  Reply sharedPage(const RecordedRequest& req) const;
  Reply sharedCopy(const RecordedRequest& req) const;
  Reply exportMessage(const RecordedRequest& req);
  Reply apps(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::map<std::pair<std::string, std::string>, FakeJson> _states;  // (message, block)
  std::map<std::string, std::string> _chatOf;                       // message → chat
  std::set<std::string> _deletedMessages;
  std::map<std::string, std::string> _stateAnswers;
  std::vector<std::string> _diagramAnswers;
  int _diagramRequests = 0;
  FakeServer& _server;
  std::map<std::string, FakeJson> _shares;
  std::map<std::string, std::pair<std::string, FakeJson>> _copies;  // token → (chat, copy)
  std::function<FakeJson(const std::string&)> _readCopy;
  std::function<std::string(const std::string&)> _findChat;
  std::optional<std::string> _disposition;
  std::optional<std::string> _appIndex;
  std::map<std::string, FakeJson> _apps;
};

// The PNG `dot` draws for a source, or none when it refuses or is missing.
std::optional<std::string> drawWithDot(const std::string& source, const std::string& format, std::string* error);

}  // namespace vtest
