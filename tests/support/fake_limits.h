#pragma once

// What the model picker and the composer's chips read: GET /v1/limits,
// /v1/billing, /v1/usage (?days=30) and the router facts GET /v1/<router>
// ("featherless", "orcarouter", "openrouter", "daduda"), answered with the
// body set per path (a missing one is 404); and attachment bytes,
// GET /v1/attachments/<id>, served in ranges (206 with Content-Range, 416
// past the end). Every route takes the knobs of RouteGates, named
// "GET " + path. Needs a signed-in user. Thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeLimits : public RouteGates {
 public:
  static constexpr const char* kLimits = "GET /v1/limits";
  static constexpr const char* kBilling = "GET /v1/billing";
  static constexpr const char* kUsage = "GET /v1/usage";
  static constexpr const char* kAttachment = "GET /v1/attachments/*";
  static std::string routerRoute(const std::string& router) { return "GET /v1/" + router; }

  explicit FakeLimits(FakeAuth& auth);
  ~FakeLimits();

  // The body a route answers with, as it stands (JSON or not).
  void answer(const std::string& route, std::string body);
  // The body made afresh for every request (wins over answer); none clears it.
  void answerWith(const std::string& route, std::function<std::string()> make);
  void putAttachment(const std::string& id, std::string bytes);
  // Attachments not put here are looked up with this (the uploads' files).
  void findAttachments(std::function<std::optional<std::string>(const std::string& id)> find);
  // The bytes an attachment is served with (put here or found), or none.
  std::optional<std::string> attachmentBytes(const std::string& id) const;
  // One attachment answers this status and {"detail": detail}; 0 clears it.
  void failAttachment(const std::string& id, int status = 500, const std::string& detail = "failed");

 private:
  Reply reply(const std::string& route, const RecordedRequest& req);

  mutable std::mutex _mu;
  std::map<std::string, std::string> _bodies;
  std::map<std::string, std::function<std::string()>> _makers;
  struct Stored {
    std::shared_ptr<const std::string> bytes;
    std::string etag;
  };
  std::map<std::string, Stored> _attachments;
  int _puts = 0;
  std::map<std::string, std::pair<int, std::string>> _failing;
  std::function<std::optional<std::string>(const std::string& id)> _find;
};

}  // namespace vtest
