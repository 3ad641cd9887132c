#include "fake_limits.h"

#include "fake_reply.h"

namespace vtest {

FakeLimits::FakeLimits(FakeAuth& auth) {
  for (const std::string& route : {std::string(kLimits), std::string(kBilling), std::string(kUsage),
                                  std::string(kAttachment), routerRoute("featherless"), routerRoute("orcarouter"),
                                  routerRoute("openrouter"), routerRoute("daduda")}) {
    auth.protectedRoute("GET", route.substr(4), [this, route](const RecordedRequest& req, const std::string&) {
      enter(route);
      if (auto f = failure(route)) return finish(route, *f);
      return finish(route, reply(route, req));
    });
  }
}

FakeLimits::~FakeLimits() { releaseAll(); }

void FakeLimits::answer(const std::string& route, std::string body) {
  std::lock_guard lock(_mu);
  _bodies[route] = std::move(body);
}

void FakeLimits::answerWith(const std::string& route, std::function<std::string()> make) {
  std::lock_guard lock(_mu);
  if (make)
    _makers[route] = std::move(make);
  else
    _makers.erase(route);
}

void FakeLimits::putAttachment(const std::string& id, std::string bytes) {
  std::lock_guard lock(_mu);
  // A new version each time, so a range of the old one is refused (If-Range).
  _attachments[id] = {std::make_shared<const std::string>(std::move(bytes)), "\"v" + std::to_string(++_puts) + "\""};
}

void FakeLimits::findAttachments(std::function<std::optional<std::string>(const std::string& id)> find) {
  std::lock_guard lock(_mu);
  _find = std::move(find);
}

void FakeLimits::failAttachment(const std::string& id, int status, const std::string& detail) {
  std::lock_guard lock(_mu);
  if (status == 0)
    _failing.erase(id);
  else
    _failing[id] = {status, detail};
}

std::optional<std::string> FakeLimits::attachmentBytes(const std::string& id) const {
  std::unique_lock lock(_mu);
  if (auto it = _attachments.find(id); it != _attachments.end()) return *it->second.bytes;
  auto find = _find;
  lock.unlock();
  return find ? find(id) : std::nullopt;
}

Reply FakeLimits::reply(const std::string& route, const RecordedRequest& req) {
  std::unique_lock lock(_mu);
  if (route == kAttachment) {
    const std::string id = pathSegment(req, 2);
    if (auto f = _failing.find(id); f != _failing.end())
      return jsonReply(f->second.first, {{"detail", f->second.second}});
    Reply r;
    r.contentType = "application/octet-stream";
    r.ranged = true;
    if (auto it = _attachments.find(id); it != _attachments.end()) {
      r.sharedBody = it->second.bytes;
      r.etag = it->second.etag;
    } else if (auto find = _find) {
      lock.unlock();
      if (auto found = find(id)) {
        r.etag = "\"u" + std::to_string(found->size()) + "\"";
        r.sharedBody = std::make_shared<const std::string>(std::move(*found));
      }
    }
    if (!r.sharedBody) return jsonReply(404, {{"detail", "attachment_not_found"}});
    return r;
  }
  if (auto maker = _makers.find(route); maker != _makers.end()) {
    auto make = maker->second;
    lock.unlock();
    Reply r;
    r.body = make();
    return r;
  }
  auto it = _bodies.find(route);
  if (it == _bodies.end()) return jsonReply(404, {{"detail", "not_found"}});
  Reply r;
  r.body = it->second;
  return r;
}

}  // namespace vtest
