#pragma once

// The local server's replies: every turn FakeSending starts (a message, an
// edit, a regeneration, a retry) writes its answer piece by piece and stores
// it in its chat when it ends, whether or not anyone follows it; each stream
// of the turn replays what was written and follows the rest. While a reply
// runs its chat is busy (posts answer "turn_in_progress"). A steered message
// of the chat's queue goes into the running reply at its next piece; the
// next waiting one is answered once the reply ends (at once when none
// runs). POST
// /v1/turns/<id>/stop ends a reply where it is ("stopped"). What it writes:
// - for a message holding "медленно" (any case): about 20 s, a word at a time;
// - for "агент" (any case), or any message in agent mode on one of the
//   user's computers: the agent's phases, a running command, a short answer.
//   On a computer with limited access the command ("device_run") first waits
//   for the user's decision (POST /v1/actions/<id>/decision, passed on with
//   decided()): allowed, it runs; declined, the reply says it did not run it;
// - for "блоки" (any case): the reply of rich blocks, a piece every 60 ms;
// - for "длинный ответ" in the markdown chat: the long markdown;
// - else a short answer quoting the message.
// A message to a federated mirror chat without a model (for its people
// only) gets no reply. One worker thread writes every reply. Thread-safe.
//
//   vtest::FakeReplies replies(chats, turns, sending);
//   replies.hold(true);                     // tests drive the pieces
//   ... post "m1" ...
//   replies.advance("t-m1", 3);
//   replies.waitFor("t-m1", [](const auto& p) { return p.written == 3; });
//
// Stop the server before this goes: its streams read it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_chats.h"
#include "fake_sending.h"
#include "fake_turns.h"

namespace vtest {

class FakeReplies {
 public:
  static constexpr const char* kSlowTrigger = "медленно";
  // A message holding this (any case) gets the agent's reply: "phase" events
  // (slot, start, retry), a running command with its output, then the text.
  static constexpr const char* kAgentTrigger = "агент";
  static constexpr std::chrono::milliseconds kSlowLasts{20000};

  FakeReplies(FakeChats& chats, FakeTurns& turns, FakeSending& sending);
  ~FakeReplies();
  FakeReplies(const FakeReplies&) = delete;
  FakeReplies& operator=(const FakeReplies&) = delete;

  // The pauses before pieces are scaled by this: 1 as written, 0 none.
  void setPace(double scale);
  // While held, a reply writes a piece only when advance() lets it.
  void hold(bool held);
  void advance(const std::string& turn, std::size_t pieces = 1);

  struct Progress {
    std::size_t written = 0, pieces = 0;
    std::string status;  // "running", "completed" or "stopped"
    std::string text;    // written so far
  };
  std::optional<Progress> progress(const std::string& turn) const;
  // Waits until the turn exists and `done` holds; false on time-out.
  bool waitFor(const std::string& turn, const std::function<bool(const Progress&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The turns answered so far, in order.
  std::vector<std::string> turns() const;
  // Called when a regenerated reply is stored: the reply it replaced and the
  // new one, which carries "versions_count" one above the earlier one's.
  using NewVersion = std::function<void(const std::string& chat, const FakeSending::Earlier& earlier,
                                        const std::string& id, const std::string& text)>;
  void onNewVersion(NewVersion hook);
  // Called with each action that starts waiting for the user's decision
  // (with its "thread_id"), from the writing thread.
  void onWaiting(std::function<void(const FakeJson& action)> hook);
  // The user's decision on a waiting action: the reply goes on with the
  // command, or without it. Unknown ids change nothing.
  void decided(const std::string& action, bool allow);

  // The slow reply's text, and the pieces it comes in.
  static std::string slowText();
  static std::vector<std::string> words(const std::string& text);

 private:
  struct Run;
  void started(const std::string& chat, const FakeJson& turn, const FakeJson& body);
  void agentPieces(Run& run, const std::string& turn, bool askFirst);
  void start(const std::string& chat, const std::string& turn, const std::string& asked,
             const std::string& text, const FakeJson& model);
  void work();
  void step(const std::shared_ptr<Run>& run);
  void finish(const std::shared_ptr<Run>& run, const std::string& status);
  void stop(const std::string& turn);
  // Answers the chat's next waiting message unless a reply runs there; true
  // when one started.
  bool takeNext(const std::string& chat);
  // Appends a user message the queue held to its chat.
  void storeQueued(const std::string& chat, const FakeSending::Queued& q);
  std::function<std::optional<std::string>(const std::function<bool()>&)> feed(
      const std::string& turn);

  FakeChats& _chats;
  FakeTurns& _turns;
  FakeSending& _sending;
  std::mutex _nextMu;  // one takeNext at a time, so a chat starts one reply
  mutable std::mutex _mu;
  // A piece was written, a reply ended, or there is new work.
  mutable std::condition_variable _cv;
  std::map<std::string, std::shared_ptr<Run>> _runs;
  std::vector<std::string> _order;
  NewVersion _onNewVersion;
  std::function<void(const FakeJson&)> _onWaiting;
  double _pace = 1.0;
  bool _held = false;
  bool _closing = false;
  std::thread _worker;
};

}  // namespace vtest
