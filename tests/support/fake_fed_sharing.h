#pragma once

// Sharing on the fake server: the members of a chat or project
// (/v1/collab/shares), the user directory, the shares and invite links with
// users of paired servers, handle lookups, the peers and their pairing by
// code, and chat exports with a small real PDF. Later routes of the same
// paths on the server are these. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_federation.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

// A one-page PDF whose text is `line` (ASCII).
std::string tinyPdf(const std::string& line);
// A chat as its export gives it: the title as a heading, then each message
// under who wrote it, as Markdown or as a PDF (Qt's writer, pages as needed). A reply's charts
// are tables (fake_chart_table.h); in the PDF its Markdown is formatted text.
std::string chatMarkdown(const std::string& title, const nlohmann::ordered_json& messages);
std::string chatPdf(const std::string& title, const nlohmann::ordered_json& messages);

class FakeFedSharing : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kCollabList = "GET /v1/collab/shares";
  static constexpr const char* kCollabAdd = "POST /v1/collab/shares";
  static constexpr const char* kCollabRevokeAll = "DELETE /v1/collab/shares";
  static constexpr const char* kCollabRemove = "DELETE /v1/collab/shares/*";
  static constexpr const char* kDirectory = "GET /v1/users/directory";
  static constexpr const char* kExport = "GET /v1/threads/*/export";
  static constexpr const char* kResolve = "POST /v1/federation/resolve";
  static constexpr const char* kShares = "GET /v1/federation/shares";
  static constexpr const char* kInvite = "POST /v1/federation/shares";
  static constexpr const char* kPatchShare = "PATCH /v1/federation/shares/*";
  static constexpr const char* kRevokeShare = "DELETE /v1/federation/shares/*";
  static constexpr const char* kSponsor = "GET /v1/federation/shares/*/sponsor";
  static constexpr const char* kInvites = "GET /v1/federation/invites";
  static constexpr const char* kCreateInvite = "POST /v1/federation/invites";
  static constexpr const char* kRevokeInvite = "DELETE /v1/federation/invites/*";
  static constexpr const char* kPeers = "GET /v1/federation/peers";
  static constexpr const char* kCode = "POST /v1/federation/peers/code";
  static constexpr const char* kPair = "POST /v1/federation/peers/pair";
  static constexpr const char* kConfirm = "POST /v1/federation/peers/pair/*/confirm";
  static constexpr const char* kSuspend = "POST /v1/federation/peers/*/suspend";
  static constexpr const char* kResume = "POST /v1/federation/peers/*/resume";
  static constexpr const char* kPolicy = "PUT /v1/federation/peers/*/policy";
  static constexpr const char* kRemovePeer = "DELETE /v1/federation/peers/*";
  static constexpr const char* kIncoming = "GET /v1/federation/incoming";
  static constexpr const char* kAccept = "POST /v1/federation/incoming/*/accept";
  static constexpr const char* kDecline = "POST /v1/federation/incoming/*/decline";
  static constexpr const char* kJoin = "POST /v1/federation/join";

  FakeFedSharing(FakeServer& server, FakeAuth& auth, FakeChats& chats);
  ~FakeFedSharing();

  // Users of this server that may be added.
  void setDirectory(J users);
  // The owner row of every members list.
  void setOwner(J owner);
  // A chat or project someone else shared with her: its list names that
  // owner and these members (her among them); her own share counts stay.
  void setTheirs(const std::string& kind, const std::string& id, J owner, J shares);
  // Members of a target ("thread:<id>" or "project:<id>"), as the server lists them.
  void setMembers(const std::string& kind, const std::string& id, J shares);
  J members(const std::string& kind, const std::string& id) const;
  // Users of paired servers found by handle.
  void addRemoteUser(J profile, bool acceptsInvites = true);
  // Outgoing shares of a chat or project.
  void setFedShares(const std::string& targetId, J shares);
  J fedShares(const std::string& targetId) const;
  void setPeers(J peers);
  // Invitations from other servers; an accepted chat becomes a mirror chat.
  void setIncoming(J items);

 private:
  Reply collabList(const RecordedRequest& req);
  Reply collabAdd(const RecordedRequest& req);
  Reply collabRemove(const RecordedRequest& req);
  Reply collabRevokeAll(const RecordedRequest& req);
  Reply resolve(const RecordedRequest& req);
  Reply invite(const RecordedRequest& req);
  Reply patchShare(const RecordedRequest& req);
  Reply pair(const RecordedRequest& req);
  Reply accept(const RecordedRequest& req);
  // Changes a peer and answers it.
  Reply peer(const RecordedRequest& req, const std::function<void(J&)>& change);
  // A mirror chat of another server's chat, put into the lists.
  std::string mirror(const std::string& title, const std::string& server, const std::string& owner);
  void countShares(const std::string& kind, const std::string& id);

  FakeChats& _chats;
  mutable std::mutex _mu;
  J _directory = J::array();
  J _owner;
  std::map<std::string, J> _owners;  // "kind:id" -> owner row
  std::map<std::string, J> _members;  // "kind:id" → shares
  std::map<std::string, std::pair<J, bool>> _remote;  // handle → (profile, accepts)
  std::map<std::string, J> _fedShares;  // target → shares
  std::map<std::string, J> _invites;    // chat → invites
  J _peers = J::array();
  J _incoming = J::array();
  int _next = 1;
};

void seedDemoFedSharing(FakeFedSharing& sharing);
// The status of an administrator with paired servers, and invitations to a
// chat and a project.
void seedDemoFedGuests(FakeFederation& federation);

}  // namespace vtest
