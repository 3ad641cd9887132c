#include "fake_actions.h"

#include <QDateTime>

namespace vtest {

namespace {

using J = nlohmann::ordered_json;

std::string text(const J& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply detail(int status, const std::string& word) {
  Reply r;
  r.status = status;
  r.body = J{{"detail", word}}.dump();
  return r;
}

bool isInput(const J& a) {
  auto it = a.find("tool");
  return it == a.end() || (it->is_string() && *it == "ask_user_input");
}

bool waits(const J& a) { return text(a, "status") == "waiting" || !a.contains("status"); }

QDateTime at(std::chrono::system_clock::time_point t) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), Qt::UTC);
}

// An input whose deadline has passed: the server has let it go.
bool expired(const J& a, std::chrono::system_clock::time_point now) {
  auto req = a.find("input_request");
  if (!isInput(a) || req == a.end() || !req->is_object()) return false;
  const QDateTime deadline = QDateTime::fromString(QString::fromStdString(text(*req, "expires_at")), Qt::ISODate);
  return deadline.isValid() && deadline <= at(now);
}

// Who may decide: the approver, else the actor, else the input's addressee.
std::string decider(const J& a) {
  if (auto s = text(a, "approver_id"); !s.empty()) return s;
  if (auto s = text(a, "actor_id"); !s.empty()) return s;
  auto req = a.find("input_request");
  return req != a.end() && req->is_object() ? text(*req, "actor_id") : std::string();
}

}  // namespace

FakeActions::FakeActions(FakeServer&, FakeAuth& auth) {
  auth.protectedRoute("GET", "/v1/actions/waiting-inputs", [this](const RecordedRequest&, const std::string&) {
    std::unique_lock lock(_mu);
    const int index = _hits++;
    _cv.notify_all();
    _cv.wait(lock, [&] { return !_held || _passes > index; });
    if (_status != 200) return detail(_status, _detail);
    Reply r;
    if (!_raw.empty()) {
      r.body = _raw;
      return r;
    }
    J items = _items;
    if (items.is_null()) {
      items = J::array();
      expireLocked();
      for (const auto& id : _order) {
        const J& a = _actions.at(id);
        if (isInput(a) && waits(a)) items.push_back(a);
      }
    }
    r.body = J{{"items", items}}.dump();
    return r;
  });
  auth.protectedRoute("POST", "/v1/actions/*/decision", [this](const RecordedRequest& req, const std::string& user) {
    const std::string id = pathSegment(req, 2);
    std::function<void(const std::string&, bool)> hook;
    bool allowed = false;
    Reply r = [&] {
      std::lock_guard lock(_mu);
      if (auto f = _failures.find(id); f != _failures.end()) return detail(f->second.first, f->second.second);
      expireLocked();
      auto it = _actions.find(id);
      if (it == _actions.end() || !waits(it->second) ||
          (it->second.contains("decision") && !it->second["decision"].is_null()))
        return detail(409, "not_waiting");
      if (auto who = decider(it->second); !who.empty() && who != user) return detail(403, "forbidden");
      const J body = J::parse(req.body, nullptr, false);
      const bool allow = body.is_object() && body.value("allow", false);
      it->second["status"] = isInput(it->second) ? (allow ? "done" : "declined") : (allow ? "running" : "declined");
      if (!isInput(it->second)) it->second["decision"] = allow ? "allowed" : "declined";
      J answer{{"ok", true}, {"auto_approved_ids", J::array()}};
      if (auto e = _extras.find(id); e != _extras.end()) {
        for (const auto& [k, v] : e->second.items()) answer[k] = v;
        _extras.erase(e);
      }
      for (const auto& other : answer["auto_approved_ids"])
        if (other.is_string())
          if (auto o = _actions.find(other.get<std::string>()); o != _actions.end() && o->first != id)
            o->second["decision"] = "allowed";
      hook = _onDecision;
      allowed = allow;
      Reply out;
      out.body = answer.dump();
      return out;
    }();
    if (hook) hook(id, allowed);
    return r;
  });
}

FakeActions::~FakeActions() { release(); }

void FakeActions::onDecision(std::function<void(const std::string& id, bool allow)> hook) {
  std::lock_guard lock(_mu);
  _onDecision = std::move(hook);
}

void FakeActions::expireLocked() {
  const auto now = clock();
  for (auto& [id, a] : _actions)
    if (waits(a) && expired(a, now)) a["status"] = "expired";
}

void FakeActions::add(J action) {
  std::lock_guard lock(_mu);
  const std::string id = text(action, "id");
  if (auto req = action.find("input_request"); isInput(action) && req != action.end() && req->is_object() &&
                                               text(*req, "expires_at").empty()) {
    const auto timeout = req->find("timeout_s");
    if (timeout != req->end() && timeout->is_number() && timeout->get<double>() >= 1 &&
        timeout->get<double>() < 86400.0 * 365)
      (*req)["expires_at"] =
          at(clock()).addMSecs(qint64(timeout->get<double>() * 1000)).toString(Qt::ISODateWithMs).toStdString();
  }
  if (!_actions.count(id)) _order.push_back(id);
  _actions[id] = std::move(action);
}

void FakeActions::setItems(J items) {
  std::lock_guard lock(_mu);
  _items = std::move(items);
}

void FakeActions::setRawList(std::string body) {
  std::lock_guard lock(_mu);
  _raw = std::move(body);
}

void FakeActions::setListStatus(int status, std::string word) {
  std::lock_guard lock(_mu);
  _status = status;
  _detail = std::move(word);
}

void FakeActions::answerWith(const std::string& id, J extra) {
  std::lock_guard lock(_mu);
  _extras[id] = std::move(extra);
}

void FakeActions::failDecision(const std::string& id, int status, std::string word) {
  std::lock_guard lock(_mu);
  _failures[id] = {status, std::move(word)};
}

void FakeActions::hold() {
  std::lock_guard lock(_mu);
  _held = true;
}

void FakeActions::step() {
  {
    std::lock_guard lock(_mu);
    ++_passes;
  }
  _cv.notify_all();
}

void FakeActions::release() {
  {
    std::lock_guard lock(_mu);
    _held = false;
  }
  _cv.notify_all();
}

int FakeActions::listHits() const {
  std::lock_guard lock(_mu);
  return _hits;
}

FakeActions::J FakeActions::action(const std::string& id) const {
  std::lock_guard lock(_mu);
  auto it = _actions.find(id);
  return it == _actions.end() ? J() : it->second;
}

}  // namespace vtest
