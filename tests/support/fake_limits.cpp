#include "fake_limits.h"

#include "fake_reply.h"

namespace vtest {

FakeLimits::FakeLimits(FakeAuth& auth) {
  for (const std::string route : {std::string(kLimits), std::string(kBilling), std::string(kUsage),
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

void FakeLimits::putAttachment(const std::string& id, std::string bytes) {
  std::lock_guard lock(_mu);
  _attachments[id] = std::move(bytes);
}

Reply FakeLimits::reply(const std::string& route, const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  if (route == kAttachment) {
    auto it = _attachments.find(pathSegment(req, 2));
    if (it == _attachments.end()) return jsonReply(404, {{"detail", "attachment_not_found"}});
    Reply r;
    r.contentType = "application/octet-stream";
    r.body = it->second;
    return r;
  }
  auto it = _bodies.find(route);
  if (it == _bodies.end()) return jsonReply(404, {{"detail", "not_found"}});
  Reply r;
  r.body = it->second;
  return r;
}

}  // namespace vtest
