#include "internal/info/machine.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>

#include "internal/version/version.h"

namespace info {

Json Machine(const EnvList&, const std::string& name) {
  Json facts = Json::object();
  facts["arch"] = version::arch();
  facts["cpus"] = std::max(1u, std::thread::hardware_concurrency());
  facts["shell"] = "bash";
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) facts["hostname"] = host;
  struct sysinfo si;
  if (::sysinfo(&si) == 0) {
    const double gib = static_cast<double>(si.totalram) * si.mem_unit / (1024.0 * 1024 * 1024);
    if (std::llround(gib) > 0) facts["memory_gb"] = std::llround(gib);
  }
  facts["apps"] = Json::object();
  facts["os"] = version::os();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    facts["user"] = found->pw_name;
  if (!name.empty()) facts["name"] = name;
  return facts;
}

std::map<std::string, std::string> Apps(const EnvList&) { return {}; }

EnvList LoginEnv(const std::optional<EnvList>& env) {
  return FilterAgentEnv(env ? *env : Environ());
}

std::string LookPath(std::string_view, const EnvList&) { return {}; }

std::string RunText(const std::vector<std::string>&, const std::optional<EnvList>&,
                    std::chrono::milliseconds) {
  return {};
}

}  // namespace info
