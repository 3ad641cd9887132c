#include "fake_tasks.h"

#include <cctype>
#include <cstring>

#include "fake_reply.h"

namespace vtest {

namespace {

std::string decoded(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 1])) && std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

// An id as a path segment: unreserved characters and the sub-delimiters stay,
// everything else is escaped, and a dot segment has its dots escaped.
std::string encoded(const std::string& id) {
  if (id == "." || id == "..") return id == "." ? "%2E" : "%2E%2E";
  static constexpr char kKept[] = "-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || (u != 0 && std::strchr(kKept, c))) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::string segment(const RecordedRequest& req, std::size_t index) {
  const auto parts = splitPath(req.path);
  return index < parts.size() ? parts[index] : std::string();
}

Reply notEncoded() { return jsonReply(400, {{"detail", "id_not_encoded"}}); }

Reply raw(int status, const std::string& body) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

}  // namespace

bool FakeTasks::encodedSegment(const std::string& rawSegment) {
  return !rawSegment.empty() && encoded(decoded(rawSegment)) == rawSegment;
}

FakeTasks::FakeTasks(FakeAuth& auth) {
  serve(auth, kReady, [this](const RecordedRequest& req) { return ready(req); });
  serve(auth, kMake, [this](const RecordedRequest& req) { return make(req); });
  serve(auth, kList, [this](const RecordedRequest& req) { return list(req); });
}

void FakeTasks::setSummary(const std::string& chat, const std::string& message, FakeJson envelope) {
  setRawSummary(chat, message, envelope.dump());
}

void FakeTasks::setRawSummary(const std::string& chat, const std::string& message, std::string body) {
  std::lock_guard lock(_mu);
  _summaries[{chat, message}] = std::move(body);
}

void FakeTasks::setTasks(const std::string& chat, FakeJson body) { setRawTasks(chat, body.dump()); }

void FakeTasks::setRawTasks(const std::string& chat, std::string body) {
  std::lock_guard lock(_mu);
  _tasks[chat] = std::move(body);
}

std::vector<std::pair<std::string, std::string>> FakeTasks::summaryIds() const {
  std::lock_guard lock(_mu);
  return _summaryIds;
}

std::vector<std::pair<std::string, std::string>> FakeTasks::listIds() const {
  std::lock_guard lock(_mu);
  return _listIds;
}

std::vector<std::string> FakeTasks::makeBodies() const {
  std::lock_guard lock(_mu);
  return _makeBodies;
}

Reply FakeTasks::ready(const RecordedRequest& req) {
  const std::string c = segment(req, 2), m = segment(req, 4);
  if (!encodedSegment(c) || !encodedSegment(m)) return notEncoded();
  std::lock_guard lock(_mu);
  const std::pair<std::string, std::string> key{decoded(c), decoded(m)};
  _summaryIds.push_back(key);
  const auto it = _summaries.find(key);
  if (it == _summaries.end()) return jsonReply(404, {{"detail", "not_found"}});
  return raw(200, it->second);
}

Reply FakeTasks::make(const RecordedRequest& req) {
  const std::string c = segment(req, 2), m = segment(req, 4);
  if (!encodedSegment(c) || !encodedSegment(m)) return notEncoded();
  std::lock_guard lock(_mu);
  const std::pair<std::string, std::string> key{decoded(c), decoded(m)};
  _summaryIds.push_back(key);
  _makeBodies.push_back(req.body);
  const FakeJson ask = FakeJson::parse(req.body, nullptr, false);
  const bool partial = ask.is_object() && ask.value("partial", false) == true;
  auto& kept = _summaries[key];
  if (kept.empty())
    kept = FakeJson{{"summary",
                     {{"title", "Итог задачи"},
                      {"task", "Задача сообщения " + key.second},
                      {"done", {"Прочитал переписку", "Собрал итог"}},
                      {"brief", "Итог написан сервером."},
                      {"partial", partial},
                      {"model", "fake-fast"}}},
                    {"created_at", "2026-01-05T10:00:00Z"}}
               .dump();
  return raw(200, kept);
}

Reply FakeTasks::list(const RecordedRequest& req) {
  const std::string c = segment(req, 2);
  if (!encodedSegment(c)) return notEncoded();
  std::lock_guard lock(_mu);
  const std::string chat = decoded(c);
  _listIds.emplace_back(chat, queryParam(req, "focus_message_id"));
  const auto it = _tasks.find(chat);
  if (it == _tasks.end()) return jsonReply(404, {{"detail", "not_found"}});
  // The task a focus message belongs to, unless the body names one.
  const std::string focus = queryParam(req, "focus_message_id");
  FakeJson body = FakeJson::parse(it->second, nullptr, false);
  if (focus.empty() || !body.is_object() || body.contains("focused_root_id") || !body.value("tasks", FakeJson()).is_array())
    return raw(200, it->second);
  FakeJson root;
  for (const FakeJson& t : body["tasks"])
    if (t.is_object() && (t.value("root_message_id", FakeJson()) == focus || t.value("last_message_id", FakeJson()) == focus)) {
      root = t["root_message_id"];
      break;
    }
  if (!root.is_null()) body["focused_root_id"] = root;
  return jsonReply(200, body);
}

}  // namespace vtest
