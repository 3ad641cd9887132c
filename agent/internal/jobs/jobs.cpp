#include "internal/jobs/jobs.h"

#include <ctime>

#include "internal/paths/paths.h"

namespace jobs {

Store::Store(std::string root)
    : Root(std::move(root)), Now([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

util::Result<std::unique_ptr<Store>> Store::New(const std::string& dir) {
  return std::unique_ptr<Store>(new Store(paths::Real(dir)));
}

util::Result<std::string> Store::Path(std::string_view, std::string_view) const {
  return paths::Refused("bad job id");
}
bool Store::Exists(std::string_view) const { return false; }
bool Store::Visible(std::string_view, std::string_view) const { return false; }
util::Result<std::string> Store::StartSandboxed(const std::string&, const std::string&,
                                                const info::EnvList&, const std::string&,
                                                const std::string&) {
  return util::Error("the job did not start: not built yet");
}
util::Result<void> Store::AdoptScoped(const std::string&, const std::string&, const std::string&,
                                      pid_t, int64_t, std::string_view, const std::string&) {
  return util::Error("not built yet");
}
void Store::Own(const std::string&) {}
void Store::Finish(const std::string&, std::optional<int>) {}
std::string Store::State(const std::string&) { return "failed"; }
std::string Store::Stop(const std::string& id, std::chrono::milliseconds) { return State(id); }
int Store::StopAll() { return 0; }
int64_t Store::LogSize(const std::string&) const { return 0; }
std::string Store::ReadLog(const std::string&, int64_t, int64_t) const { return {}; }
std::string Store::Tail(const std::string&) const { return {}; }
util::Result<Json> Store::Status(const std::string&) { return paths::Refused("unknown job"); }
Json Store::ListScoped(const std::string&) { return Json::array(); }
Json Store::Unreported() { return Json::array(); }
void Store::MarkReported(const std::string&) {}
void Store::Rescan() {}
int Store::Purge(int64_t) { return 0; }

std::string ExecJobID(std::string_view requestId) { return "x-" + std::string(requestId); }
bool ValidScope(std::string_view scope) { return scope.empty(); }
bool ValidID(std::string_view id) { return !id.empty(); }

}  // namespace jobs
