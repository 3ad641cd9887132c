#include <algorithm>

#include "internal/cdp/cdp.h"

namespace cdp {

namespace {

std::string Text(const util::Json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page targets of a "Target.getTargets" answer, in its order.
std::vector<std::string> Pages(const util::Json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  const auto infos = answer.find("targetInfos");
  if (infos == answer.end() || !infos->is_array()) return out;
  for (const auto& t : *infos) {
    if (Text(t, "type") == "page" && !Text(t, "targetId").empty()) out.push_back(Text(t, "targetId"));
  }
  return out;
}

// Every request, paused before it goes out.
util::Json GuardPatterns() {
  return {{"patterns", util::Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}};
}

}  // namespace

util::Result<std::shared_ptr<Driver>> Attach(const Context& ctx, std::shared_ptr<Client> c) {
  auto d = std::make_shared<Driver>();
  d->C = c;
  std::weak_ptr<Driver> weak = d;
  c->SetEventHandler([weak](const std::string& session, const std::string& method, const util::Json& params) {
    if (auto d = weak.lock()) d->onEvent(session, method, params);
  });
  // The guard on the browser's own session pauses every request of every
  // target: of a tab another start hands over or a popup too, from the first
  // one on (a new tab's first load goes out before any session of its own).
  if (auto r = c->Call(ctx, "", "Fetch.enable", GuardPatterns()); !r) return r.error();
  // Nothing is saved until a folder of the agent's own is given.
  if (auto r = d->setDownloads(ctx, ""); !r) return r.error();
  util::Json targets;
  if (auto r = c->Call(ctx, "", "Target.getTargets", std::nullopt, &targets); !r) return r.error();
  std::string first;
  {
    std::lock_guard lock(d->mu);
    for (const auto& id : Pages(targets)) {
      if (first.empty()) first = id;
      d->known.insert(id);
    }
  }
  if (first.empty()) {
    util::Json made;
    if (auto r = c->Call(ctx, "", "Target.createTarget", util::Json{{"url", "about:blank"}}, &made); !r) {
      return r.error();
    }
    first = Text(made, "targetId");
    if (first.empty()) return util::Error("Target.createTarget: no target id");
    std::lock_guard lock(d->mu);
    d->known.insert(first);
  }
  if (auto r = d->attach(ctx, first); !r) return r.error();
  return d;
}

util::Result<void> Driver::attach(const Context& ctx, const std::string& target) {
  util::Json got;
  if (auto r = C->Call(ctx, "", "Target.attachToTarget", util::Json{{"targetId", target}, {"flatten", true}}, &got);
      !r) {
    return r;
  }
  const std::string session = Text(got, "sessionId");
  if (session.empty()) return util::Error("Target.attachToTarget: no session id");
  {
    std::lock_guard lock(mu);
    Target = target;
    Session = session;
  }
  if (auto r = guard(ctx, session); !r) return r;
  (void)C->Call(ctx, "", "Target.activateTarget", util::Json{{"targetId", target}});
  return util::Ok();
}

void Driver::follow(const Context& ctx) {
  util::Json targets;
  if (!C->Call(ctx, "", "Target.getTargets", std::nullopt, &targets)) return;
  std::string last;
  {
    std::lock_guard lock(mu);
    for (const auto& id : Pages(targets)) {
      if (known.insert(id).second) last = id;
    }
  }
  if (!last.empty()) (void)attach(ctx, last);
}

util::Result<void> Driver::eval(const Context& ctx, const std::string& expression, util::Json* result) {
  std::string session;
  {
    std::lock_guard lock(mu);
    session = Session;
  }
  util::Json got;
  if (auto r = C->Call(ctx, session, "Runtime.evaluate",
                       util::Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                       &got);
      !r) {
    return r;
  }
  if (got.is_object() && got.contains("exceptionDetails") && !got["exceptionDetails"].is_null()) {
    const util::Json& ex = got["exceptionDetails"];
    std::string text = ex.is_object() && ex.contains("exception") ? Text(ex["exception"], "description") : "";
    if (text.empty()) text = Text(ex, "text");
    return util::Error("page script: " + firstLine(text));
  }
  if (result && got.is_object() && got.contains("result") && got["result"].is_object()) {
    const util::Json& r = got["result"];
    if (const auto v = r.find("value"); v != r.end() && !v->is_null()) *result = *v;
  }
  return util::Ok();
}

void Driver::ready(const Context& ctx, Clock::duration longest) {
  const Context c = ctx.WithTimeout(longest);
  while (!c.Done()) {
    util::Json state;
    if (eval(c, "document.readyState", &state) && !(state.is_string() && state.get<std::string>() == "loading")) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

util::Result<void> Driver::guard(const Context& ctx, const std::string& session) {
  if (auto r = C->Call(ctx, session, "Fetch.enable", GuardPatterns()); !r) return r;
  (void)C->Call(ctx, session, "Target.setAutoAttach",
                util::Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  return util::Ok();
}

void Driver::handlePaused(const Context& ctx, const std::string& session, const util::Json& params) {
  const std::string id = Text(params, "requestId");
  if (id.empty()) return;
  const std::string url = params.contains("request") ? Text(params["request"], "url") : std::string();
  Resolver resolve = Resolve ? Resolve : Resolver(SystemResolver);
  const std::string reason = BlockedRequest(ctx.Stop, url, resolve);
  if (!reason.empty()) {
    (void)C->Call(ctx, session, "Fetch.failRequest", util::Json{{"requestId", id}, {"errorReason", "BlockedByClient"}});
  } else {
    (void)C->Call(ctx, session, "Fetch.continueRequest", util::Json{{"requestId", id}});
  }
}

util::Result<void> Driver::setDownloads(const Context& ctx, const std::string& folder) {
  util::Json p{{"behavior", folder.empty() ? "deny" : "allow"}, {"eventsEnabled", true}};
  if (!folder.empty()) p["downloadPath"] = folder;
  if (auto r = C->Call(ctx, "", "Browser.setDownloadBehavior", p); !r) return r;
  std::lock_guard lock(mu);
  downloads_ = folder;
  return util::Ok();
}

std::vector<Driver::Download> Driver::takeDownloads() {
  std::lock_guard lock(mu);
  std::vector<Download> out;
  std::vector<Download> left;
  for (Download& d : fresh_) {
    if (!d.begun) {
      left.push_back(d);
    } else if (d.State == "started") {
      if (!d.told) out.push_back(d);
      d.told = true;
      left.push_back(d);
    } else {
      out.push_back(d);
      // A late event of a download already told of is not a new download.
      if (ended_.size() >= 100) ended_.erase(ended_.begin());
      ended_.push_back(d.Guid);
    }
  }
  fresh_ = std::move(left);
  return out;
}

// Each event runs on a thread of its own, so a download's end can come
// before its beginning; either makes its entry and the other completes it.
void Driver::onDownload(const std::string& method, const util::Json& params) {
  const std::string guid = Text(params, "guid");
  if (guid.empty()) return;
  const bool begins = method == "Browser.downloadWillBegin";
  const std::string state = begins ? std::string("started") : Text(params, "state");
  if (!begins && state != "completed" && state != "canceled") return;
  std::lock_guard lock(mu);
  if (std::find(ended_.begin(), ended_.end(), guid) != ended_.end()) return;
  auto it = std::find_if(fresh_.begin(), fresh_.end(), [&](const Download& d) { return d.Guid == guid; });
  if (it == fresh_.end()) {
    if (fresh_.size() >= 100) return;
    it = fresh_.insert(fresh_.end(), Download{guid, "", "", state});
  } else if (begins ? it->begun : it->State == "refused" || it->State == state) {
    return;
  }
  if (begins) {
    it->begun = true;
    it->File = FirstRunes(Text(params, "suggestedFilename"), 200);
    it->URL = FirstRunes(Text(params, "url"), 300);
    // A download the browser saved stays saved, whatever the folder is now.
    if (downloads_.empty() && it->State != "completed") it->State = "refused";
  } else {
    it->State = state;
    if (state == "completed") it->Path = Text(params, "filePath");
  }
}

void Driver::onEvent(const std::string& session, const std::string& method, const util::Json& params) {
  const Context ctx = Context{}.WithTimeout(std::chrono::seconds(10));
  if (method == "Browser.downloadWillBegin" || method == "Browser.downloadProgress") {
    onDownload(method, params);
  } else if (method == "Fetch.requestPaused") {
    handlePaused(ctx, session, params);
  } else if (method == "Target.attachedToTarget") {
    const std::string child = Text(params, "sessionId");
    if (child.empty()) return;
    (void)guard(ctx, child);
    const auto w = params.is_object() ? params.find("waitingForDebugger") : params.end();
    if (params.is_object() && w != params.end() && w->is_boolean() && w->get<bool>()) {
      (void)C->Call(ctx, child, "Runtime.runIfWaitingForDebugger");
    }
  }
}

}  // namespace cdp
