// The changing operations write, put and edit, opening a file, and run.

#include "internal/bridge/files.h"
#include "internal/proc/proc.h"

namespace bridge {

bool Running::Kill(const std::string& id) {
  pid_t pid = 0;
  {
    std::lock_guard lock(mu_);
    const auto it = procs_.find(id);
    if (it == procs_.end()) return false;
    pid = it->second;
  }
  if (pid > 0) proc::KillGroup(pid, true);
  return true;
}

void Running::Add(const std::string& id, pid_t pid) {
  std::lock_guard lock(mu_);
  procs_[id] = pid;
}

void Running::Remove(const std::string& id) {
  std::lock_guard lock(mu_);
  procs_.erase(id);
}

}  // namespace bridge
