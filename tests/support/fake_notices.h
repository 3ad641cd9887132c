#pragma once

// The notices side of the fake server: the user's feed of notices (one page
// or a real long poll held until a notice comes, the time-out passes or the
// feed closes) and the reminders fired since a cursor. Every route needs a
// signed-in user (FakeAuth). Thread-safe.
//
// Held polls end when close() is called (the destructor calls it); owners
// close the feed before they stop the server, which otherwise waits for them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeNotices {
 public:
  using Json = nlohmann::ordered_json;

  FakeNotices(FakeServer& server, FakeAuth& auth);
  ~FakeNotices();
  FakeNotices(const FakeNotices&) = delete;
  FakeNotices& operator=(const FakeNotices&) = delete;

  // Adds a notice to the feed and wakes held polls. A notice without "seq"
  // gets the next one; an integer "seq" raises lastSeq when it is higher;
  // any other "seq" stays as it is. Gives the notice's seq (0 for a "seq"
  // that is not an integer).
  long long push(Json notice);
  long long lastSeq() const;
  // Empties the feed and starts it again at `lastSeq` (a server whose feed
  // was reset).
  void reset(long long lastSeq);

  // Every notices call is answered with this status and {"detail": ...};
  // 0 serves the feed, 404 is a server without a feed.
  std::atomic<int> status{0};
  // Every notices call is answered 200 with this body as it stands.
  void answerWith(std::optional<std::string> body);
  // How many polls are held now.
  int held() const;

  // Adds a fired reminder; a missing "id" becomes "r" + a number, a missing
  // "fired_at" the server time.
  void fire(Json reminder);
  void setNow(std::string now);
  // Every reminders call is answered with this status; 404 is an old
  // server.
  std::atomic<int> remindersStatus{0};

  // Ends held polls at once; later polls are answered at once.
  void close();

 private:
  Reply feed(const RecordedRequest& req, bool wait);
  Reply reminders(const RecordedRequest& req);
  // With _mu held.
  Json pageAfter(long long after, std::size_t limit) const;
  bool anyAfter(long long after) const;
  std::string nowLocked() const;

  mutable std::mutex _mu;
  mutable std::condition_variable _cv;
  std::vector<Json> _notices;
  long long _lastSeq = 0;
  std::optional<std::string> _raw;
  int _held = 0;
  bool _closed = false;
  std::vector<Json> _fired;
  long long _reminderIds = 0;
  std::string _now;
};

}  // namespace vtest
