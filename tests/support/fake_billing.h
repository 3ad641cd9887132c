#pragma once

// The billing model behind the usage page:
//   GET  /v1/billing              (served through FakeLimits) the cards, the
//                                 next charges, "refreshed_at"; "refreshing"
//                                 for two answers after a refresh
//   POST /v1/billing/refresh      {"manual"?}: refreshed now
//   PUT  /v1/billing/{provider}   the editor's body; 422 "invalid_price_minor"
//                                 or "invalid_remind_days" for bad values; a
//                                 null plan keeps a detected one, and the
//                                 provider's next charge follows the card
//   POST /v1/billing/chatgpt/reset {"confirm", "credit_id", "expect_percent"}:
//                                 spends one reset; 409 "busy" while `busy` says so
//   GET  /v1/usage/share          who used each window
// Each answers the whole billing answer. Needs a signed-in user; takes the
// knobs of RouteGates by route name. Thread-safe.

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_limits.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeBilling : public RouteGates {
 public:
  static constexpr const char* kRefresh = "POST /v1/billing/refresh";
  static constexpr const char* kPut = "PUT /v1/billing/*";
  static constexpr const char* kReset = "POST /v1/billing/chatgpt/reset";
  static constexpr const char* kShare = "GET /v1/usage/share";

  FakeBilling(FakeAuth& auth, FakeLimits& limits);
  ~FakeBilling();

  void setAnswer(FakeJson answer);
  FakeJson answer() const;
  void setShare(FakeJson share);
  // The next resets answer 409 "busy".
  std::atomic<int> busyResets{0};
  // Answers that still say "refreshing" after a refresh.
  std::atomic<int> refreshRounds{2};
  int requests(const std::string& route) const;

 private:
  Reply handle(const std::string& route, const RecordedRequest& req);
  void upcomingOf(const FakeJson& card);
  std::string billingBody();

  FakeLimits& _limits;
  mutable std::mutex _mu;
  FakeJson _answer = FakeJson::object();
  FakeJson _share = FakeJson::object();
  int _refreshing = 0;
  std::map<std::string, int> _requests;
};

// Claude with three windows, a shared second Claude, ChatGPT with credits and
// three resets, Gemini unsupported, Qwen without windows, Kimi stale, two
// routers (OpenRouter low, with an https top-up), the next charges, the
// window shares and 30 days of usage with live voice rows.
void seedDemoBilling(FakeBilling& billing, FakeLimits& limits);

}  // namespace vtest
