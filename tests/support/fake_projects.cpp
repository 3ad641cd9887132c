#include "fake_projects.h"

#include "fake_reply.h"

namespace vtest {

FakeProjects::FakeProjects(FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  serve(auth, kCreate, [this](const RecordedRequest& req) {
    FakeJson body = FakeJson::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body["title"].is_string() ||
        body["title"].get<std::string>().empty())
      return jsonReply(422, {{"detail", "bad_body"}});
    FakeJson row = FakeJson::object();
    {
      std::lock_guard lock(_mu);
      ++_made;
      row["id"] = body["id"].is_string() && !body["id"].get<std::string>().empty()
                      ? body["id"].get<std::string>()
                      : "proj-" + std::to_string(_made);
      for (const char* key : {"title", "instructions", "icon", "color", "parent_id", "notify_mode"})
        if (body.contains(key) && body[key].is_string()) row[key] = body[key];
      if (!row.contains("notify_mode")) row["notify_mode"] = "silent";
      if (_notifyMode) row["notify_mode"] = *_notifyMode;
    }
    if (!_chats.addProject(row)) return jsonReply(409, {{"detail", "exists"}});
    return jsonReply(200, row);
  });
}

FakeProjects::~FakeProjects() { releaseAll(); }

void FakeProjects::storeNotifyMode(std::optional<std::string> mode) {
  std::lock_guard lock(_mu);
  _notifyMode = std::move(mode);
}

}  // namespace vtest
