#pragma once

// Shared chats: GET /v1/threads/<id>/live, the chat's live stream, fed by
// the test; and closed shares, where every request under /v1/threads/<id>
// answers 403 {"detail": "share_inactive"}. Thread-safe.
//
//   vtest::FakeShares shares(server, &auth);
//   shares.send("c1", "turn_started", {{"turn_id", "t1"}});
//   shares.answer("c1", {500, 500});  // the next two connections fail
//   shares.closeShare("c2");
//
// Close the shares (or destroy them) before the server stops: open live
// streams end then.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeShares {
 public:
  using Json = nlohmann::ordered_json;

  // Without `auth` the routes are open to anyone (the standalone server
  // signs in; the benchmarks do not).
  FakeShares(FakeServer& server, FakeAuth* auth);
  ~FakeShares();
  FakeShares(const FakeShares&) = delete;
  FakeShares& operator=(const FakeShares&) = delete;

  // The next connections of the chat's live stream answer these statuses
  // in turn ({"detail": "stream_failed"}; 200 serves the stream).
  void answer(const std::string& chat, std::vector<int> statuses);
  // Queues an event (data null sends "null"): an open stream of the chat
  // writes it, else the next one.
  void send(const std::string& chat, const std::string& name, const Json& data = nullptr);
  // Queued bytes written as they stand.
  void sendRaw(const std::string& chat, std::string bytes);
  // After what is queued: the open stream ends cleanly / its link drops.
  void end(const std::string& chat);
  void drop(const std::string& chat);

  // Live stream requests of the chat so far, and the streams serving now.
  int connections(const std::string& chat) const;
  int open(const std::string& chat) const;

  // Every later request under /v1/threads/<chat> answers 403 "share_inactive".
  void closeShare(const std::string& chat);
  // A stream that writes nothing for this long writes a comment line.
  std::chrono::milliseconds keepAlive{250};

  // Ends open streams; later ones end at once.
  void close();

 private:
  struct Item {
    enum Kind { bytes, end, drop } kind;
    std::string text;
  };
  Reply live(const RecordedRequest& req);
  std::optional<std::string> next(const std::string& chat, const std::function<bool()>& alive);
  void push(const std::string& chat, Item item);

  mutable std::mutex _mu;
  mutable std::condition_variable _cv;
  std::map<std::string, std::deque<int>> _statuses;
  std::map<std::string, std::deque<Item>> _queues;
  std::map<std::string, int> _connections, _open;
  std::set<std::string> _closedShares;
  bool _closed = false;
};

}  // namespace vtest
