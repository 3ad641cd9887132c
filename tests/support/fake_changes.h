#pragma once

// The change side of the fake server: read and unread marks, chat patches
// and deletes, project notification modes and project patches. It changes
// the rows FakeChats holds. Each route can be made to answer with a status
// (an older server's 404 or 405) or to hold its answer until the test lets
// it go, so the order in which answers arrive is the test's to choose.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"

namespace vtest {

class FakeChanges {
 public:
  // The routes, for the knobs below.
  static constexpr const char* kRead = "POST /v1/threads/*/read";
  static constexpr const char* kUnread = "POST /v1/threads/*/unread";
  static constexpr const char* kPatchThread = "PATCH /v1/threads/*";
  static constexpr const char* kDeleteThread = "DELETE /v1/threads/*";
  static constexpr const char* kProjectNotify = "PUT /v1/projects/*/notify";
  static constexpr const char* kPatchProject = "PATCH /v1/projects/*";

  FakeChanges(FakeServer& server, FakeAuth& auth, FakeChats& chats);
  ~FakeChanges();
  FakeChanges(const FakeChanges&) = delete;
  FakeChanges& operator=(const FakeChanges&) = delete;

  // The route answers with this status and {"detail": detail}, changing nothing.
  void failRoute(const std::string& route, int status, const std::string& detail = "failed");
  void clearFailure(const std::string& route);
  // The next request of the route is applied (or refused) at once but its
  // answer waits until release; further requests pass.
  void holdNext(const std::string& route);
  void release(const std::string& route);
  // Lets every held answer go and holds nothing more (before the server stops).
  void releaseAll();
  // How many answers of the route are held now.
  int held(const std::string& route) const;

 private:
  Reply finish(const std::string& route, Reply reply);
  std::optional<Reply> failure(const std::string& route) const;

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::condition_variable _cv;
  std::map<std::string, std::pair<int, std::string>> _failures;
  std::map<std::string, int> _holdNext;   // requests still to hold
  std::map<std::string, int> _held;       // answers waiting now
  std::map<std::string, int> _releases;   // release generation per route
  bool _open = true;
};

}  // namespace vtest
