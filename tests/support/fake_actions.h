#pragma once

// Waiting inputs and decisions of the fake server: GET
// /v1/actions/waiting-inputs lists the inputs that wait, POST
// /v1/actions/<id>/decision decides one. An input past its
// "input_request"."expires_at" stops waiting (status "failed", decision
// "expired"). A decision on an action that does
// not wait answers 409 "not_waiting"; one by anybody but the action's
// approver answers 403. List answers can be held back and let go one at a
// time. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeActions {
 public:
  using J = nlohmann::ordered_json;
  FakeActions(FakeServer& server, FakeAuth& auth);
  ~FakeActions();

  // An action that waits; inputs ("ask_user_input", or no "tool") are listed.
  // An input with "timeout_s" and no "expires_at" gets its deadline now, as
  // the server fixes it; past its deadline an input no longer waits.
  void add(J action);
  // The server's clock for those deadlines.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // The list's "items" as they stand, instead of the waiting inputs.
  void setItems(J items);
  // The whole list answer as it stands; empty restores the list.
  void setRawList(std::string body);
  // The list answers this status with {"detail": detail}; 200 restores it.
  void setListStatus(int status, std::string detail = "failed");
  // Extra keys of the next answer to a decision of that id ("turn",
  // "auto_approved_ids").
  void answerWith(const std::string& id, J extra);
  // Decisions of that id answer this status with {"detail": detail}.
  void failDecision(const std::string& id, int status, std::string detail = "failed");
  // Called with each decision the route took (the action's id, allowed or
  // not), outside the lock: who waits for it goes on.
  void onDecision(std::function<void(const std::string& id, bool allow)> hook);

  // List answers wait; step() lets one more go, release() all.
  void hold();
  void step();
  void release();

  int listHits() const;
  // The stored action; null when unknown.
  J action(const std::string& id) const;

 private:
  // With _mu held: inputs past their deadline become "expired".
  void expireLocked();
  mutable std::mutex _mu;
  std::condition_variable _cv;
  std::map<std::string, J> _actions;
  std::vector<std::string> _order;
  std::map<std::string, J> _extras;
  std::map<std::string, std::pair<int, std::string>> _failures;
  std::function<void(const std::string&, bool)> _onDecision;
  J _items;  // null: the waiting inputs
  std::string _raw;
  int _status = 200;
  std::string _detail;
  bool _held = false;
  int _passes = 0;
  int _hits = 0;
};

}  // namespace vtest
