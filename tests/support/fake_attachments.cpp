#include "fake_attachments.h"

#include <QDateTime>
#include <algorithm>
#include <cctype>

#include "fake_reply.h"

namespace vtest {

namespace {

std::string kindOf(const std::string& name) { return attachmentKind(name); }

}  // namespace

FakeAttachments::FakeAttachments(FakeServer& server, FakeAuth& auth) : _uploads(server, &auth) {
  struct Route {
    const char* name;
    Reply (FakeAttachments::*handle)(const RecordedRequest&);
  };
  for (Route r : {Route{kPost, &FakeAttachments::post}, Route{kDelete, &FakeAttachments::remove}}) {
    serve(auth, r.name, [this, handle = r.handle](const RecordedRequest& req) { return (this->*handle)(req); });
  }
  _uploads.setGate([this](const std::string& route) -> std::optional<Reply> {
    enter(route);
    return failure(route);
  });
}

FakeAttachments::~FakeAttachments() {
  releaseAll();
  _uploads.setGate(nullptr);
}

std::vector<FakeAttachments::Stored> FakeAttachments::posted() const {
  std::lock_guard lock(_mu);
  return _posted;
}

std::vector<std::string> FakeAttachments::deleted() const {
  std::lock_guard lock(_mu);
  return _deleted;
}

std::optional<std::string> FakeAttachments::bytesOf(const std::string& id) const {
  {
    std::lock_guard lock(_mu);
    if (std::find(_deleted.begin(), _deleted.end(), id) != _deleted.end()) return std::nullopt;
    for (const auto& s : _posted)
      if (s.id == id) return s.bytes;
  }
  // Resumable uploads answer "file-N" for the session "up N".
  if (id.rfind("file-", 0) != 0) return std::nullopt;
  const std::string session = "up " + id.substr(5);
  if (!_uploads.finishedName(session)) return std::nullopt;
  return _uploads.assembled(session);
}

std::optional<FakeJson> FakeAttachments::recordOf(const std::string& id) const {
  std::optional<std::string> name;
  std::size_t size = 0;
  {
    std::lock_guard lock(_mu);
    if (std::find(_deleted.begin(), _deleted.end(), id) != _deleted.end()) return std::nullopt;
    for (const auto& s : _posted)
      if (s.id == id) {
        name = s.name;
        size = s.bytes.size();
      }
  }
  if (!name && id.rfind("file-", 0) == 0) {
    const std::string session = "up " + id.substr(5);
    name = _uploads.finishedName(session);
    if (name) size = _uploads.assembled(session).size();
  }
  if (!name) return std::nullopt;
  return FakeJson{{"id", id}, {"name", *name}, {"size", size}, {"kind", kindOf(*name)}};
}

Reply FakeAttachments::post(const RecordedRequest& req) {
  const std::string name = queryValue(req.query, "name");
  if (name.empty()) return jsonReply(422, {{"detail", "name"}});
  nlohmann::ordered_json record;
  {
    std::lock_guard lock(_mu);
    const std::string id = "att-" + std::to_string(_next++);
    _posted.push_back({id, name, req.body});
    record = {{"id", id}, {"name", name}, {"size", req.body.size()}, {"kind", kindOf(name)}};
  }
  if (stampCreated)
    record["created_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  Reply reply = jsonReply(200, record);
  {
    std::lock_guard lock(_mu);
    reply.delayBefore = _crawl;
  }
  return reply;
}

void FakeAttachments::crawl(std::chrono::milliseconds pause) {
  {
    std::lock_guard lock(_mu);
    _crawl = pause;
  }
  _uploads.crawl(pause);
}

Reply FakeAttachments::remove(const RecordedRequest& req) {
  std::lock_guard lock(_mu);
  _deleted.push_back(pathSegment(req, 2));
  return jsonReply(200, nlohmann::ordered_json::object());
}

}  // namespace vtest
