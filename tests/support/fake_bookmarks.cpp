#include "fake_bookmarks.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "fake_reply.h"

namespace vtest {

namespace {

const FakeJson* findMessage(const FakeJson& messages, const std::string& id) {
  for (const auto& m : messages)
    if (m.is_object() && m.value("id", FakeJson()) == id) return &m;
  return nullptr;
}

std::string nowIso() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

FakeBookmarks::FakeBookmarks(FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  serve(auth, kList, [this](const RecordedRequest& req) { return list(req); });
  serve(auth, kMark, [this](const RecordedRequest& req) { return mark(req, true); });
  serve(auth, kUnmark, [this](const RecordedRequest& req) { return mark(req, false); });
  serve(auth, kBranch, [this](const RecordedRequest& req) { return branch(req); });
  serve(auth, kReport, [this](const RecordedRequest& req) { return report(req); });
}

FakeBookmarks::~FakeBookmarks() { releaseAll(); }

void FakeBookmarks::put(const std::string& chat, const std::string& messageId, const std::string& createdAt) {
  std::lock_guard lock(_mu);
  auto& marks = _marks[chat];
  for (const auto& m : marks)
    if (m.messageId == messageId) return;
  marks.push_back({messageId, createdAt});
}

std::vector<std::string> FakeBookmarks::marked(const std::string& chat) const {
  std::lock_guard lock(_mu);
  std::vector<std::string> out;
  if (auto it = _marks.find(chat); it != _marks.end())
    for (const auto& m : it->second) out.push_back(m.messageId);
  return out;
}

std::vector<FakeJson> FakeBookmarks::reports() const {
  std::lock_guard lock(_mu);
  return _reports;
}

std::string FakeBookmarks::chatOf(const std::string& messageId) const {
  for (const auto& row : _chats.threads()) {
    const std::string id = row.value("id", std::string());
    if (id.empty()) continue;
    bool found = false;
    _chats.changeChat(id, [&](FakeChat& c) { found = findMessage(c.messages, messageId) != nullptr; });
    if (found) return id;
  }
  return {};
}

Reply FakeBookmarks::list(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  if (_chats.thread(chat).is_null()) return jsonReply(404, {{"detail", "not_found"}});
  std::vector<Mark> marks;
  {
    std::lock_guard lock(_mu);
    if (auto it = _marks.find(chat); it != _marks.end()) marks = it->second;
  }
  FakeJson out = FakeJson::array();
  _chats.changeChat(chat, [&](FakeChat& c) {
    for (const auto& m : marks) {
      const FakeJson* message = findMessage(c.messages, m.messageId);
      if (!message) continue;  // hidden or gone
      out.push_back({{"message_id", m.messageId},
                     {"role", message->value("role", "assistant")},
                     {"text", message->value("text", "")},
                     {"created_at", m.createdAt}});
    }
  });
  return jsonReply(200, {{"bookmarks", out}});
}

Reply FakeBookmarks::mark(const RecordedRequest& req, bool on) {
  const std::string id = pathSegment(req, 2);
  const std::string chat = chatOf(id);
  if (chat.empty()) return jsonReply(404, {{"detail", "not_found"}});
  if (on) {
    put(chat, id, nowIso());
  } else {
    std::lock_guard lock(_mu);
    auto& marks = _marks[chat];
    marks.erase(std::remove_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.messageId == id; }),
                marks.end());
  }
  return jsonReply(200, {{"ok", true}});
}

Reply FakeBookmarks::branch(const RecordedRequest& req) {
  const std::string chat = pathSegment(req, 2);
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  const std::string messageId = body.is_object() ? body.value("message_id", std::string()) : std::string();
  const FakeJson parent = _chats.thread(chat);
  if (parent.is_null() || messageId.empty()) return jsonReply(404, {{"detail", "not_found"}});
  FakeChat copy;
  bool found = false;
  _chats.changeChat(chat, [&](FakeChat& c) {
    for (const auto& m : c.messages) {
      copy.messages.push_back(m);
      if (m.is_object() && m.value("id", FakeJson()) == messageId) {
        found = true;
        break;
      }
    }
  });
  if (!found) return jsonReply(404, {{"detail", "not_found"}});
  std::string id;
  {
    std::lock_guard lock(_mu);
    id = chat + "-branch-" + std::to_string(++_branches);
  }
  const std::string now = nowIso();
  for (auto& m : copy.messages) {
    m["thread_id"] = id;
    m["id"] = id + "-" + m.value("id", std::string());
  }
  copy.updatedAt = now;
  const std::string title = parent.value("title", std::string());
  // The branch is a chat of its own: its title says so, the parent keeps its.
  FakeJson row = {{"id", id},
                  {"title", title.empty() ? std::string("Ветка") : "Ветка: " + title},
                  {"updated_at", now},
                  {"parent_thread_id", chat},
                  {"parent_title", title}};
  if (auto p = parent.find("project_id"); p != parent.end()) row["project_id"] = *p;
  _chats.putChat(id, copy);
  FakeJson rows = _chats.threads();
  rows.insert(rows.begin(), row);
  _chats.setThreads(rows);
  return jsonReply(200, {{"thread", row}});
}

Reply FakeBookmarks::report(const RecordedRequest& req) {
  const FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.value("client_report_id", FakeJson()).is_string())
    return jsonReply(400, {{"detail", "bad_request"}});
  std::lock_guard lock(_mu);
  for (const auto& r : _reports)
    if (r.value("client_report_id", FakeJson()) == body["client_report_id"]) return jsonReply(200, {{"ok", true}});
  _reports.push_back(body);
  return jsonReply(200, {{"ok", true}});
}

void seedDemoBookmarks(FakeBookmarks& bookmarks) {
  bookmarks.put("c-kazan", "c-kazan-m2", nowIso());
  bookmarks.put("c-kazan", "c-kazan-m3", nowIso());
}

}  // namespace vtest
