#pragma once

// The chat side of the fake server: the account record, chat and project
// lists (whole and paged), one chat's row and its read mark, attention and
// archive lists, models, machines (and the older devices list), the
// assistant, and per chat its bundle and part endpoints (a window's turns
// and per-turn lists go with its messages, so long chats page cheaply; a
// request copies no more than it sends). Every route
// needs a signed-in user (FakeAuth). Thread-safe: handlers run on the
// server's threads while tests change the data.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

using FakeJson = nlohmann::ordered_json;

// Decoded query parameters of a request, in order.
std::multimap<std::string, std::string> queryParams(const std::string& rawQuery);
std::string queryParam(const RecordedRequest& req, const std::string& name);

struct FakeChat {
  FakeJson messages = FakeJson::array();  // oldest first, each with "id" and "seq"
  FakeJson turns = FakeJson::array();
  FakeJson actions = FakeJson::array();
  FakeJson steps = FakeJson::array();
  // Per-turn records, each with "turn_id": spent tokens and cost, memory
  // items the reply used, facts it stored.
  FakeJson usage = FakeJson::array();
  FakeJson sources = FakeJson::array();
  FakeJson recorded = FakeJson::array();
  std::string updatedAt;
  bool bundles = true;  // false: the bundle route answers a plain map
  // A known state behind the chat gets only the newer messages and these
  // ("delta"); false: always the whole window.
  bool deltas = true;
  std::vector<std::string> changed{};  // ids of messages changed since kept
  // Added to the bundle answer as it is (hostile values).
  FakeJson extra = FakeJson::object();
  int status = 200;     // any other status answers every route of the chat
  std::chrono::milliseconds delay{0};
  // Messages hidden by the chat's owner, out of every answer. A client that
  // still counts one of them in its known window gets the whole window.
  FakeJson hidden = FakeJson::array();
};

class FakeChats {
 public:
  FakeChats(FakeServer& server, FakeAuth& auth);

  void setMe(FakeJson me);
  FakeJson me() const;
  void setProjects(FakeJson list);
  void setArchivedProjects(FakeJson list);  // GET /v1/projects?archived=true
  void setThreads(FakeJson list);      // GET /v1/threads?all=true and the paged scopes
  void setAttention(FakeJson list);
  void setModels(FakeJson answer);
  void setMachines(FakeJson answer);
  // The older machines list (GET /v1/devices); null: no such endpoint (404).
  void setDevices(FakeJson list);
  // Answers this path (without query) with the status and {"detail": word}.
  void failPath(const std::string& path, int status, const std::string& detail = "failed");
  void clearFailure(const std::string& path);
  // Waits this long before answering the path.
  void delayPath(const std::string& path, std::chrono::milliseconds delay);

  void putChat(const std::string& id, FakeChat chat);
  // The next sequence number of a chat: one past its newest message.
  long long nextSeq(const std::string& id) const;
  // Changes a chat put before; false when there is none.
  bool changeChat(const std::string& id, const std::function<void(FakeChat&)>& change);
  bool hasChat(const std::string& id) const;

  // How many requests reached the path (without query) so far.
  std::size_t hits(const std::string& path) const;

  // The stored rows, changed under the lock for the other sides of the fake
  // server. Each gives false (changing nothing) when no row has the id.
  bool updateThread(const std::string& id, const std::function<void(FakeJson&)>& change);
  bool removeThread(const std::string& id);
  bool updateProject(const std::string& id, const std::function<void(FakeJson&)>& change);
  // Appends a project row; false (adding nothing) when its id is taken.
  bool addProject(FakeJson row);
  FakeJson thread(const std::string& id) const;  // null when none
  // What a message she writes now in the chat says of its author: her id,
  // name and user name where people share the chat (as a server names them),
  // an empty object elsewhere.
  FakeJson authorOfNew(const std::string& chat) const;
  FakeJson messagesOf(const std::string& id) const;  // oldest first; empty when no chat
  FakeJson threads() const;
  FakeJson projects() const;

 private:
  Reply answer(const std::string& path, FakeJson body) const;
  std::optional<Reply> override(const std::string& path) const;
  Reply page(const RecordedRequest& req) const;
  // The answer `make` gives from the chat as it is now, sent after the
  // chat's delay; instead the refusal when the chat is missing or set to
  // fail, or its path is (failPath).
  Reply withChat(const std::string& id, const std::string& path,
                 const std::function<Reply(const FakeChat&)>& make) const;
  Reply bundle(const std::string& id, const FakeChat& chat, const RecordedRequest& req) const;
  Reply part(const FakeChat& chat, const std::string& kind, const RecordedRequest& req) const;
  void routeList(const std::string& path, FakeJson FakeChats::*field);
  // Replaces one of the answers below under the lock.
  void put(FakeJson& field, FakeJson value);

  FakeAuth& _auth;
  FakeServer& _server;
  mutable std::mutex _mu;
  FakeJson _me;
  FakeJson _projects = FakeJson::array();
  FakeJson _archivedProjects = FakeJson::array();
  FakeJson _threads = FakeJson::array();
  FakeJson _attention = FakeJson::array();
  FakeJson _models;
  FakeJson _machines;
  FakeJson _devices;
  std::map<std::string, std::pair<int, std::string>> _failures;
  std::map<std::string, std::chrono::milliseconds> _delays;
  std::map<std::string, FakeChat> _chats;
};

}  // namespace vtest
