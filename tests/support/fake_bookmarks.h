#pragma once

// Bookmarks, branches and content reports of the fake server:
//   GET /v1/threads/<chat>/bookmarks     {"bookmarks": [{message_id, role, text, created_at}]}
//   PUT|DELETE /v1/messages/<id>/bookmark  (404 for a message of no chat)
//   POST /v1/threads/<chat>/branch {"message_id"}  {"thread": the new chat's row}
//     (the new chat holds the messages up to that one; 404 when either is unknown)
//   POST /v1/content-reports  (kept; a repeated client_report_id is kept once)
// The routes take the knobs of RouteGates. Needs a signed-in user.
// Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "route_gates.h"

namespace vtest {

class FakeBookmarks : public RouteGates {
 public:
  static constexpr const char* kList = "GET /v1/threads/*/bookmarks";
  static constexpr const char* kMark = "PUT /v1/messages/*/bookmark";
  static constexpr const char* kUnmark = "DELETE /v1/messages/*/bookmark";
  static constexpr const char* kBranch = "POST /v1/threads/*/branch";
  static constexpr const char* kReport = "POST /v1/content-reports";

  FakeBookmarks(FakeAuth& auth, FakeChats& chats);
  ~FakeBookmarks();

  // Bookmarks a message of the chat as at `createdAt` (ISO time).
  void put(const std::string& chat, const std::string& messageId, const std::string& createdAt);
  // The chat's bookmarked ids, in order.
  std::vector<std::string> marked(const std::string& chat) const;
  std::vector<FakeJson> reports() const;

 private:
  struct Mark {
    std::string messageId, createdAt;
  };
  Reply list(const RecordedRequest& req);
  Reply mark(const RecordedRequest& req, bool on);
  Reply branch(const RecordedRequest& req);
  Reply report(const RecordedRequest& req);
  // The chat that holds the message; empty when none.
  std::string chatOf(const std::string& messageId) const;

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::map<std::string, std::vector<Mark>> _marks;
  std::vector<FakeJson> _reports;
  int _branches = 0;
};

// Two bookmarks in the Kazan trip chat of the demo.
void seedDemoBookmarks(FakeBookmarks& bookmarks);

}  // namespace vtest
