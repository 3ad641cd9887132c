#include "fake_turns.h"

#include <algorithm>

#include "fake_reply.h"

namespace vtest {

FakeTurns::FakeTurns(FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/turns/*",
                      [this](const RecordedRequest& req, const std::string&) { return record(req); });
  auth.protectedRoute("GET", "/v1/turns/*/stream",
                      [this](const RecordedRequest& req, const std::string&) { return stream(req); });
  auth.protectedRoute("POST", "/v1/turns/*/stop",
                      [this](const RecordedRequest& req, const std::string&) { return stop(req); });
}

FakeTurns::FakeTurns(FakeServer& server) {
  server.route("GET", "/v1/turns/*", [this](const RecordedRequest& req) { return record(req); });
  server.route("GET", "/v1/turns/*/stream", [this](const RecordedRequest& req) { return stream(req); });
  server.route("POST", "/v1/turns/*/stop", [this](const RecordedRequest& req) { return stop(req); });
}

Reply FakeTurns::stop(const RecordedRequest& req) {
  const std::string turn = pathSegment(req, 2);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(_mu);
    ++_stops[turn];
    hook = _onStop;
  }
  const int status = stopStatus;
  if (status != 200) return jsonReply(status, {{"detail", "stop_failed"}});
  if (hook) hook(turn);
  return jsonReply(200, {{"ok", true}});
}

void FakeTurns::onStop(std::function<void(const std::string& turn)> hook) {
  std::lock_guard lock(_mu);
  _onStop = std::move(hook);
}

int FakeTurns::stops(const std::string& turn) const {
  std::lock_guard lock(_mu);
  auto it = _stops.find(turn);
  return it == _stops.end() ? 0 : it->second;
}

Reply FakeTurns::record(const RecordedRequest& req) const {
  std::lock_guard lock(_mu);
  auto it = _records.find(pathSegment(req, 2));
  return it == _records.end() ? jsonReply(404, {{"detail", "not_found"}}) : jsonReply(200, it->second);
}

void FakeTurns::setRecord(const std::string& turn, nlohmann::ordered_json record) {
  std::lock_guard lock(_mu);
  _records[turn] = std::move(record);
}

void FakeTurns::script(const std::string& turn, std::vector<Connection> connections) {
  std::lock_guard lock(_mu);
  _scripts[turn] = std::move(connections);
}

int FakeTurns::connections(const std::string& turn) const {
  std::lock_guard lock(_mu);
  auto it = _connections.find(turn);
  return it == _connections.end() ? 0 : it->second;
}

Reply FakeTurns::stream(const RecordedRequest& req) {
  const std::string turn = pathSegment(req, 2);
  Connection c;
  {
    std::lock_guard lock(_mu);
    const int n = _connections[turn]++;
    auto it = _scripts.find(turn);
    if (it == _scripts.end() || it->second.empty()) return jsonReply(404, {{"detail", "not_found"}});
    c = it->second[std::min<std::size_t>(std::size_t(n), it->second.size() - 1)];
  }
  if (c.status != 200) return jsonReply(c.status, {{"detail", "stream_failed"}});
  Reply r;
  r.sse = true;
  r.events = std::move(c.events);
  r.cutAfterEvents = c.cutAfterEvents;
  r.stallAtEnd = c.stall;
  r.feed = std::move(c.feed);
  return r;
}

SseEvent FakeTurns::event(const std::string& name, const nlohmann::ordered_json& data,
                          std::chrono::milliseconds delayBefore) {
  SseEvent ev;
  ev.event = name;
  ev.data = data.dump();
  ev.delayBefore = delayBefore;
  return ev;
}

SseEvent FakeTurns::raw(std::string bytes) {
  SseEvent ev;
  ev.raw = std::move(bytes);
  return ev;
}

std::string FakeTurns::frame(const SseEvent& ev) {
  if (ev.raw) return *ev.raw;
  std::string out;
  if (!ev.event.empty()) out += "event: " + ev.event + "\n";
  std::size_t start = 0;
  for (;;) {
    const auto end = ev.data.find('\n', start);
    out += "data: " + ev.data.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out + "\n";
}

std::vector<SseEvent> FakeTurns::split(const std::vector<SseEvent>& events, std::size_t every, bool crlf) {
  std::string bytes;
  for (const SseEvent& ev : events) bytes += frame(ev);
  if (crlf) {
    std::string converted;
    for (char ch : bytes) {
      if (ch == '\n') converted += '\r';
      converted += ch;
    }
    bytes = std::move(converted);
  }
  std::vector<SseEvent> out;
  every = std::max<std::size_t>(every, 1);
  for (std::size_t at = 0; at < bytes.size(); at += every) {
    SseEvent piece = raw(bytes.substr(at, every));
    piece.delayBefore = std::chrono::milliseconds(1);  // one write each
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace vtest
