#pragma once

// The sending side of the fake server: creating chats (POST /v1/threads),
// messages (POST /v1/threads/<id>/messages), the queue behind a running
// reply (POST and DELETE .../queue), a chat's consilium (PUT and DELETE .../consilium),
// and new replies: an edited message (POST .../messages/<id>/edit),
// regenerate and retry (POST .../regenerate, .../retry). Chats, messages,
// edits and regenerations are made under the client's ids, and a repeat of
// a known id gets the stored answer, so a post whose answer was lost can be
// repeated. A turn asked with a model (not a host's) makes that model and
// its effort the chat's "model" and "effort".
// It writes into the chats FakeChats serves; chat patches are FakeChanges'.
// Every route takes the knobs of RouteGates. Who answers the turns it starts
// listens with onTurn (the local server's FakeReplies).

#include <atomic>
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

class FakeSending : public RouteGates {
 public:
  static constexpr const char* kCreate = "POST /v1/threads";
  static constexpr const char* kMessages = "POST /v1/threads/*/messages";
  static constexpr const char* kQueue = "POST /v1/threads/*/queue";
  static constexpr const char* kConsilium = "PUT /v1/threads/*/consilium";
  static constexpr const char* kConsiliumOff = "DELETE /v1/threads/*/consilium";
  static constexpr const char* kUnqueue = "DELETE /v1/threads/*/queue";
  static constexpr const char* kEdit = "POST /v1/threads/*/messages/*/edit";
  static constexpr const char* kRegenerate = "POST /v1/threads/*/regenerate";
  static constexpr const char* kRetry = "POST /v1/threads/*/retry";

  FakeSending(FakeServer& server, FakeAuth& auth, FakeChats& chats);
  ~FakeSending();

  // A reply runs in the chat: messages, edits, regenerations and retries
  // get 409 "turn_in_progress". An edit of a message that is not the user's
  // gets 409 "conflict", of an unknown one 404; failRoute(kEdit, 409,
  // "conflict") forces the conflict.
  void setRunning(const std::string& chat, bool running);
  // A queued message is taken up at once: its running turn "t-" + id joins
  // the chat's turns. The turns of edits and regenerations are "t-" + the
  // request's id, those of retries "t-retry-" + a count.
  std::atomic<bool> takeUpQueued{false};
  // Every write of the chat (messages, the queue, edits, regenerations,
  // retries) answers `status` with {"detail": detail}; 0 ends it. A
  // federated chat whose link is suspended answers 409
  // "federation_suspended", say.
  void refuseChat(const std::string& chat, int status, const std::string& detail = "failed");

  // A message waiting in a chat's queue, with the "steer" its post carried
  // (none when it carried none).
  struct Queued {
    std::string id, text;
    std::optional<bool> steer;
    FakeJson body;
  };
  // Message ids stored in the chat, in order; queued ones apart.
  std::vector<std::string> messagesOf(const std::string& chat) const;
  std::vector<std::string> queuedOf(const std::string& chat) const;
  std::vector<Queued> queuedItems(const std::string& chat) const;
  // Takes the first waiting message out of the queue (only a steered one
  // with `steered`) and tells the chat's row; none when there is none.
  std::optional<Queued> takeQueued(const std::string& chat, bool steered);
  // Called after a route started a running turn (a message, an edit, a
  // regeneration, a retry), with the turn record and the request's body.
  // Runs on the server's thread before the answer goes out.
  void onTurn(std::function<void(const std::string& chat, const FakeJson& turn, const FakeJson& body)> hook);
  // Called after a message joined a chat's queue, on the server's thread.
  void onQueued(std::function<void(const std::string& chat)> hook);
  // Turns a sent message's attachment ids into the records it keeps and
  // serves back; an id the hook does not know is refused. Without a hook a
  // message keeps bare {"id"} records.
  void findAttachments(std::function<std::optional<FakeJson>(const std::string& id)> hook);
  // The records of a body's "attachments"; none when an id is refused.
  std::optional<FakeJson> attachmentRecords(const FakeJson& body) const;
  // Chats created, in order, and how often each id was posted.
  std::vector<std::string> created() const;
  int posts(const std::string& messageId) const;
  // The reply a regeneration took away, for its turn: the new reply becomes
  // its next version. None for other turns.
  struct Earlier {
    std::string id, text;
    int versions = 1;
  };
  std::optional<Earlier> earlierReply(const std::string& turn) const;
  // The next consilium PUT or DELETE answers 400 with this detail ("consilium",
  // "model_forbidden", ...); empty: none.
  void failConsilium(std::string detail);

 private:
  Reply create(const RecordedRequest& req);
  Reply message(const RecordedRequest& req);
  Reply queue(const RecordedRequest& req);
  Reply consilium(const RecordedRequest& req);
  Reply consiliumOff(const RecordedRequest& req);

  std::optional<Reply> _consiliumRefusal();
  Reply unqueue(const RecordedRequest& req);
  Reply editMessage(const RecordedRequest& req);
  Reply regenerate(const RecordedRequest& req);
  Reply retry(const RecordedRequest& req);
  // The answer stored under a repeated id; 409 while a reply runs.
  std::optional<Reply> repeatOrBusy(const std::string& chat, const std::string& id);
  std::optional<Reply> refusal(const std::string& chat) const;
  void started(const std::string& chat, const FakeJson& turn, const FakeJson& body);
  // The row's "queued", "queued_count" and "queued_kind" for the queue as it is.
  FakeJson queueState(const std::string& chat) const;

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::string _consiliumError;
  std::set<std::string> _running;
  std::map<std::string, std::vector<std::string>> _messages;
  std::map<std::string, std::vector<Queued>> _queue;
  std::map<std::string, std::pair<int, std::string>> _refused;
  std::function<void(const std::string&, const FakeJson&, const FakeJson&)> _onTurn;
  std::function<void(const std::string&)> _onQueued;
  std::function<std::optional<FakeJson>(const std::string&)> _findAttachment;
  std::map<std::string, FakeJson> _answers;  // message id → the first answer
  std::map<std::string, Earlier> _earlier;   // regenerated turn → the reply it replaces
  std::vector<std::string> _created;
  std::map<std::string, int> _posts;
  int _retries = 0;
};

}  // namespace vtest
