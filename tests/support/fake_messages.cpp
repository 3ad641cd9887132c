#include "fake_messages.h"

#include "fake_reply.h"

namespace vtest {

namespace {

bool hasId(const FakeJson& m, const std::string& id) {
  if (!m.is_object()) return false;
  auto it = m.find("id");
  return it != m.end() && it->is_string() && *it == id;
}

}  // namespace

FakeMessages::FakeMessages(FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  serve(auth, kHide, [this](const RecordedRequest& req) { return hide(req); });
}

FakeMessages::~FakeMessages() { releaseAll(); }

std::vector<std::string> FakeMessages::hidden(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _hidden.find(chat);
  return it == _hidden.end() ? std::vector<std::string>{} : it->second;
}

Reply FakeMessages::hide(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  const std::string id = pathSegment(req, 4);
  const FakeJson row = _chats.thread(chat);
  if (row.is_null()) return jsonReply(404, {{"detail", "not_found"}});
  // Shared with her by someone else: only its owner hides messages.
  if (auto shared = row.find("shared"); shared != row.end() && *shared == true) return jsonReply(403, {{"detail", "forbidden"}});
  enum { Missing, Hidden, Again } outcome = Missing;
  _chats.changeChat(chat, [&](FakeChat& c) {
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      if (!hasId(c.messages[i], id)) continue;
      c.hidden.push_back(c.messages[i]);
      c.messages.erase(c.messages.begin() + std::ptrdiff_t(i));
      outcome = Hidden;
      return;
    }
    for (const auto& m : c.hidden)
      if (hasId(m, id)) outcome = Again;
  });
  if (outcome == Missing) return jsonReply(404, {{"detail", "not_found"}});
  if (outcome == Hidden) {
    std::lock_guard lock(_mu);
    _hidden[chat].push_back(id);
  }
  return jsonReply(200, {{"ok", true}});
}

}  // namespace vtest
