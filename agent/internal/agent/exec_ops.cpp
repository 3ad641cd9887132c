// Command and job operations: exec streamed on the link, and the jobs that
// outlive requests, the link and the agent.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/execrun/execrun.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/stream/stream.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace agent {

namespace {

// A command run in the link's table of runs.
class LinkedRun : public ExecRun {
 public:
  explicit LinkedRun(std::shared_ptr<execrun::Run> run) : run_(std::move(run)) {}
  void Cancel() override { run_->Cancel(); }
  void Detach() override { run_->Detach(); }

 private:
  std::shared_ptr<execrun::Run> run_;
};

OpResult Answered() { return std::optional<Json>(); }

}  // namespace

util::Result<std::string> Agent::workdir(const Json& req) {
  auto root = folder(req);
  if (!root) return root.error();
  const Json* p = Field(req, "path");
  std::string rel;
  if (p && !p->is_null()) {
    if (!p->is_string()) return paths::Refused("path must be a string");
    rel = p->get<std::string>();
  }
  auto target = paths::Resolve(*root, rel);
  if (!target) return target.error();
  struct stat st;
  if (::stat(target->c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return paths::Refused("not a folder");
    return *target;
  }
  if (auto made = util::MakeDirs(*target, 0755); !made) return made.error();
  return *target;
}

util::Result<std::string> Agent::command(const Json& req) {
  const Json* c = Field(req, "command");
  if (!c || !c->is_string() || util::TrimSpace(c->get_ref<const std::string&>()).empty())
    return paths::Refused("command must be a non-empty string");
  return c->get<std::string>();
}

util::Result<std::string> requestScope(const Json& req) {
  const Json* s = Field(req, "job_scope");
  if (!s) return std::string();
  if (!s->is_string() || !jobs::ValidScope(s->get_ref<const std::string&>()))
    return paths::Refused("bad job scope");
  return s->get<std::string>();
}

util::Result<std::string> Agent::knownJob(const Json& req) {
  const Json* j = Field(req, "job");
  auto scope = requestScope(req);
  const std::string sc = scope ? *scope : std::string();
  if (!j || !j->is_string() || !jobStore || !jobStore->Visible(j->get_ref<const std::string&>(), sc))
    return paths::Refused("unknown job");
  return j->get<std::string>();
}

bool Agent::sendJobStatus(const std::shared_ptr<Link>& link, const std::string& id,
                          const std::string& job, util::Error* error) {
  auto st = jobStore->Status(job);
  if (!st) {
    if (error) *error = st.error();
    return false;
  }
  Json msg{{"id", id}, {"ok", true}};
  for (const auto& [k, v] : st->items()) msg[k] = v;
  if (!link->send(msg)) return true;
  if (msg.value("state", std::string()) != "running") jobStore->MarkReported(job);
  return true;
}

OpResult Agent::opExec(std::stop_token stop, const std::shared_ptr<Link>& link,
                       const std::string& id, const Json& req) {
  auto cmd = command(req);
  if (!cmd) return cmd.error();
  auto dir = workdir(req);
  if (!dir) return dir.error();
  const double secs = Number(Field(req, "timeout"), 120, 1, 3600);
  auto scope = requestScope(req);
  if (!scope) return scope.error();
  std::weak_ptr<Link> weak = link;
  auto run = execrun::Run::New(
      id, *cmd, *dir, std::chrono::milliseconds(static_cast<int64_t>(secs * 1000)),
      [weak](const Json& m) {
        auto l = weak.lock();
        return l && l->send(m);
      },
      jobStore, Env);
  run->Sandbox.clear();
  run->Scope = *scope;
  Json checkpoint = Json::object();
  if (const Json* c = Field(req, "_checkpoint"); c && c->is_object()) checkpoint = *c;
  {
    std::lock_guard lock(link->mu);
    link->runs[id] = std::make_shared<LinkedRun>(run);
  }
  const auto unregister = [&] {
    std::lock_guard lock(link->mu);
    link->runs.erase(id);
  };
  if (stop.stop_requested()) {
    unregister();
    return Answered();
  }
  // A withdrawal after the dispatcher's test ends runs it finds registered;
  // one registered later sees it here.
  if (!terminalAllowed()) {
    unregister();
    return paths::Refused("native execution requires terminal or admin grant");
  }
  if (auto started = run->Start(); !started) {
    unregister();
    return started.error();
  }
  if (link->isClosed()) run->Detach();
  if (auto out = run->Outcome()) {
    for (const auto& [k, v] : checkpoint.items()) (*out)[k] = v;
    if (!run->Deliver(*out)) run->Detach();
  }
  if (const std::string job = run->Job(); !job.empty()) {
    logx::Info("%s exec continues as job %s", Cut(id, 12), job);
    trackAdopted(run);
  }
  unregister();
  return Answered();
}

OpResult Agent::opJobWait(std::stop_token stop, const std::shared_ptr<Link>& link,
                          const std::string& id, const Json& req) {
  auto job = knownJob(req);
  if (!job) return job.error();
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int64_t>(Number(Field(req, "timeout"), 300, 0, 900) *
                                                     1000));
  constexpr int64_t kCap = 262144;
  int64_t pos = jobStore->LogSize(*job);
  stream::Pending pending(kCap);
  stream::Throttle throttle(stream::SteadyClock());
  std::mutex m;
  std::condition_variable_any cv;
  while (true) {
    const bool final =
        jobStore->State(*job) != "running" || std::chrono::steady_clock::now() >= deadline;
    const int64_t size = jobStore->LogSize(*job);
    if (size < pos) pos = size;  // a log never shrinks; taken as it is
    if (size - pos > kCap) {
      pending.Skip(size - pos - kCap);
      pos = size - kCap;
    }
    while (pos < size) {
      const std::string bytes = jobStore->ReadLog(*job, pos, std::min<int64_t>(size - pos, 1 << 20));
      if (bytes.empty()) break;
      pending.Add(bytes);
      pos += static_cast<int64_t>(bytes.size());
    }
    if ((final || throttle.Due(pending.Len())) && (pending.Len() > 0 || final)) {
      const std::string text = pending.Take(final);
      throttle.Sent();
      if (!text.empty() && !link->send(Json{{"id", id}, {"chunk", {{"out", text}}}}))
        return Answered();
    }
    if (final) {
      util::Error err("");
      if (!sendJobStatus(link, id, *job, &err)) return err;
      return Answered();
    }
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; }),
        stop.stop_requested())
      return util::Error("context canceled");
  }
}

void Agent::registerJobOps() {
  ops["exec"] = [this](std::stop_token stop, const std::shared_ptr<Link>& link,
                       const std::string& id, const Json& req) {
    return opExec(stop, link, id, req);
  };
  ops["job_start"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                            const Json& req) -> OpResult {
    auto cmd = command(req);
    if (!cmd) return cmd.error();
    auto dir = workdir(req);
    if (!dir) return dir.error();
    auto scope = requestScope(req);
    if (!scope) return scope.error();
    if (!jobStore) return util::Error("no job store");
    auto job = jobStore->StartSandboxed(*cmd, *dir, Env, *scope, "");
    if (!job) return job.error();
    return std::optional<Json>(Json{{"job", *job}});
  };
  ops["job_stop"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                           const Json& req) -> OpResult {
    auto job = knownJob(req);
    if (!job) return job.error();
    const std::string state = jobStore->Stop(*job, std::chrono::seconds(5));
    return std::optional<Json>(Json{{"job", *job}, {"state", state}});
  };
  ops["job_list"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                           const Json& req) -> OpResult {
    auto scope = requestScope(req);
    if (!scope) return scope.error();
    return std::optional<Json>(
        Json{{"jobs", jobStore ? jobStore->ListScoped(*scope) : Json::array()}});
  };
  ops["job_status"] = [this](std::stop_token, const std::shared_ptr<Link>& link,
                             const std::string& id, const Json& req) -> OpResult {
    auto job = knownJob(req);
    if (!job) return job.error();
    util::Error err("");
    if (!sendJobStatus(link, id, *job, &err)) return err;
    return Answered();
  };
  ops["mcp_stdio"] = [this](std::stop_token stop, const std::shared_ptr<Link>&, const std::string&,
                            const Json& req) { return opMcpStdio(stop, req); };
  ops["job_wait"] = [this](std::stop_token stop, const std::shared_ptr<Link>& link,
                           const std::string& id, const Json& req) {
    return opJobWait(stop, link, id, req);
  };
}

void Agent::trackAdopted(const std::shared_ptr<execrun::Run>& run) {
  std::lock_guard lock(adoptedMu);
  std::erase_if(adopted, [](const std::weak_ptr<execrun::Run>& w) { return w.expired(); });
  adopted.push_back(run);
}

void Agent::WaitAdopted() {
  std::vector<std::shared_ptr<execrun::Run>> runs;
  {
    std::lock_guard lock(adoptedMu);
    for (auto& w : adopted) {
      if (auto r = w.lock()) runs.push_back(std::move(r));
    }
    adopted.clear();
  }
  for (auto& r : runs) r->Wait();
}

}  // namespace agent
