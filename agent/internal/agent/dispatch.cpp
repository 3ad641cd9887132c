// Routing of every message of an open session, admission into the two
// pools, and the body of one request's task.

#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/protocol.h"
#include "internal/agent/readers.h"
#include "internal/bridge/errors.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"

namespace agent {

namespace {

// A valid job scope: empty or a lower-case UUID.
bool ValidScope(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Json Failure(const std::string& id, const std::string& error) {
  return Json{{"id", id}, {"ok", false}, {"error", error}};
}

}  // namespace

void Agent::onFrame(const std::shared_ptr<Link>& link, std::string_view message) {
  auto parsed = ParseFrame(message);
  if (!parsed) {
    logx::Warn("not JSON, ignored");
    return;
  }
  route(link, std::move(*parsed));
}

bool Agent::takeFrame(const std::shared_ptr<Link>& link, std::string_view message) {
  auto parsed = ParseFrame(message);
  if (!parsed || !parsed->is_object()) return false;
  if (const Json* type = Field(*parsed, "type"); type && type->is_string()) return false;
  const std::string op = OpOf(*parsed);
  if (op == "cancel" || op.starts_with("terminal_")) return false;
  route(link, std::move(*parsed));
  return true;
}

void Agent::route(const std::shared_ptr<Link>& link, Json msg) {
  if (!msg.is_object()) return;

  if (const Json* type = Field(msg, "type"); type && type->is_string()) {
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "ping") {
      link->post(Json{{"type", "pong"}});
      return;
    }
    if (t == "revoke_wipe") {
      handleRevokeWipe(msg);
      return;
    }
    if (t == "grants") {
      onGrants(msg);
      return;
    }
    if (t == "wizard") {
      onWizardMsg(msg);
      return;
    }
  }

  const Json* idv = Field(msg, "id");
  const std::string id = idv && idv->is_string() ? idv->get<std::string>() : "";
  if (id.empty() || !Field(msg, "op")) return;

  // The job scope of a shared machine.
  const Json* scope = Field(msg, "job_scope");
  if (scope && (!scope->is_string() || !ValidScope(scope->get_ref<const std::string&>()))) {
    link->post(Failure(id, bridge::ErrorText(paths::Refused("bad job scope"))));
    return;
  }
  const std::string op = OpOf(msg);
  const bool scoped = scope && !scope->get_ref<const std::string&>().empty();
  if (scoped && !SharedMachineOps().contains(op)) {
    link->post(Failure(
        id, bridge::ErrorText(paths::Refused("operation unavailable on a shared machine"))));
    return;
  }
  if (op.size() > 8 && op.starts_with("terminal_")) {
    onTerminal(link, id, op, msg);
    return;
  }
  if (op == "cancel") {
    cancel(link, id);
    return;
  }
  bool duplicate = false;
  {
    std::lock_guard lock(link->mu);
    duplicate = link->tasks.contains(id);
  }
  if (duplicate) {
    logx::Warn("%s refused: duplicate request id", Cut(id, 12));
    link->post(Failure(id, "duplicate request id"));
    return;
  }
  const std::string pool = PoolOf(msg);
  bool admitted = false;
  {
    std::lock_guard lock(mu);
    if (inflight[pool] < 4 * slots.at(pool)) {
      ++inflight[pool];
      admitted = true;
    }
  }
  if (!admitted) {
    logx::Warn("%s refused: busy: too many requests", Cut(id, 12));
    link->post(Failure(id, "busy: too many requests"));
    return;
  }
  std::stop_source src;
  {
    std::lock_guard lock(link->mu);
    link->tasks[id] = src;
    if (NativeOps().contains(op)) link->native.insert(id);
  }
  // Counted until the request settles, which may be after its task ended.
  tasks.Add();
  // A request that cannot block needs no task while a slot is free now:
  // nobody waits, so it jumps no line.
  if (runsInline(op, msg) && pools.at(pool)->TryAcquire()) {
    serve(std::move(src), link, id, msg, pool);
    return;
  }
  // The request's place in its pool's line is taken here, in arrival order.
  const uint64_t ticket = pools.at(pool)->Join();
  try {
    // Once runRequest returns the agent may be gone: the task touches
    // nothing of it afterwards.
    workers.Run([this, src, link, id, req = std::move(msg), pool, ticket]() mutable {
      runRequest(std::move(src), link, id, req, pool, ticket);
    });
  } catch (const std::system_error&) {
    pools.at(pool)->Leave(ticket);
    tasks.Done();
    {
      std::lock_guard lock(mu);
      --inflight[pool];
    }
    {
      std::lock_guard lock(link->mu);
      link->tasks.erase(id);
      link->native.erase(id);
    }
    link->post(Failure(id, "busy: too many requests"));
  }
}

void Agent::cancel(const std::shared_ptr<Link>& link, const std::string& id) {
  logx::Info("%s cancel", Cut(id, 12));
  std::shared_ptr<ExecRun> run;
  std::optional<std::stop_source> task;
  bool killed = false;
  {
    std::lock_guard lock(link->mu);
    if (auto it = link->runs.find(id); it != link->runs.end()) run = it->second;
    if (auto it = link->tasks.find(id); it != link->tasks.end()) task = it->second;
    // Under the link's lock, so that the cancel kept for a command not
    // registered yet goes with its request (runRequest forgets it there).
    if (!run && task) killed = running.Kill(id, true);
  }
  if (run) {
    run->Cancel();
    return;
  }
  if (killed) return;
  if (task) task->request_stop();
}

bool Agent::runsInline(const std::string& op, const Json& req) const {
  // A snapshot before the operation reads the folder.
  if (req.contains("_checkpoint") || req.contains("checkpoint")) return false;
  // No handler: refused "unknown op" at once.
  return inlineOps.contains(op) || !ops.contains(op);
}

void Agent::runRequest(std::stop_source src, const std::shared_ptr<Link>& link,
                       const std::string& id, const Json& req, const std::string& pool,
                       uint64_t ticket) {
  if (!pools.at(pool)->Acquire(ticket, src.get_token())) {
    src.request_stop();
    settle(src, link, id, pool);
    return;
  }
  serve(std::move(src), link, id, req, pool);
}

void Agent::serve(std::stop_source src, const std::shared_ptr<Link>& link, const std::string& id,
                  const Json& req, const std::string& pool) {
  const std::string shortId = Cut(id, 12);
  logx::Debug("%s %s", shortId, Describe(req));
  OpResult r = std::optional<Json>();
  try {
    r = answer(src.get_token(), link, id, req);
  } catch (const std::exception& e) {
    logx::Error("%s %v: panic %v", shortId, OpOf(req), e.what());
    r = util::Error("internal error");
  } catch (...) {
    logx::Error("%s %v: panic %v", shortId, OpOf(req), "unknown");
    r = util::Error("internal error");
  }
  pools.at(pool)->Release();
  bool send = false;
  Json out;
  if (!src.stop_requested()) {
    if (!r) {
      const std::string text = bridge::ErrorText(r.error());
      logx::Info("%s %v failed: %s", shortId, OpOf(req), text.substr(0, text.find(':')));
      out = Failure(id, text);
      send = true;
    } else if (*r) {
      out = Json{{"id", id}, {"ok", true}};
      for (const auto& [key, value] : (*r)->items()) out[key] = value;
      send = true;
    }
  }
  src.request_stop();
  if (!send) {
    settle(src, link, id, pool);
    return;
  }
  // The request keeps its admission and its id until its answer is out:
  // a server that stops reading fills the pool instead of piling up
  // answers, and a repeated id meanwhile is a duplicate. Both go as soon
  // as the write completes, so that the server may reuse the id at once.
  // The answer is queued, not waited for; this is the last touch of the
  // agent, which may be gone once it has settled.
  link->post(out, [this, src, link, id, pool](bool) { settle(src, link, id, pool); });
}

void Agent::settle(const std::stop_source& src, const std::shared_ptr<Link>& link,
                   const std::string& id, const std::string& pool) {
  {
    std::lock_guard lock(mu);
    --inflight[pool];
  }
  {
    std::lock_guard lock(link->mu);
    // Only this request's entry: the id may already belong to a new one.
    if (auto it = link->tasks.find(id); it != link->tasks.end() && it->second == src) {
      link->tasks.erase(it);
      link->native.erase(id);
      running.Forget(id);
    }
  }
  tasks.Done();
}

OpResult Agent::answer(std::stop_token stop, const std::shared_ptr<Link>& link,
                       const std::string& id, const Json& req) {
  if (!req.is_object() || (!req.contains("_checkpoint") && !req.contains("checkpoint")))
    return dispatch(stop, link, id, req);
  Json copy = req;
  const std::optional<Json> taken = beforeChange(copy);
  OpResult r = dispatch(stop, link, id, copy);
  if (taken && r && *r && (*r)->is_object()) (**r)["checkpoint"] = (*taken)["checkpoint"];
  return r;
}

OpResult Agent::dispatch(std::stop_token stop, const std::shared_ptr<Link>& link,
                         const std::string& id, const Json& req) {
  const std::string op = OpOf(req);
  if (NativeOps().contains(op) && !terminalAllowed())
    return paths::Refused("native execution requires terminal or admin grant");
  if (const auto it = ops.find(op); it != ops.end()) return it->second(stop, link, id, req);
  return paths::Refused("unknown op");
}

}  // namespace agent
