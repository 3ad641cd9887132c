#pragma once

// A session state against the fake server's notices side, its clock
// standing still, and a recorder of the notices loop's pauses.

#include <QDateTime>
#include <chrono>
#include <functional>
#include <vector>

#include "app_state_test_fixture.h"
#include "fake_notices.h"
#include "platform/notifier.h"
#include "platform/notifier_test_support.h"

namespace apptest {

using vtest::FakeNotices;

class NoticesTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    notices = std::make_unique<FakeNotices>(server, *auth);
    notifier = std::make_unique<RecordingNotify>();
  }

  void TearDown() override {
    notices->close();  // held polls end before the server stops
    AppStateTest::TearDown();
    notifier.reset();
  }

  // A signed-in state that polls, its clock standing still.
  AppState& state(bool guest = false, bool polls = true) {
    AppState& s = makeState(guest);
    s.notifier->polls = polls;
    notifier->watch(*s.notifier);
    s.me = Json{{"id", "anna"}};
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
    AppStatePeer::clock(s) = [at] { return at; };
    return s;
  }

  int check(AppState& s) { return runTask(s.checkNotices()); }

  std::vector<vtest::RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::size_t noticeCalls() const {
    return requestsTo("/v1/notices").size() + requestsTo("/v1/notices/wait").size();
  }

  QStringList shownTitles() const {
    QStringList out;
    for (const auto& n : notifier->shown) out << n.title;
    return out;
  }

  std::unique_ptr<FakeNotices> notices;
  std::unique_ptr<RecordingNotify> notifier;
};

// Records each pause of the loop and lets the test end it.
struct Pauses {
  std::vector<std::chrono::milliseconds> lengths;
  std::vector<std::function<void()>> ends;
  void attach(AppState& s) {
    AppStatePeer::noticePauseHook(s) = [this](std::chrono::milliseconds d,
                                              std::function<void()> end) {
      lengths.push_back(d);
      ends.push_back(std::move(end));
    };
  }
  void endLast() { ends.back()(); }
};

}  // namespace apptest
