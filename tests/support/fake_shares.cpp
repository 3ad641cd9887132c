#include "fake_shares.h"

#include "fake_reply.h"
#include "fake_turns.h"

namespace vtest {

FakeShares::FakeShares(FakeServer& server, FakeAuth* auth) {
  if (auth)
    auth->protectedRoute("GET", "/v1/threads/*/live",
                         [this](const RecordedRequest& req, const std::string&) { return live(req); });
  else
    server.route("GET", "/v1/threads/*/live", [this](const RecordedRequest& req) { return live(req); });
  server.gate([this](const RecordedRequest& req) -> std::optional<Reply> {
    const auto parts = splitPath(req.path);
    if (parts.size() < 3 || parts[0] != "v1" || parts[1] != "threads") return std::nullopt;
    std::lock_guard lock(_mu);
    if (!_closedShares.count(pathSegment(req, 2))) return std::nullopt;
    return jsonReply(403, {{"detail", "share_inactive"}});
  });
}

FakeShares::~FakeShares() { close(); }

void FakeShares::close() {
  {
    std::lock_guard lock(_mu);
    _closed = true;
  }
  _cv.notify_all();
}

void FakeShares::answer(const std::string& chat, std::vector<int> statuses) {
  std::lock_guard lock(_mu);
  auto& q = _statuses[chat];
  q.insert(q.end(), statuses.begin(), statuses.end());
}

void FakeShares::push(const std::string& chat, Item item) {
  {
    std::lock_guard lock(_mu);
    _queues[chat].push_back(std::move(item));
  }
  _cv.notify_all();
}

void FakeShares::send(const std::string& chat, const std::string& name, const Json& data) {
  push(chat, Item{Item::bytes, FakeTurns::frame(FakeTurns::event(name, data))});
}

void FakeShares::sendRaw(const std::string& chat, std::string bytes) {
  push(chat, Item{Item::bytes, std::move(bytes)});
}

void FakeShares::end(const std::string& chat) { push(chat, Item{Item::end, {}}); }
void FakeShares::drop(const std::string& chat) { push(chat, Item{Item::drop, {}}); }

int FakeShares::connections(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _connections.find(chat);
  return it == _connections.end() ? 0 : it->second;
}

int FakeShares::open(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _open.find(chat);
  return it == _open.end() ? 0 : it->second;
}

void FakeShares::closeShare(const std::string& chat) {
  std::lock_guard lock(_mu);
  _closedShares.insert(chat);
}

Reply FakeShares::live(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  int status = 200;
  {
    std::lock_guard lock(_mu);
    ++_connections[chat];
    auto& q = _statuses[chat];
    if (!q.empty()) {
      status = q.front();
      q.pop_front();
    }
  }
  _cv.notify_all();
  if (status != 200) return jsonReply(status, {{"detail", "stream_failed"}});
  Reply r;
  r.sse = true;
  r.events.push_back(FakeTurns::event("ready", nullptr));
  {
    std::lock_guard lock(_mu);
    ++_open[chat];
  }
  _cv.notify_all();
  // The stream's end, however it comes, closes it in the counts.
  std::shared_ptr<void> leave(nullptr, [this, chat](void*) {
    {
      std::lock_guard lock(_mu);
      --_open[chat];
    }
    _cv.notify_all();
  });
  r.feed = [this, chat, leave](const std::function<bool()>& alive) { return next(chat, alive); };
  return r;
}

std::optional<std::string> FakeShares::next(const std::string& chat, const std::function<bool()>& alive) {
  std::unique_lock lock(_mu);
  const auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    if (_closed) return std::nullopt;
    auto& q = _queues[chat];
    if (!q.empty()) {
      Item item = std::move(q.front());
      q.pop_front();
      lock.unlock();
      _cv.notify_all();
      if (item.kind == Item::end) return std::nullopt;
      if (item.kind == Item::drop) return std::string();
      return item.text;
    }
    lock.unlock();
    if (!alive()) return std::string();
    lock.lock();
    _cv.wait_for(lock, std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() - idleSince >= keepAlive) return std::string(": keep-alive\n\n");
  }
}

}  // namespace vtest
