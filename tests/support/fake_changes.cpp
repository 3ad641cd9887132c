#include "fake_changes.h"
#include "fake_reply.h"
#include "fake_seed.h"

namespace vtest {

namespace {

Reply notFound() { return jsonReply(404, {{"detail", "not_found"}}); }

// The body as a map; none for anything else.
std::optional<FakeJson> bodyMap(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

constexpr double kLongestAutopilotHours = 24.0 * 366;

// Whether the options of a chat patch are of the kinds the server takes.
bool validOptions(const FakeJson& body) {
  if (auto it = body.find("agent"); it != body.end() && !it->is_boolean()) return false;
  if (auto it = body.find("autopilot_hours"); it != body.end())
    if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > kLongestAutopilotHours) return false;
  if (auto it = body.find("executor"); it != body.end() && !(it->is_string() && !it->get<std::string>().empty()))
    return false;
  return true;
}

// The options as the row keeps them.
void landOptions(FakeJson& row, const FakeJson& body, std::chrono::system_clock::time_point now) {
  const auto off = [&row] {
    row["autopilot_on"] = false;
    row["autopilot_until"] = nullptr;
  };
  if (auto it = body.find("agent"); it != body.end() && !it->get<bool>() && !body.contains("autopilot_hours")) off();
  if (auto it = body.find("autopilot_hours"); it != body.end()) {
    const double hours = it->get<double>();
    if (hours > 0) {
      const auto seconds = std::chrono::seconds(static_cast<long long>(hours * 3600 + 0.5));
      row["autopilot_on"] = true;
      row["autopilot_until"] = isoUtc(now + seconds);
    } else {
      off();
    }
  }
  if (auto it = body.find("executor"); it != body.end()) {
    const std::string id = it->get<std::string>();
    row["executor_id"] = id == "server" ? FakeJson() : FakeJson(id);
  }
}

}  // namespace

FakeChanges::FakeChanges(FakeServer&, FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  auto mark = [this](const char* route, bool unread) {
    return [this, route, unread](const RecordedRequest& req, const std::string&) {
      if (auto f = failure(route)) return finish(route, *f);
      const std::string id = pathSegment(req, 2);
      bool found = _chats.updateThread(id, [unread](FakeJson& row) {
        row["unread"] = unread;
        row["marked_unread"] = unread;
      });
      return finish(route, found ? jsonReply(200, _chats.thread(id)) : notFound());
    };
  };
  auth.protectedRoute("POST", "/v1/threads/*/read", mark(kRead, false));
  auth.protectedRoute("POST", "/v1/threads/*/unread", mark(kUnread, true));

  auth.protectedRoute("PATCH", "/v1/threads/*", [this](const RecordedRequest& req, const std::string&) {
    if (auto f = failure(kPatchThread)) return finish(kPatchThread, *f);
    auto body = bodyMap(req);
    if (!body || !validOptions(*body)) return finish(kPatchThread, jsonReply(422, {{"detail", "bad_body"}}));
    const std::string id = pathSegment(req, 2);
    const auto now = clock();
    bool found = _chats.updateThread(id, [&body, now](FakeJson& row) {
      for (auto it = body->begin(); it != body->end(); ++it) row[it.key()] = it.value();
      landOptions(row, *body, now);
    });
    return finish(kPatchThread, found ? jsonReply(200, _chats.thread(id)) : notFound());
  });

  auth.protectedRoute("DELETE", "/v1/threads/*", [this](const RecordedRequest& req, const std::string&) {
    if (auto f = failure(kDeleteThread)) return finish(kDeleteThread, *f);
    bool found = _chats.removeThread(pathSegment(req, 2));
    return finish(kDeleteThread, found ? jsonReply(200, {{"ok", true}}) : notFound());
  });

  auth.protectedRoute("PUT", "/v1/projects/*/notify",
                      [this](const RecordedRequest& req, const std::string&) {
                        if (auto f = failure(kProjectNotify)) return finish(kProjectNotify, *f);
                        auto body = bodyMap(req);
                        if (!body || !(*body)["notify_mode"].is_string())
                          return finish(kProjectNotify, jsonReply(422, {{"detail", "bad_body"}}));
                        bool found = _chats.updateProject(pathSegment(req, 2), [&body](FakeJson& p) {
                          p["notify_mode"] = (*body)["notify_mode"];
                        });
                        return finish(kProjectNotify,
                                      found ? jsonReply(200, {{"ok", true}}) : notFound());
                      });

  auth.protectedRoute("PATCH", "/v1/projects/*", [this](const RecordedRequest& req, const std::string&) {
    if (auto f = failure(kPatchProject)) return finish(kPatchProject, *f);
    auto body = bodyMap(req);
    if (!body) return finish(kPatchProject, jsonReply(422, {{"detail", "bad_body"}}));
    const std::string id = pathSegment(req, 2);
    bool found = _chats.updateProject(id, [&body](FakeJson& p) {
      for (auto it = body->begin(); it != body->end(); ++it) p[it.key()] = it.value();
    });
    if (!found) return finish(kPatchProject, notFound());
    FakeJson row;
    for (const auto& p : _chats.projects())
      if (p.value("id", "") == id) row = p;
    return finish(kPatchProject, jsonReply(200, row));
  });
}

FakeChanges::~FakeChanges() { releaseAll(); }

}  // namespace vtest
