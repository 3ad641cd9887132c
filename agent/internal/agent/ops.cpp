// The operation table's file, chunk and job operations, and the upkeep.

#include <condition_variable>

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/chunks/chunks.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"

namespace agent {

util::Result<std::string> Agent::folder(const Json& req) {
  const Json* v = Field(req, "folder");
  std::string alias = "work";
  if (v && v->is_string()) {
    if (!v->get_ref<const std::string&>().empty()) alias = v->get<std::string>();
  } else if (v && Truthy(v)) {
    return paths::Refused("unknown folder");
  }
  const auto map = folderMap();
  const auto it = map.find(alias);
  if (it == map.end()) return paths::Refused("unknown folder");
  return it->second;
}

void Agent::registerOps() {
  for (const std::string& op : FileOps()) {
    ops[op] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                     const Json& req) -> OpResult {
      auto r = bridge::Handle(folderMap(), req, running);
      if (!r) return r.error();
      return std::optional<Json>(std::move(*r));
    };
  }
  ops["get_chunk"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                            const Json& req) -> OpResult {
    auto root = folder(req);
    if (!root) return root.error();
    auto r = chunks::Get(*root, req);
    if (!r) return r.error();
    return std::optional<Json>(std::move(*r));
  };
  ops["put_chunk"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                            const Json& req) -> OpResult {
    auto root = folder(req);
    if (!root) return root.error();
    auto r = chunks::Put(*root, req);
    if (!r) return r.error();
    return std::optional<Json>(std::move(*r));
  };
}

void Agent::Upkeep(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    if (jobStore) {
      const int n = jobStore->Purge(jobStore->Now());
      if (n > 0) logx::Info("removed %d jobs older than 7 days", n);
    }
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, std::chrono::hours(1), [] { return false; });
  }
}

}  // namespace agent
