#include "internal/info/machine.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include <re2/re2.h>

#include "internal/proc/proc.h"
#include "internal/stream/stream.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace info {

namespace {

using namespace std::chrono_literals;

// Output a probe may keep; the rest is read and dropped.
constexpr size_t kMaxOutput = 1 << 20;
// How long the pipe may stay open after the program ended.
constexpr auto kPipeGrace = 1s;
constexpr int kMaxProbes = 8;

// The first `limit` bytes of a regular file; none when it cannot be opened or
// is not regular. Never blocks on a named pipe.
std::optional<std::string> ReadBounded(const std::string& path, size_t limit) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string PasswdField(bool shell) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
  const char* v = shell ? found->pw_shell : found->pw_name;
  return v ? v : "";
}

// The login shell: $SHELL, else the account's entry; "" when neither.
std::string LoginShell(const EnvList& env) {
  std::string shell = Getenv(env, "SHELL");
  if (shell.empty()) shell = PasswdField(true);
  return shell;
}

// Runs `fn` and turns any exception into the empty value of its kind.
template <class T>
T Guarded(const std::function<T()>& fn) {
  try {
    return fn();
  } catch (...) {
    // A failed probe is left out, as said above; the others still answer.
    return T{};
  }
}

int64_t Cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Total memory in GiB, rounded to the nearest; 0 when unknown.
int64_t MemoryGB() {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  uint64_t bytes = 0;
  if (auto text = ReadBounded("/proc/meminfo", 64 * 1024)) {
    const size_t at = text->find("MemTotal:");
    if (at != std::string::npos) {
      uint64_t kb = 0;
      size_t i = at + 9;
      while (i < text->size() && (*text)[i] == ' ') ++i;
      bool digits = false;
      for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
        if (kb > (UINT64_MAX - 9) / 10) {
          kb = 0;
          digits = false;
          break;
        }
        kb = kb * 10 + static_cast<uint64_t>((*text)[i] - '0');
        digits = true;
      }
      if (digits && kb <= UINT64_MAX / 1024) bytes = kb * 1024;
    }
  }
  if (bytes == 0) {
    struct sysinfo si;
    if (::sysinfo(&si) == 0 && __builtin_mul_overflow(static_cast<uint64_t>(si.totalram),
                                                      static_cast<uint64_t>(si.mem_unit), &bytes))
      bytes = 0;
  }
  if (bytes == 0 || bytes > UINT64_MAX - kGiB / 2) return 0;
  return static_cast<int64_t>((bytes + kGiB / 2) / kGiB);
}

// Four hex digits from a sysfs id file ("0x10de\n"); "" otherwise.
std::string PciId(const std::string& path) {
  auto text = ReadBounded(path, 64);
  if (!text) return {};
  std::string_view v = util::TrimSpace(*text);
  if (util::HasPrefix(v, "0x")) v.remove_prefix(2);
  if (v.size() != 4) return {};
  for (char c : v) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  return util::ToLower(v);
}

// The names of vendor:device pairs from the PCI id list, read once.
std::map<std::string, std::string> PciNames(const std::set<std::string>& wanted) {
  std::map<std::string, std::string> names;
  std::optional<std::string> ids;
  for (const char* p : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    if ((ids = ReadBounded(p, 8 << 20))) break;
  }
  if (!ids) return names;
  std::set<std::string> vendors;
  for (const std::string& w : wanted) vendors.insert(w.substr(0, 4));
  std::string vendor, vendorName;
  std::string_view all(*ids);
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (util::HasPrefix(line, "C ")) break;  // device classes follow the vendors
    if (line[0] != '\t') {
      vendor.clear();
      if (line.size() > 6 && vendors.contains(std::string(line.substr(0, 4)))) {
        vendor = std::string(line.substr(0, 4));
        vendorName = std::string(util::TrimSpace(line.substr(4)));
      }
      continue;
    }
    if (vendor.empty() || line.size() < 7 || line[1] == '\t') continue;
    const std::string key = vendor + ":" + std::string(line.substr(1, 4));
    if (wanted.contains(key)) {
      names[key] = vendorName + " " + std::string(util::TrimSpace(line.substr(5)));
    }
  }
  return names;
}

// Texts trimmed, empty ones dropped, the first of equal ones kept, joined.
std::string UniqueJoin(const std::vector<std::string>& list) {
  std::string out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& item : list) {
    const std::string_view t = util::TrimSpace(item);
    if (t.empty() || !seen.insert(std::string(t)).second) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// The display adapters of /sys/class/drm.
std::string Gpu() {
  glob_t g{};
  std::vector<std::string> pairs;
  if (::glob("/sys/class/drm/card[0-9]*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      const std::string card = g.gl_pathv[i];
      const std::string base = util::Base(card);
      if (base.find_first_not_of("0123456789", 4) != std::string::npos) continue;  // connectors
      const std::string vendor = PciId(card + "/device/vendor");
      const std::string device = PciId(card + "/device/device");
      if (!vendor.empty() && !device.empty()) pairs.push_back(vendor + ":" + device);
    }
  }
  ::globfree(&g);
  if (pairs.empty()) return {};
  const auto names = PciNames(std::set<std::string>(pairs.begin(), pairs.end()));
  std::vector<std::string> list;
  for (const std::string& p : pairs) {
    auto it = names.find(p);
    list.push_back(it != names.end() ? it->second : "PCI " + p);
  }
  return UniqueJoin(list);
}

// The value of one key of an os-release file, quotes and escapes removed.
std::string OsReleaseValue(std::string_view text, std::string_view key) {
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = util::TrimSpace(text.substr(pos, end - pos));
    pos = end + 1;
    if (!util::HasPrefix(line, key) || line.size() <= key.size() || line[key.size()] != '=')
      continue;
    std::string_view v = line.substr(key.size() + 1);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
      const char q = v[0];
      v = v.substr(1, v.size() - 2);
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
      }
      return out;
    }
    return std::string(v);
  }
  return {};
}

std::string OsVersion() {
  std::string pretty;
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = ReadBounded(p, 64 * 1024)) {
      pretty = std::string(util::TrimSpace(OsReleaseValue(*text, "PRETTY_NAME")));
      break;
    }
  }
  struct utsname u;
  const std::string release = ::uname(&u) == 0 ? u.release : "";
  if (pretty.empty()) return release;
  if (release.empty()) return pretty;
  return pretty + " (" + release + ")";
}

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::vector<std::string> SplitPath(std::string_view list) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos <= list.size();) {
    size_t end = list.find(':', pos);
    if (end == std::string_view::npos) end = list.size();
    if (end > pos) out.emplace_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// --- probes ---

struct ProbeSpec {
  std::vector<std::string> argv;
  std::unique_ptr<RE2> pattern;
  std::chrono::milliseconds timeout;
};

const std::vector<std::pair<std::string, ProbeSpec>>& ProbeTable() {
  static const auto* table = [] {
    auto* t = new std::vector<std::pair<std::string, ProbeSpec>>;
    const auto add = [&](std::string key, std::vector<std::string> argv, const char* re,
                         std::chrono::milliseconds limit) {
      t->emplace_back(std::move(key), ProbeSpec{std::move(argv), std::make_unique<RE2>(re), limit});
    };
    add("blender", {"blender", "--version"}, R"(Blender\s+(\d+(?:\.\d+)+))", 8s);
    add("ffmpeg", {"ffmpeg", "-version"}, R"(ffmpeg version\s+n?([^\s,]+))", 5s);
    add("python3", {"python3", "--version"}, R"(Python\s+(\S+))", 5s);
    add("node", {"node", "--version"}, R"(v?(\d+\.\d+\.\d+))", 5s);
    add("docker", {"docker", "--version"}, R"(version\s+([^\s,]+))", 5s);
    add("git", {"git", "--version"}, R"(git version\s+(\S+))", 5s);
    add("cuda", {"nvidia-smi"}, R"(CUDA Version:\s*([\d.]+))", 5s);
    add("nvcc", {"nvcc", "--version"}, R"(release\s+([\d.]+))", 5s);
    return t;
  }();
  return *table;
}

// The version of a tool read its own way: pwsh and winget, when found.
std::string BundleVersion(const std::string& name, const EnvList& env) {
  if (name == "winget") {
    const std::string exe = LookPath("winget", env);
    if (exe.empty()) return {};
    std::string v(util::TrimSpace(RunText({exe, "--version"}, env, 5s)));
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    return v;
  }
  if (name == "powershell") {
    const std::string exe = LookPath("pwsh", env);
    if (exe.empty()) return {};
    return std::string(util::TrimSpace(
        RunText({exe, "-NoProfile", "-Command", "$PSVersionTable.PSVersion.ToString()"}, env, 5s)));
  }
  return {};
}

std::string Probe(const std::string& name, const EnvList& env) {
  if (std::string v = BundleVersion(name, env); !v.empty()) return v;
  const auto& table = ProbeTable();
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == name; });
  if (it == table.end()) return {};
  const ProbeSpec& spec = it->second;
  const std::string exe = LookPath(spec.argv[0], env);
  if (exe.empty()) return {};
  std::vector<std::string> argv = spec.argv;
  argv[0] = exe;
  const std::string out = RunText(argv, env, spec.timeout);
  std::string version;
  if (!RE2::PartialMatch(out, *spec.pattern, &version)) return {};
  return version;
}

// Waits for the pid file descriptor of a child, when the system has one.
int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

// Whether the child has ended, without reaping it. A child that cannot be
// waited for (reaped elsewhere) counts as ended.
bool Exited(pid_t pid) {
  siginfo_t si{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;
  return si.si_pid == pid;
}

}  // namespace

std::map<std::string, std::string> Apps(const EnvList& env) {
  std::vector<std::string> names;
  for (const auto& [key, spec] : ProbeTable()) names.push_back(key);
  names.push_back("powershell");
  names.push_back("winget");

  std::map<std::string, std::string> found;
  std::mutex mu;
  std::counting_semaphore<kMaxProbes> slots(kMaxProbes);
  {
    std::vector<std::jthread> probes;
    probes.reserve(names.size());
    for (const std::string& name : names) {
      slots.acquire();
      try {
        probes.emplace_back([&, name] {
          std::string v;
          try {
            v = Probe(name, env);
          } catch (...) {
            // A failed probe is left out; the others still answer.
            v.clear();
          }
          if (!v.empty()) {
            std::lock_guard lock(mu);
            found[name] = v;
          }
          slots.release();
        });
      } catch (...) {
        slots.release();  // the thread did not start
      }
    }
  }  // joins every probe
  const auto nvcc = found.find("nvcc");
  if (nvcc != found.end()) {
    if (!found.contains("cuda")) found["cuda"] = nvcc->second;
    found.erase("nvcc");
  }
  return found;
}

Json Machine(const EnvList& env, const std::string& name) {
  Json facts = Json::object();
  facts["arch"] = version::arch();
  facts["cpus"] = Guarded<int64_t>([] { return Cpus(); });
  std::string shell = Guarded<std::string>([&] { return util::Base(LoginShell(env)); });
  if (shell.empty() || shell == "." || shell == "/") shell = "sh";
  facts["shell"] = shell;
  if (auto host = Guarded<std::string>(HostName); !host.empty()) facts["hostname"] = host;
  if (auto gb = Guarded<int64_t>(MemoryGB); gb > 0) facts["memory_gb"] = gb;
  if (auto gpu = Guarded<std::string>(Gpu); !gpu.empty()) facts["gpu"] = gpu;
  Json apps = Json::object();
  for (const auto& [tool, v] :
       Guarded<std::map<std::string, std::string>>([&] { return Apps(env); }))
    apps[tool] = v;
  facts["apps"] = std::move(apps);
  facts["os"] = version::os();
  facts["os_version"] = Guarded<std::string>(OsVersion);
  if (auto user = Guarded<std::string>([] { return PasswdField(false); }); !user.empty())
    facts["user"] = user;
  if (!name.empty()) facts["name"] = name;
  return facts;
}

EnvList LoginEnv(const std::optional<EnvList>& given) {
  EnvList env = FilterAgentEnv(given ? *given : Environ());
  std::string shell = LoginShell(env);
  if (shell.empty()) shell = "/bin/sh";
  // Markers around the value keep out whatever the profile prints.
  const std::string out = RunText({shell, "-l", "-c", R"(printf '\036%s\036' "$PATH")"}, env, 5s);
  std::string login;
  if (const size_t a = out.find('\036'); a != std::string::npos) {
    const size_t b = out.find('\036', a + 1);
    if (b != std::string::npos) login = out.substr(a + 1, b - a - 1);
  }
  std::vector<std::string> entries;
  std::set<std::string> seen;
  for (const std::string& list : {login, Getenv(env, "PATH")}) {
    for (const std::string& e : SplitPath(list)) {
      std::string key = e;
      while (key.size() > 1 && key.back() == '/') key.pop_back();
      if (seen.insert(key).second) entries.push_back(e);
    }
  }
  if (!entries.empty()) {
    std::string joined;
    for (const std::string& e : entries) {
      if (!joined.empty()) joined += ':';
      joined += e;
    }
    env = Setenv(env, "PATH", joined);
  }
  if (Getenv(env, "PYTHONIOENCODING").empty()) env = Setenv(env, "PYTHONIOENCODING", "utf-8");
  return env;
}

std::string LookPath(std::string_view program, const EnvList& env) {
  if (program.empty()) return {};
  if (program.find('/') != std::string_view::npos) {
    const std::string p(program);
    return Executable(p) ? p : std::string();
  }
  for (const std::string& dir : SplitPath(Getenv(env, "PATH"))) {
    std::string candidate = dir;
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    if (Executable(candidate)) return candidate;
  }
  return {};
}

std::string RunText(const std::vector<std::string>& argv, const std::optional<EnvList>& env,
                    std::chrono::milliseconds limit) {
  if (argv.empty()) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  proc::Cmd cmd;
  cmd.Args = argv;
  // The program is looked up on the child's PATH, not on the agent's.
  if (argv[0].find('/') == std::string::npos) {
    cmd.Args[0] = LookPath(argv[0], env ? *env : Environ());
    if (cmd.Args[0].empty()) return {};
  }
  cmd.Env = env;
  cmd.NewGroup = true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  util::UniqueFd rd(fds[0]), wr(fds[1]);
  cmd.Stdout = wr.get();
  cmd.Stderr = wr.get();
  if (!cmd.Start()) return {};
  wr.reset();
  const pid_t pid = cmd.Pid();
  util::UniqueFd pidfd(PidFd(pid));

  std::string out;
  bool ended = false, eof = false, timedOut = false;
  std::chrono::steady_clock::time_point pipeDeadline{};
  char buf[16384];
  while (!eof) {
    const auto now = std::chrono::steady_clock::now();
    if (!ended && now >= deadline) {
      timedOut = true;
      break;
    }
    if (ended && now >= pipeDeadline) break;
    const auto until = ended ? pipeDeadline : deadline;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    if (!ended && !pidfd) wait = std::min<int64_t>(wait, 10);
    pollfd p[2] = {{rd.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    const int n =
        ::poll(p, ended || !pidfd ? 1 : 2, static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t got = ::read(rd.get(), buf, sizeof buf);
      if (got == 0) {
        eof = true;
      } else if (got > 0 && out.size() < kMaxOutput) {
        out.append(buf, std::min(static_cast<size_t>(got), kMaxOutput - out.size()));
      } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
        eof = true;
      }
    }
    if (!ended && (pidfd ? (p[1].revents & POLLIN) != 0 : Exited(pid))) {
      ended = true;
      pipeDeadline = std::chrono::steady_clock::now() + kPipeGrace;
    }
  }
  if (timedOut) {
    proc::KillGroup(pid, true);
    (void)cmd.Wait();
    return {};
  }
  if (!ended && !Exited(pid)) {
    // The output closed first: the end is near, but never wait past the limit.
    while (!Exited(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        proc::KillGroup(pid, true);
        (void)cmd.Wait();
        return {};
      }
      if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left + 1, 1, INT_MAX)));
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
  }
  (void)cmd.Wait();
  return stream::Valid(out);
}

}  // namespace info
