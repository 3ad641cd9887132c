#include "internal/execrun/execrun.h"

#include "internal/proc/proc.h"

namespace execrun {

struct Run::State {
  std::chrono::milliseconds timeout;
  Sender send;
  jobs::Store* jobs = nullptr;
  info::EnvList env;
};

Run::Run(std::string id, std::string command, std::string cwd, std::chrono::milliseconds timeout,
         Sender send, jobs::Store* jobs, info::EnvList env)
    : ID(std::move(id)), Command(std::move(command)), Cwd(std::move(cwd)),
      s_(std::make_unique<State>(State{timeout, std::move(send), jobs, std::move(env)})) {}

Run::~Run() = default;

std::shared_ptr<Run> Run::New(std::string id, std::string command, std::string cwd,
                              std::chrono::milliseconds timeout, Sender send, jobs::Store* jobs,
                              info::EnvList env) {
  return std::shared_ptr<Run>(new Run(std::move(id), std::move(command), std::move(cwd), timeout,
                                      std::move(send), jobs, std::move(env)));
}

util::Result<void> Run::Start() { return util::Error("not built yet"); }
void Run::Cancel() {}
std::optional<Json> Run::Outcome() { return std::nullopt; }
bool Run::Deliver(const Json&) { return false; }
void Run::Detach() {}
std::string Run::Job() { return {}; }

std::vector<std::string> Argv(const std::string& command) { return proc::ShellArgv(command); }

}  // namespace execrun
