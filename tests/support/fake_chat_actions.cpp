#include "fake_chat_actions.h"

#include "fake_reply.h"

namespace vtest {

namespace {

Reply notFound() { return jsonReply(404, {{"detail", "not_found"}}); }

}  // namespace

FakeChatActions::FakeChatActions(FakeServer&, FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  serve(auth, kAutoTitle, [this](const RecordedRequest& req) {
    if (auto b = body(kAutoTitle)) return jsonReply(200, *b);
    const std::string id = pathSegment(req, 2);
    std::string title;
    {
      std::lock_guard lock(_mu);
      title = _title;
    }
    bool found = _chats.updateThread(id, [&title](FakeJson& row) { row["title"] = title; });
    return found ? jsonReply(200, _chats.thread(id)) : notFound();
  });

  serve(auth, kTelegram, [this](const RecordedRequest&) {
    if (auto b = body(kTelegram)) return jsonReply(200, *b);
    std::lock_guard lock(_mu);
    return jsonReply(200, {{"linked", _linked}});
  });

  serve(auth, kTopic, [this](const RecordedRequest& req) {
    if (auto b = body(kTopic)) return jsonReply(200, *b);
    const std::string id = pathSegment(req, 3);
    if (queryParam(req, "create") != "1") return notFound();
    return jsonReply(200, {{"url", "https://t.me/c/velmora/" + id}});
  });

  serve(auth, kGoogle, [this](const RecordedRequest&) {
    if (auto b = body(kGoogle)) return jsonReply(200, *b);
    return jsonReply(200, {{"url", "https://accounts.google.test/signin"}});
  });

  serve(auth, kIntegration, [this](const RecordedRequest& req) {
    if (auto b = body(kIntegration)) return jsonReply(200, *b);
    const std::string kind = pathSegment(req, 2);
    if (kind != "gmail" && kind != "calendar") return notFound();
    return jsonReply(200, {{"url", "https://accounts.google.test/signin?scope=" + kind}});
  });

  // Every share of a chat: ?kind=thread&target_id=<id>.
  serve(auth, kRevokeAll, [this](const RecordedRequest& req) {
    if (auto b = body(kRevokeAll)) return jsonReply(200, *b);
    if (queryParam(req, "kind") != "thread") return jsonReply(422, {{"detail", "bad_kind"}});
    const std::string id = queryParam(req, "target_id");
    bool found = _chats.updateThread(id, [](FakeJson& row) { row["share_count"] = 0; });
    return found ? jsonReply(200, {{"ok", true}}) : notFound();
  });

  // One share: the chat it opened leaves this user's list.
  serve(auth, kLeave, [this](const RecordedRequest& req) {
    if (auto b = body(kLeave)) return jsonReply(200, *b);
    const std::string share = pathSegment(req, 3);
    std::string chat;
    for (const auto& row : _chats.threads())
      if (row.is_object() && row.contains("share_id") && row["share_id"] == share) chat = row.value("id", "");
    if (chat.empty()) return notFound();
    _chats.removeThread(chat);
    return jsonReply(200, {{"ok", true}});
  });
}

FakeChatActions::~FakeChatActions() { releaseAll(); }

void FakeChatActions::setAutoTitle(const std::string& title) {
  std::lock_guard lock(_mu);
  _title = title;
}

void FakeChatActions::setLinked(bool linked) {
  std::lock_guard lock(_mu);
  _linked = linked;
}

void FakeChatActions::setBody(const std::string& route, FakeJson body) {
  std::lock_guard lock(_mu);
  if (body.is_null())
    _bodies.erase(route);
  else
    _bodies[route] = std::move(body);
}

std::optional<FakeJson> FakeChatActions::body(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _bodies.find(route);
  if (it == _bodies.end()) return std::nullopt;
  return it->second;
}

}  // namespace vtest
