#include "fake_federation.h"

#include "fake_reply.h"

namespace vtest {

using FedJson = nlohmann::ordered_json;

FakeFederation::FakeFederation(FakeServer& server, FakeAuth& auth) : _server(server) {
  auto add = [&](const std::string& name, std::function<Reply(const RecordedRequest&)> handle) {
    const auto space = name.find(' ');
    auth.protectedRoute(name.substr(0, space), name.substr(space + 1),
                        [this, name, handle](const RecordedRequest& req, const std::string&) {
                          enter(name);
                          if (auto f = failure(name)) return finish(name, *f);
                          return finish(name, handle(req));
                        });
  };
  add(kStatus, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _status);
  });
  add(kIncoming, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"items", _incoming}});
  });
  add(kSponsor, [this](const RecordedRequest& req) {
    std::lock_guard lock(_mu);
    auto it = _sponsors.find(pathSegment(req, 3));
    if (it == _sponsors.end()) return jsonReply(404, {{"detail", "not_found"}});
    return jsonReply(200, it->second);
  });
  add(kSponsorUsage, [this](const RecordedRequest&) {
    std::lock_guard lock(_mu);
    return jsonReply(200, _sponsorUsage);
  });
}

FakeFederation::~FakeFederation() {
  releaseAll();
  int gate;
  {
    std::lock_guard lock(_mu);
    gate = _gate;
  }
  if (gate) _server.removeGate(gate);
}

void FakeFederation::setStatus(FedJson status) {
  std::lock_guard lock(_mu);
  _status = std::move(status);
}

void FakeFederation::setIncoming(FedJson items) {
  std::lock_guard lock(_mu);
  _incoming = std::move(items);
}

void FakeFederation::setSponsor(const std::string& chat, FedJson answer) {
  std::lock_guard lock(_mu);
  _sponsors[chat] = std::move(answer);
}

void FakeFederation::setSponsorUsage(FedJson answer) {
  std::lock_guard lock(_mu);
  _sponsorUsage = std::move(answer);
}

void FakeFederation::refuseHostTurns(const std::string& chat, int status, const std::string& detail,
                                     std::optional<FedJson> remaining, int times) {
  std::lock_guard lock(_mu);
  if (times == 0) return;
  _refusals[chat] = {status, detail, std::move(remaining), times};
  // Under the lock: the destructor reads the number only after this.
  if (!_gate) _gate = _server.addGate([this](const RecordedRequest& req) { return refused(req); });
}

std::optional<Reply> FakeFederation::refused(const RecordedRequest& req) {
  const auto parts = splitPath(req.path);
  if (req.method != "POST" || parts.size() != 4 || parts[0] != "v1" || parts[1] != "threads" ||
      parts[3] != "messages")
    return std::nullopt;
  const FedJson body = FedJson::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("model") || !body["model"].is_string() ||
      body["model"].get<std::string>().rfind("host:", 0) != 0)
    return std::nullopt;
  std::lock_guard lock(_mu);
  auto it = _refusals.find(pathSegment(req, 2));
  if (it == _refusals.end()) return std::nullopt;
  FedJson answer = {{"detail", it->second.detail}};
  if (it->second.remaining) answer["remaining"] = *it->second.remaining;
  Reply reply = jsonReply(it->second.status, answer);
  if (it->second.times > 0 && --it->second.times == 0) _refusals.erase(it);
  return reply;
}

}  // namespace vtest
