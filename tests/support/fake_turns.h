#pragma once

// Turns: GET /v1/turns/<id> answers the turn record, GET
// /v1/turns/<id>/stream plays the turn's scripted connections one after
// another (the last one repeats), POST /v1/turns/<id>/stop asks it to stop.
// Needs a signed-in user. Thread-safe.
//
//   turns.setRecord("t1", {{"id", "t1"}, {"status", "running"}});
//   turns.script("t1", {FakeTurns::cut({FakeTurns::event("delta", {{"text", "Пр"}})}, 1),
//                       FakeTurns::play({FakeTurns::event("delta", {{"text", "Привет"}}),
//                                        FakeTurns::event("end", {{"status", "completed"}})})});

#include <atomic>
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

class FakeTurns {
 public:
  // One answer of the stream route.
  struct Connection {
    int status = 200;  // another status answers {"detail": "stream_failed"}
    std::vector<SseEvent> events;
    std::optional<std::size_t> cutAfterEvents;  // the link drops inside the next event
    bool stall = false;                          // stays open and silent until the server stops
    // After `events`: the bytes to write next, as Reply::feed.
    std::function<std::optional<std::string>(const std::function<bool()>& alive)> feed{};
  };

  explicit FakeTurns(FakeAuth& auth);
  // The same routes open to anyone (for programs without the sign-in).
  explicit FakeTurns(FakeServer& server);

  // A turn without a record answers 404.
  void setRecord(const std::string& turn, nlohmann::ordered_json record);
  void script(const std::string& turn, std::vector<Connection> connections);
  // Stream requests of the turn so far.
  int connections(const std::string& turn) const;
  // POST /v1/turns/<id>/stop: answers this status ({"detail": "stop_failed"}
  // unless 200) and counts the requests.
  std::atomic<int> stopStatus{200};
  int stops(const std::string& turn) const;
  // Called with the turn of each stop that answers 200, before the answer.
  void onStop(std::function<void(const std::string& turn)> hook);

  static SseEvent event(const std::string& name, const nlohmann::ordered_json& data,
                        std::chrono::milliseconds delayBefore = {});
  // Bytes written as they stand (malformed frames).
  static SseEvent raw(std::string bytes);
  static std::string frame(const SseEvent& ev);
  static Connection play(std::vector<SseEvent> events) { return Connection{200, std::move(events), {}, false}; }
  static Connection fed(std::vector<SseEvent> events,
                        std::function<std::optional<std::string>(const std::function<bool()>& alive)> feed) {
    return Connection{200, std::move(events), {}, false, std::move(feed)};
  }
  static Connection fail(int status) { return Connection{status, {}, {}, false}; }
  static Connection cut(std::vector<SseEvent> events, std::size_t after) {
    return Connection{200, std::move(events), after, false};
  }
  static Connection stalled(std::vector<SseEvent> events) { return Connection{200, std::move(events), {}, true}; }
  // The same bytes written in pieces of `every` bytes, cutting frames and
  // lines anywhere (also between "\r" and "\n" when `crlf`).
  static std::vector<SseEvent> split(const std::vector<SseEvent>& events, std::size_t every, bool crlf = false);

 private:
  Reply record(const RecordedRequest& req) const;
  Reply stream(const RecordedRequest& req);
  Reply stop(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::map<std::string, nlohmann::ordered_json> _records;
  std::map<std::string, std::vector<Connection>> _scripts;
  std::map<std::string, int> _connections, _stops;
  std::function<void(const std::string&)> _onStop;
};

}  // namespace vtest
