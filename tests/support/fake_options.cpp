#include "fake_options.h"

#include "fake_reply.h"

namespace vtest {

namespace {

Reply notFound() { return jsonReply(404, {{"detail", "not_found"}}); }

// A map of tool name to bool.
bool switches(const FakeJson& value) {
  if (!value.is_object()) return false;
  for (const auto& v : value)
    if (!v.is_boolean() && !v.is_null()) return false;
  return true;
}

}  // namespace

FakeOptions::FakeOptions(FakeServer&, FakeAuth& auth, FakeChats& chats) : _chats(chats) {
  struct Route {
    const char* name;
    Reply (FakeOptions::*handle)(const RecordedRequest&);
  };
  for (Route r : {Route{kTools, &FakeOptions::tools}, Route{kAdminAutoOff, &FakeOptions::adminAutoOff}}) {
    serve(auth, r.name, [this, handle = r.handle](const RecordedRequest& req) { return (this->*handle)(req); });
  }
}

FakeOptions::~FakeOptions() { releaseAll(); }

FakeJson FakeOptions::toolsOf(const std::string& chat) const {
  std::lock_guard lock(_mu);
  auto it = _tools.find(chat);
  return it == _tools.end() ? FakeJson::object() : it->second;
}

void FakeOptions::refuseTools(int status, const std::string& detail) {
  if (status == 0)
    clearFailure(kTools);
  else
    failRoute(kTools, status, detail);
}

Reply FakeOptions::tools(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return jsonReply(422, {{"detail", "bad_body"}});
  for (const char* kind : {"mcp", "skills"})
    if (body.contains(kind) && !switches(body[kind])) return jsonReply(422, {{"detail", "bad_body"}});
  const std::string id = pathSegment(req, 2);
  if (_chats.thread(id).is_null()) return notFound();
  std::function<FakeJson(const std::string&)> answerOf;
  FakeJson now;
  {
    std::lock_guard lock(_mu);
    FakeJson& kept = _tools[id];
    if (!kept.is_object()) kept = FakeJson::object();
    // null takes the tool back to its default.
    for (const char* kind : {"mcp", "skills"})
      if (body.contains(kind))
        for (auto it = body[kind].begin(); it != body[kind].end(); ++it) {
          if (it.value().is_null()) {
            if (kept.contains(kind)) kept[kind].erase(it.key());
          } else {
            kept[kind][it.key()] = it.value();
          }
        }
    now = kept;
    answerOf = _answerOf;
  }
  return jsonReply(200, answerOf ? answerOf(id) : now);
}

void FakeOptions::answerWith(std::function<FakeJson(const std::string& chat)> answerOf) {
  std::lock_guard lock(_mu);
  _answerOf = std::move(answerOf);
}

Reply FakeOptions::adminAutoOff(const RecordedRequest& req) {
  const std::string id = pathSegment(req, 2);
  bool found = _chats.updateThread(id, [](FakeJson& row) { row["admin_auto_until"] = nullptr; });
  return found ? jsonReply(200, {{"ok", true}}) : notFound();
}

}  // namespace vtest
