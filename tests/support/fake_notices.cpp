#include "fake_notices.h"
#include "fake_reply.h"

#include <algorithm>
#include <ctime>
#include <tuple>

#include "fake_chats.h"

namespace vtest {

namespace {

using Json = FakeNotices::Json;

Reply detailReply(int status) {
  return jsonReply(status, {{"detail", status == 404 ? "not_found" : "unavailable"}});
}

// The query value as a whole number; `fallback` when absent or not one.
long long numberParam(const RecordedRequest& req, const std::string& name, long long fallback) {
  const std::string text = queryParam(req, name);
  if (text.empty()) return fallback;
  try {
    std::size_t used = 0;
    const long long n = std::stoll(text, &used);
    return used == text.size() ? n : fallback;
  } catch (...) {
    return fallback;
  }
}

std::string utcNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

FakeNotices::FakeNotices(FakeServer&, FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/notices", [this](const RecordedRequest& req, const std::string&) {
    return feed(req, false);
  });
  auth.protectedRoute("GET", "/v1/notices/wait",
                      [this](const RecordedRequest& req, const std::string&) { return feed(req, true); });
  auth.protectedRoute("GET", "/v1/reminders/fired",
                      [this](const RecordedRequest& req, const std::string&) { return reminders(req); });
}

FakeNotices::~FakeNotices() { close(); }

long long FakeNotices::push(Json notice) {
  long long seq = 0;
  {
    std::lock_guard lock(_mu);
    if (!notice.is_object()) notice = Json{{"body", notice}};
    auto it = notice.find("seq");
    if (it == notice.end()) {
      seq = ++_lastSeq;
      notice["seq"] = seq;
    } else if (it->is_number_integer()) {
      seq = it->get<long long>();
      _lastSeq = std::max(_lastSeq, seq);
    }
    _notices.push_back(std::move(notice));
  }
  _cv.notify_all();
  return seq;
}

long long FakeNotices::lastSeq() const {
  std::lock_guard lock(_mu);
  return _lastSeq;
}

void FakeNotices::reset(long long lastSeq) {
  {
    std::lock_guard lock(_mu);
    _notices.clear();
    _lastSeq = lastSeq;
  }
  _cv.notify_all();
}

void FakeNotices::answerWith(std::optional<std::string> body) {
  {
    std::lock_guard lock(_mu);
    _raw = std::move(body);
  }
  _cv.notify_all();
}

int FakeNotices::held() const {
  std::lock_guard lock(_mu);
  return _held;
}

void FakeNotices::close() {
  {
    std::lock_guard lock(_mu);
    _closed = true;
  }
  _cv.notify_all();
}

bool FakeNotices::anyAfter(long long after) const {
  return std::any_of(_notices.begin(), _notices.end(), [after](const Json& n) {
    auto it = n.find("seq");
    return it == n.end() || !it->is_number_integer() || it->get<long long>() > after;
  });
}

Json FakeNotices::pageAfter(long long after, std::size_t limit) const {
  Json items = Json::array();
  for (const auto& n : _notices) {
    if (items.size() >= limit) break;
    auto it = n.find("seq");
    if (it != n.end() && it->is_number_integer() && it->get<long long>() <= after) continue;
    items.push_back(n);
  }
  return Json{{"items", items}, {"last_seq", _lastSeq}};
}

Reply FakeNotices::feed(const RecordedRequest& req, bool wait) {
  const long long after = numberParam(req, "after", 0);
  const auto limit = static_cast<std::size_t>(std::clamp(numberParam(req, "limit", 50), 1LL, 500LL));
  std::unique_lock lock(_mu);
  if (const int s = status.load()) return detailReply(s);
  if (_raw) {
    Reply r;
    r.body = *_raw;
    return r;
  }
  if (wait) {
    const auto timeout = std::chrono::seconds(std::clamp(numberParam(req, "timeout", 35), 0LL, 60LL));
    ++_held;
    _cv.wait_for(lock, timeout, [&] { return _closed || _raw || status.load() || anyAfter(after); });
    --_held;
    if (const int s = status.load()) return detailReply(s);
    if (_raw) {
      Reply r;
      r.body = *_raw;
      return r;
    }
  }
  return jsonReply(200, pageAfter(after, limit));
}

void FakeNotices::fire(Json reminder) {
  std::lock_guard lock(_mu);
  if (!reminder.contains("id")) reminder["id"] = "r" + std::to_string(++_reminderIds);
  if (!reminder.contains("fired_at")) reminder["fired_at"] = nowLocked();
  _fired.push_back(std::move(reminder));
}

void FakeNotices::setNow(std::string now) {
  std::lock_guard lock(_mu);
  _now = std::move(now);
}

std::string FakeNotices::nowLocked() const { return _now.empty() ? utcNow() : _now; }

Reply FakeNotices::reminders(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  if (const int s = remindersStatus.load()) return detailReply(s);
  auto params = queryParams(req.query);
  const bool since = params.count("after") > 0;
  const std::string after = queryParam(req, "after");
  const std::string afterId = queryParam(req, "after_id");
  std::vector<Json> fired;
  for (const auto& r : _fired) {
    const auto key = std::make_tuple(textOf(r, "fired_at"), textOf(r, "id"));
    if (since && key <= std::make_tuple(after, afterId)) continue;
    fired.push_back(r);
  }
  std::stable_sort(fired.begin(), fired.end(), [](const Json& a, const Json& b) {
    return std::make_tuple(textOf(a, "fired_at"), textOf(a, "id")) <
           std::make_tuple(textOf(b, "fired_at"), textOf(b, "id"));
  });
  return jsonReply(200, Json{{"now", nowLocked()}, {"fired", fired}});
}

}  // namespace vtest
