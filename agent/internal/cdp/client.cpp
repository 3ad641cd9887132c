#include <limits>

#include "internal/agent/wsconn.h"
#include "internal/cdp/cdp.h"

namespace cdp {

namespace {

class WsChannel : public Channel {
 public:
  explicit WsChannel(std::shared_ptr<agent::WsConn> ws) : ws_(std::move(ws)) {}
  util::Result<std::string> Read() override { return ws_->Read({}); }
  util::Result<void> Write(const std::string& m) override { return ws_->Write(m, nullptr, false); }
  void Close() override { ws_->Close(1000, ""); }
  void Drop() override { ws_->Drop(); }

 private:
  std::shared_ptr<agent::WsConn> ws_;
};

}  // namespace

struct Client::Waiter {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<util::Json> answer;  // the whole frame
  bool closed = false;
};

Client::Client(std::shared_ptr<Channel> ch) : ws_(std::move(ch)) {}

std::shared_ptr<Client> Client::Over(std::shared_ptr<Channel> ch) {
  std::shared_ptr<Client> c(new Client(std::move(ch)));
  c->reader_ = std::thread([raw = c.get()] { raw->Reader(); });
  return c;
}

Client::~Client() {
  ws_->Drop();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
}

util::Result<std::shared_ptr<Client>> Client::Dial(const Context& ctx, const std::string& url) {
  agent::DialOptions o;
  o.url = url;
  o.readLimit = kMaxMessage;
  if (ctx.Deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.Deadline - Clock::now());
    if (left.count() <= 0) return ctx.Err();
    o.timeout = std::min(o.timeout, left);
  }
  int status = 0;
  auto ws = agent::WsConn::Dial(o, &status);
  if (!ws) return ws.error();
  return Over(std::make_shared<WsChannel>(*ws));
}

void Client::Reader() {
  std::string why;
  for (;;) {
    auto m = ws_->Read();
    if (!m) {
      why = m.error().message();
      break;
    }
    Deliver(std::move(*m));
  }
  std::map<int64_t, std::shared_ptr<Waiter>> left;
  {
    std::lock_guard lock(cmu_);
    err_ = why;
    left.swap(wait_);
  }
  for (auto& [id, w] : left) {
    std::lock_guard lock(w->mu);
    w->closed = true;
    w->cv.notify_all();
  }
  std::lock_guard lock(cmu_);
  done_ = true;
  doneCv_.notify_all();
}

void Client::Deliver(std::string message) {
  auto parsed = util::ParseJSON(message);
  if (!parsed || !parsed->is_object()) return;
  util::Json& f = *parsed;
  int64_t id = 0;
  if (const auto it = f.find("id"); it != f.end() && !it->is_null()) {
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      id = it->get<int64_t>();
    } else if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return;  // nobody asked for it
      id = static_cast<int64_t>(u);
    } else {
      return;
    }
  }
  if (id != 0) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lock(cmu_);
      const auto it = wait_.find(id);
      if (it == wait_.end()) return;
      w = it->second;
      wait_.erase(it);
    }
    std::lock_guard lock(w->mu);
    w->answer = std::move(f);
    w->cv.notify_all();
    return;
  }
  const auto method = f.find("method");
  if (method == f.end() || !method->is_string() || method->get<std::string>().empty()) return;
  std::shared_ptr<EventHandler> h;
  {
    std::lock_guard lock(evhMu_);
    h = evh_;
  }
  if (!h) return;
  std::string session;
  if (const auto s = f.find("sessionId"); s != f.end() && s->is_string()) session = s->get<std::string>();
  util::Json params = f.contains("params") ? f["params"] : util::Json();
  std::thread([h, session = std::move(session), name = method->get<std::string>(), params = std::move(params)] {
    (*h)(session, name, params);
  }).detach();
}

void Client::SetEventHandler(EventHandler h) {
  std::lock_guard lock(evhMu_);
  evh_ = h ? std::make_shared<EventHandler>(std::move(h)) : nullptr;
}

util::Result<void> Client::Call(const Context& ctx, const std::string& session, const std::string& method,
                                const std::optional<util::Json>& params, util::Json* result) {
  auto w = std::make_shared<Waiter>();
  int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++next_;
  }
  {
    std::lock_guard lock(cmu_);
    if (err_) return util::Error(std::string(kConnClosed));
    wait_[id] = w;
  }
  util::Json msg = util::Json::object();
  msg["id"] = id;
  msg["method"] = method;
  if (params) msg["params"] = *params;
  if (!session.empty()) msg["sessionId"] = session;
  {
    std::lock_guard lock(mu_);
    if (auto r = ws_->Write(util::CompactJSON(msg)); !r) {
      std::lock_guard l(cmu_);
      wait_.erase(id);
      return r.error();
    }
  }
  std::unique_lock lock(w->mu);
  auto ready = [&] { return w->answer.has_value() || w->closed; };
  if (ctx.Deadline) {
    w->cv.wait_until(lock, ctx.Stop, *ctx.Deadline, ready);
  } else {
    w->cv.wait(lock, ctx.Stop, ready);
  }
  if (!ready()) {
    lock.unlock();
    std::lock_guard l(cmu_);
    wait_.erase(id);
    return ctx.Err();
  }
  if (!w->answer) return util::Error(std::string(kConnClosed));
  const util::Json& a = *w->answer;
  if (const auto e = a.find("error"); e != a.end() && e->is_object()) {
    std::string text;
    if (const auto m = e->find("message"); m != e->end() && m->is_string()) text = m->get<std::string>();
    return util::Error(method + ": " + text);
  }
  if (result) {
    const auto r = a.find("result");
    if (r != a.end() && !r->is_null()) *result = *r;
  }
  return util::Ok();
}

void Client::Close() {
  ws_->Close();
  std::unique_lock lock(cmu_);
  doneCv_.wait_for(lock, std::chrono::seconds(2), [&] { return done_; });
  if (!done_) {
    lock.unlock();
    ws_->Drop();
  }
}

bool Client::Closed() const {
  std::lock_guard lock(cmu_);
  return done_;
}

}  // namespace cdp
