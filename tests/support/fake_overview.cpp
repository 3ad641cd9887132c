#include "fake_overview.h"

namespace vtest {

FakeOverview::FakeOverview(FakeServer&, FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/tasks/overview", [this](const RecordedRequest&, const std::string&) {
    std::unique_lock lock(_mu);
    ++_hits;
    _cv.notify_all();
    _cv.wait(lock, [this] { return !_held; });
    Reply r;
    r.status = _status;
    r.body = _status != 200 ? std::string(R"({"detail": "not_found"})") : _rows ? followed() : _body;
    return r;
  });
}

FakeOverview::~FakeOverview() { release(); }

void FakeOverview::setBody(nlohmann::ordered_json body) { setRawBody(body.dump()); }

void FakeOverview::setRawBody(std::string body) {
  std::lock_guard lock(_mu);
  _body = std::move(body);
  _rows = nullptr;
}

void FakeOverview::followRows(std::function<nlohmann::ordered_json()> rows, nlohmann::ordered_json details) {
  std::lock_guard lock(_mu);
  _rows = std::move(rows);
  _details = std::move(details);
}

std::string FakeOverview::followed() const {
  nlohmann::ordered_json body = fromRows(_rows());
  for (const char* list : {"running", "unread"}) {
    if (!_details.is_object() || !_details.contains(list) || !_details[list].is_array()) continue;
    for (const auto& item : _details[list])
      for (auto& row : body[list])
        if (item.is_object() && row.value("thread_id", "") == item.value("thread_id", "")) row = item;
  }
  return body.dump();
}

void FakeOverview::setStatus(int status) {
  std::lock_guard lock(_mu);
  _status = status;
}

void FakeOverview::hold() {
  std::lock_guard lock(_mu);
  _held = true;
}

void FakeOverview::release() {
  {
    std::lock_guard lock(_mu);
    _held = false;
  }
  _cv.notify_all();
}

int FakeOverview::hits() const {
  std::lock_guard lock(_mu);
  return _hits;
}

nlohmann::ordered_json FakeOverview::fromRows(const nlohmann::ordered_json& rows) {
  nlohmann::ordered_json running = nlohmann::ordered_json::array();
  nlohmann::ordered_json unread = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    if (!row.is_object() || row.value("archived", false) || !row.contains("id")) continue;
    const bool isRunning = row.value("running", false);
    const bool isUnread = !isRunning && row.value("unread", false);
    if (!isRunning && !isUnread) continue;
    nlohmann::ordered_json item{{"thread_id", row["id"]},
                                {"thread_title", row.value("title", "")},
                                {"project_id", row.value("project_id", nlohmann::ordered_json())},
                                {"thread_running", isRunning},
                                {"thread_unread", isUnread},
                                {"marked_unread", row.value("marked_unread", false)},
                                {"status", isRunning ? "running" : "done"},
                                {"updated_at", row.value("updated_at", nlohmann::ordered_json())}};
    (isRunning ? running : unread).push_back(std::move(item));
  }
  return {{"running", running}, {"unread", unread}};
}

}  // namespace vtest
