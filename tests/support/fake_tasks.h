#pragma once

// Task summary routes of the fake server:
//   GET  /v1/threads/C/messages/M/summary    the stored summary envelope of
//        M, else 404
//   POST /v1/threads/C/messages/M/summary {"refresh","partial"}  a summary
//        written now (the stored one when set, else one of its own), kept
//   GET  /v1/threads/C/tasks?limit=&focus_message_id=  the chat's set task
//        history, else 404
// Ids must arrive encoded as path segments: a raw segment that is a dot
// segment or holds a character an encoder escapes answers 400
// "id_not_encoded". Routes take the RouteGates knobs under the names below.
// Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeTasks : public RouteGates {
 public:
  static constexpr const char* kReady = "GET /v1/threads/*/messages/*/summary";
  static constexpr const char* kMake = "POST /v1/threads/*/messages/*/summary";
  static constexpr const char* kList = "GET /v1/threads/*/tasks";

  explicit FakeTasks(FakeAuth& auth);

  void setSummary(const std::string& chat, const std::string& message, FakeJson envelope);
  void setRawSummary(const std::string& chat, const std::string& message, std::string body);
  void setTasks(const std::string& chat, FakeJson body);
  void setRawTasks(const std::string& chat, std::string body);

  // The (chat, message) ids the summary routes received, decoded, in order.
  std::vector<std::pair<std::string, std::string>> summaryIds() const;
  // The chat ids and focus ids the task list received, decoded.
  std::vector<std::pair<std::string, std::string>> listIds() const;
  // Bodies of the POSTs, in order.
  std::vector<std::string> makeBodies() const;

  // Whether a raw path segment is the canonical encoding of its id.
  static bool encodedSegment(const std::string& raw);

 private:
  Reply ready(const RecordedRequest& req);
  Reply make(const RecordedRequest& req);
  Reply list(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::map<std::pair<std::string, std::string>, std::string> _summaries;
  std::map<std::string, std::string> _tasks;
  std::vector<std::pair<std::string, std::string>> _summaryIds, _listIds;
  std::vector<std::string> _makeBodies;
};

}  // namespace vtest
