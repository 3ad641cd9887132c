// The hidden "__job" command: runs a job's command into its log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/info/env.h"
#include "internal/jobs/fields.h"
#include "internal/jobs/jobs.h"
#include "internal/proc/proc.h"
#include "internal/util/fs.h"

namespace jobs {

namespace {

// Runs the command with both outputs on the log: its exit code (-1 when it
// has none), or the error that kept it from running.
util::Result<int> RunInto(const std::string& command, const std::string& cwd, int log) {
  if (!cwd.empty()) {
    struct stat st;
    if (::stat(cwd.c_str(), &st) != 0) return util::SysError("chdir", cwd, errno);
    if (!S_ISDIR(st.st_mode)) return util::SysError("chdir", cwd, ENOTDIR);
  }
  proc::Cmd cmd;
  cmd.Args = proc::ShellArgv(command);
  cmd.Env = info::FilterAgentEnv(info::Environ());
  cmd.Dir = cwd;
  cmd.Stdout = log;
  cmd.Stderr = log;
  // Same process group as the wrapper, so that stopping the job reaches it.
  if (auto r = cmd.Start(); !r) return r.error();
  if (auto r = cmd.Wait(); !r) return r.error();
  return proc::ExitCode(cmd);
}

}  // namespace

int RunWrapper(const std::string& folder) {
  auto command = ReadField(folder + "/command", kCommandLimit);
  if (!command) return 2;
  const std::string cwd = ReadText(folder + "/cwd").value_or("");
  util::UniqueFd log(::open((folder + "/log").c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!log) return 2;

  int code;
  if (auto r = RunInto(*command, cwd, log.get())) {
    code = *r;
  } else {
    (void)util::WriteAll(log.get(), "job: " + r.error().message() + "\n");
    code = 127;
  }
  log.reset();
  (void)WriteAtomic(folder, "finished", std::to_string(UnixNow()));
  (void)WriteAtomic(folder, "exit_code", std::to_string(code));
  return 0;
}

}  // namespace jobs
