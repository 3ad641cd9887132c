#include "fake_files.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "fake_chats.h"
#include "fake_limits.h"
#include "fake_reply.h"

namespace vtest {

namespace {

Reply detailReply(int status, const std::string& detail) {
  return jsonReply(status, {{"detail", detail}});
}

// The path's segments joined again without empty and "." ones; none for "..".
std::optional<std::string> cleanPath(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") out += (out.empty() ? "" : "/") + segment;
    start = end + 1;
  }
  return out;
}

struct Target {
  FakeFileArea::Place place;
  std::string path;  // "" for the root folder
};

// The place and path a request names, or the 400 answer.
std::optional<Target> targetOf(const RecordedRequest& req, bool needsPath, Reply& refused, bool sharedWork) {
  refused = detailReply(400, "invalid_path");
  const auto params = queryParams(req.query);
  const auto value = [&](const std::string& name) -> std::optional<std::string> {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
  };
  Target t;
  t.place.project = value("project").value_or("");
  t.place.chat = value("thread_id").value_or("");
  t.place.root = value("root").value_or("work");
  if (sharedWork && t.place.root == "work") t.place.chat.clear();
  static const std::set<std::string> roots{"work", "project", "legacy", "parent"};
  if (t.place.project.empty() || !roots.count(t.place.root)) return std::nullopt;
  if (!needsPath) return t;
  const auto path = value("path");
  if (!path) return std::nullopt;
  auto clean = cleanPath(*path);
  if (!clean) return std::nullopt;
  t.path = *clean;
  return t;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Reply fileBytes(const std::string& data, const std::string& view, bool withView) {
  Reply r;
  r.contentType = "application/octet-stream";
  r.body = data;
  if (!withView) return r;
  const std::string form = view.empty() ? "raw" : view;
  if (form != "-") r.headers.emplace_back("x-kavri-view", form);
  return r;
}

std::string defaultView(const std::string& path, std::string view) {
  if (!view.empty()) return view;
  return endsWith(path, ".pdf") ? "pdf" : "raw";
}

}  // namespace

FakeFileArea::FakeFileArea(FakeAuth& auth) {
  serve(auth, "GET /v1/files", [this](const RecordedRequest& r) { return list(r); });
  serve(auth, "GET /v1/files/view", [this](const RecordedRequest& r) { return bytes(r, true); });
  serve(auth, "GET /v1/files/download",
        [this](const RecordedRequest& r) { return bytes(r, false); });
  serve(auth, "POST /v1/files/upload", [this](const RecordedRequest& r) { return upload(r); });
  serve(auth, "DELETE /v1/files", [this](const RecordedRequest& r) { return remove(r); });
  serve(auth, "POST /v1/files/reset-box", [this](const RecordedRequest& r) { return reset(r); });
  serve(auth, "GET /v1/attachments/*/view", [this](const RecordedRequest& r) {
    std::unique_lock lock(_mu);
    const std::string id = pathSegment(r, 2);
    if (auto it = _attachments.find(id); it != _attachments.end()) return fileBytes(it->second.data, it->second.view, true);
    auto find = _find;
    lock.unlock();
    const std::optional<std::string> found = find ? find(id) : std::nullopt;
    if (!found) return detailReply(404, "attachment_not_found");
    return fileBytes(*found, found->rfind("%PDF", 0) == 0 ? "pdf" : "raw", true);
  });
}

void FakeFileArea::put(const Place& place, const std::string& path, std::string data,
                       std::string view) {
  const std::string clean = cleanPath(path).value_or(path);
  std::lock_guard lock(_mu);
  _files[place][clean] = {std::move(data), defaultView(clean, std::move(view))};
}

std::optional<std::string> FakeFileArea::file(const Place& place, const std::string& path) const {
  std::lock_guard lock(_mu);
  auto area = _files.find(place);
  if (area == _files.end()) return std::nullopt;
  auto it = area->second.find(cleanPath(path).value_or(path));
  if (it == area->second.end()) return std::nullopt;
  return it->second.data;
}

void FakeFileArea::putAttachment(const std::string& id, std::string data, std::string view) {
  std::lock_guard lock(_mu);
  _attachments[id] = {std::move(data), std::move(view)};
}

void FakeFileArea::findAttachments(std::function<std::optional<std::string>(const std::string& id)> find) {
  std::lock_guard lock(_mu);
  _find = std::move(find);
}

int FakeFileArea::resets(const Place& place) const {
  std::lock_guard lock(_mu);
  auto it = _resets.find(place);
  return it == _resets.end() ? 0 : it->second;
}

void FakeFileArea::failList(int status) {
  std::lock_guard lock(_mu);
  _listStatus = status;
}

void FakeFileArea::answerList(std::optional<std::string> body) {
  std::lock_guard lock(_mu);
  _listBody = std::move(body);
}

int FakeFileArea::listings() const {
  std::lock_guard lock(_mu);
  return _listings;
}

Reply FakeFileArea::list(const RecordedRequest& req) {
  Reply refused;
  const auto t = targetOf(req, true, refused, sharedWork);
  std::lock_guard lock(_mu);
  ++_listings;
  if (!t) return refused;
  if (_listStatus) return detailReply(_listStatus, "failed");
  if (_listBody) {
    Reply r;
    r.body = *_listBody;
    return r;
  }
  const std::string prefix = t->path.empty() ? "" : t->path + "/";
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  std::set<std::string> dirs;
  bool found = t->path.empty();
  auto area = _files.find(t->place);
  if (area != _files.end()) {
    for (const auto& [path, f] : area->second) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      found = true;
      const std::string rest = path.substr(prefix.size());
      const auto slash = rest.find('/');
      if (slash == std::string::npos)
        entries.push_back({{"name", rest}, {"dir", false}, {"size", f.data.size()}});
      else if (dirs.insert(rest.substr(0, slash)).second)
        entries.push_back({{"name", rest.substr(0, slash)}, {"dir", true}});
    }
  }
  if (!found) return detailReply(404, "not_found");
  return jsonReply(200, {{"entries", entries}});
}

Reply FakeFileArea::bytes(const RecordedRequest& req, bool view) {
  Reply refused;
  const auto t = targetOf(req, true, refused, sharedWork);
  if (!t) return refused;
  std::lock_guard lock(_mu);
  auto area = _files.find(t->place);
  if (area == _files.end()) return detailReply(404, "not_found");
  auto it = area->second.find(t->path);
  if (it == area->second.end()) return detailReply(404, "not_found");
  return fileBytes(it->second.data, it->second.view, view);
}

Reply FakeFileArea::upload(const RecordedRequest& req) {
  Reply refused;
  const auto t = targetOf(req, true, refused, sharedWork);
  if (!t || t->path.empty()) return refused;
  std::lock_guard lock(_mu);
  _files[t->place][t->path] = {req.body, defaultView(t->path, "")};
  return jsonReply(200, {{"path", t->path}, {"size", req.body.size()}});
}

Reply FakeFileArea::remove(const RecordedRequest& req) {
  Reply refused;
  const auto t = targetOf(req, true, refused, sharedWork);
  if (!t || t->path.empty()) return refused;
  std::lock_guard lock(_mu);
  auto area = _files.find(t->place);
  std::size_t gone = 0;
  if (area != _files.end())
    gone = std::erase_if(area->second, [&](const auto& entry) {
      return entry.first == t->path ||
             entry.first.compare(0, t->path.size() + 1, t->path + "/") == 0;
    });
  if (!gone) return detailReply(404, "not_found");
  return jsonReply(200, {{"deleted", gone}});
}

Reply FakeFileArea::reset(const RecordedRequest& req) {
  Reply refused;
  const auto t = targetOf(req, false, refused, sharedWork);
  if (!t) return refused;
  std::lock_guard lock(_mu);
  ++_resets[t->place];
  return jsonReply(200, {{"ok", true}});
}

void viewAttachmentsOf(FakeFileArea& files, const FakeLimits& limits) {
  files.findAttachments([&limits](const std::string& id) { return limits.attachmentBytes(id); });
}

}  // namespace vtest
