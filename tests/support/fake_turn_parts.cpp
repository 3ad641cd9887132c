#include "fake_turn_parts.h"

namespace vtest {

FakeTurnParts::FakeTurnParts(FakeAuth& auth) {
  for (const char* kind : {"actions", "steps"}) {
    const std::string k = kind;
    auth.protectedRoute(
        "GET", "/v1/turns/*/" + k,
        [this, k](const RecordedRequest& req, const std::string&) { return answer(req, k); });
  }
}

FakeTurnParts::~FakeTurnParts() { release(); }

void FakeTurnParts::setActions(const std::string& turn, nlohmann::ordered_json list) {
  std::lock_guard lock(_mu);
  _actions[turn] = std::move(list);
}

void FakeTurnParts::setSteps(const std::string& turn, nlohmann::ordered_json list) {
  std::lock_guard lock(_mu);
  _steps[turn] = std::move(list);
}

void FakeTurnParts::failWith(int status) {
  std::lock_guard lock(_mu);
  _status = status;
}

void FakeTurnParts::hold() {
  std::lock_guard lock(_mu);
  _held = true;
}

void FakeTurnParts::release() {
  {
    std::lock_guard lock(_mu);
    _held = false;
  }
  _released.notify_all();
}

int FakeTurnParts::hits(const std::string& turn, const std::string& kind) const {
  std::lock_guard lock(_mu);
  auto it = _hits.find(turn + "/" + kind);
  return it == _hits.end() ? 0 : it->second;
}

Reply FakeTurnParts::answer(const RecordedRequest& req, const std::string& kind) {
  const std::string turn = pathSegment(req, 2);
  std::unique_lock lock(_mu);
  ++_hits[turn + "/" + kind];
  _released.wait(lock, [this] { return !_held; });
  Reply r;
  if (_status) {
    r.status = _status;
    r.body = R"({"detail":"failed"})";
    return r;
  }
  const auto& source = kind == "actions" ? _actions : _steps;
  auto it = source.find(turn);
  if (it == source.end()) {
    r.status = 404;
    r.body = R"({"detail":"not_found"})";
    return r;
  }
  r.body = it->second.dump();
  return r;
}

}  // namespace vtest
