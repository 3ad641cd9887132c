#pragma once

// Consilium answers of the fake server:
//   GET /v1/turns/T/consilium   the finished consilium of a turn as stored
//                               (404 {"detail": "not_found"} for another)
// The knobs of RouteGates apply under kTranscript. Thread-safe.
//
// seedDemoConsilium adds the chat "Консилиум трёх моделей" with the agent and
// a consilium on, and a finished reply ending in a "velmora-consilium" fence
// whose transcript is stored. A message sent there is answered by a
// consilium: "consilium" events over about 20 s (answers, assessment, a
// review round, the verdict), then the text and its fence; its transcript
// is stored when the pieces are made.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_chats.h"
#include "route_gates.h"

namespace vtest {

class FakeConsilium : public RouteGates {
 public:
  static constexpr const char* kTranscript = "GET /v1/turns/*/consilium";
  explicit FakeConsilium(FakeAuth& auth);
  ~FakeConsilium();
  void setTranscript(const std::string& turn, FakeJson status);

  // The one of the process that consilium replies store their transcripts in.
  static FakeConsilium* current();

 private:
  Reply transcript(const RecordedRequest& req);
  mutable std::mutex _mu;
  std::map<std::string, FakeJson> _stored;
};

struct DemoConsiliumChat {
  static constexpr const char* id = "c-consilium";
  static constexpr const char* title = "Консилиум трёх моделей";
  static constexpr const char* turn = "c-consilium-t1";
};

// A finished consilium's status: three seats, an answers and a review round, a verdict.
FakeJson demoConsiliumStatus();
// The body of a "velmora-consilium" fence of that turn, and the fence itself.
FakeJson demoConsiliumBody(const std::string& turn);
std::string demoConsiliumFence(const std::string& turn);

// A piece of a consilium reply: an event (name and data) or text, after a pause.
struct ConsiliumPiece {
  std::string event;
  FakeJson data;
  std::string text;
  std::chrono::milliseconds pause{};
};
// The pieces of the reply to a message of the demo chat; none for another chat.
std::vector<ConsiliumPiece> consiliumReplyPieces(const std::string& chat, const std::string& turn);

void seedDemoConsilium(FakeChats& chats, FakeConsilium& consilium);

}  // namespace vtest
