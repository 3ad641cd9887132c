#include "fake_menus.h"

#include "fake_reply.h"

namespace vtest {

namespace {

Reply notFound() { return jsonReply(404, {{"detail", "not_found"}}); }

}  // namespace

FakeMenus::FakeMenus(FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  serve(auth, kLeaveChat, [this](const RecordedRequest& req) {
    const bool found = _chats.removeThread(pathSegment(req, 2));
    return found ? jsonReply(200, {{"ok", true}}) : notFound();
  });

  serve(auth, kLeaveProject, [this](const RecordedRequest& req) {
    const std::string id = pathSegment(req, 2);
    FakeJson kept = FakeJson::array();
    bool found = false;
    for (const auto& p : _chats.projects()) {
      if (p.is_object() && p.value("id", "") == id)
        found = true;
      else
        kept.push_back(p);
    }
    if (!found) return notFound();
    _chats.setProjects(std::move(kept));
    for (const auto& row : _chats.threads())
      if (row.is_object() && row.contains("project_id") && row["project_id"] == id) _chats.removeThread(row.value("id", ""));
    return jsonReply(200, {{"ok", true}});
  });
}

FakeMenus::~FakeMenus() { releaseAll(); }

}  // namespace vtest
