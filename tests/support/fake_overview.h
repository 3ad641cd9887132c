#pragma once

// The task overview side of the fake server: GET /v1/tasks/overview answers
// a settable body, or a set status; an answer can be held back until the
// test lets it go. Thread-safe.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeOverview {
 public:
  FakeOverview(FakeServer& server, FakeAuth& auth);
  ~FakeOverview();

  void setBody(nlohmann::ordered_json body);
  // Answers what fromRows() makes of rows() at each request, as a server
  // follows its chats; an item of details replaces the made item of its
  // "thread_id" in the same list while that chat is listed. setBody() stops it.
  void followRows(std::function<nlohmann::ordered_json()> rows, nlohmann::ordered_json details);
  void setRawBody(std::string body);  // sent as it stands
  // Answers with this status and {"detail": "not_found"} (404, 405, 501, ...);
  // 200 restores the body.
  void setStatus(int status);

  // Answers wait until release(); the request is counted before it waits.
  void hold();
  void release();

  int hits() const;

  // The overview a server would give for these chat rows: running and unread
  // chats that are not archived.
  static nlohmann::ordered_json fromRows(const nlohmann::ordered_json& rows);

 private:
  std::string followed() const;  // under _mu

  mutable std::mutex _mu;
  std::condition_variable _cv;
  std::string _body = R"({"running": [], "unread": []})";
  std::function<nlohmann::ordered_json()> _rows;
  nlohmann::ordered_json _details;
  int _status = 200;
  bool _held = false;
  int _hits = 0;
};

}  // namespace vtest
