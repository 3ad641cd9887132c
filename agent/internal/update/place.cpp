// Putting a checked release in place, and the update as a whole.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/update/update.h"
#include "internal/update/url.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace update {

namespace {

namespace fs = std::filesystem;
using util::Error;
using Clock = std::chrono::steady_clock;

std::string SelfPath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  auto real = fs::canonical(p, ec);
  return ec ? p.string() : real.string();
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether a and b are the same path or the same file.
bool SamePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (util::Clean(a) == util::Clean(b)) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Whether p is base or lies inside it.
bool PathContains(const std::string& base, const std::string& p) {
  if (base.empty() || p.empty()) return false;
  const fs::path rel = fs::path(util::Clean(p)).lexically_relative(util::Clean(base));
  if (rel.empty()) return false;
  const std::string r = rel.string();
  return r == "." || !(r == ".." || r.starts_with("../"));
}

}  // namespace

bool magicOK(const std::string& path, std::string_view os) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  unsigned char b[4];
  size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::read(fd.get(), b + got, 4 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < 4) return false;
  if (os == "windows") return b[0] == 'M' && b[1] == 'Z';
  if (os == "linux") return b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
  if (os == "darwin") {
    const std::string hex = util::HexLower(std::string_view(reinterpret_cast<char*>(b), 4));
    for (const char* m : {"cafebabe", "bebafeca", "feedface", "feedfacf", "cefaedfe", "cffaedfe"}) {
      if (hex == m) return true;
    }
  }
  return false;
}

util::Result<void> defaultVerify(const std::string& path, std::chrono::milliseconds limit) {
  const Error bad("update: the new program does not start");
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return bad;
  proc::Cmd cmd;
  cmd.Args = {path, "version"};
  cmd.Env = info::FilterAgentEnv(info::Environ());
  cmd.Stdout = pipefd[1];
  cmd.NewGroup = true;
  auto started = cmd.Start();
  ::close(pipefd[1]);
  util::UniqueFd out(pipefd[0]);
  if (!started) return bad;
  std::string text;
  const auto deadline = Clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < 64 * 1024) text.append(buf, static_cast<size_t>(n));
  }
  if (timedOut) proc::KillGroup(cmd.Pid(), true);
  (void)cmd.Wait();
  if (timedOut || proc::ExitCode(cmd) != 0 || !text.starts_with("velmora-agent ")) return bad;
  return util::Ok();
}

util::Result<void> copyFile(const std::string& from, const std::string& to, unsigned mode) {
  util::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return util::SysError("open", from, errno);
  util::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out) return util::SysError("open", to, errno);
  ::fchmod(out.get(), mode);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    const int e = errno;
    if (n < 0 || util::WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n))) != 0) {
      const int err = n < 0 ? e : errno;
      out.reset();
      ::unlink(to.c_str());
      return util::SysError("copy", to, err);
    }
  }
  if (::fsync(out.get()) != 0) {
    const int e = errno;
    out.reset();
    ::unlink(to.c_str());
    return util::SysError("sync", to, e);
  }
  if (const int e = out.reset(); e != 0) return util::SysError("close", to, e);
  return util::Ok();
}

util::Result<void> replaceFile(const std::string& file, const std::string& target) {
  const std::string next = target + ".new";
  if (auto r = copyFile(file, next, 0755); !r) return r;
  if (::rename(next.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(next.c_str());
    return util::SysError("rename", next, e);
  }
  util::SyncDir(util::Dir(target));
  return util::Ok();
}

std::vector<std::string> CleanupStale(std::string program) {
  std::vector<std::string> removed;
  if (program.empty()) program = SelfPath();
  if (program.empty()) return removed;
  const std::string dir = util::Dir(program);
  const auto drop = [&](const std::string& p) {
    if (!Exists(p) || SamePath(p, program) || PathContains(p, program)) return;
    std::error_code ec;
    fs::remove_all(p, ec);
    removed.push_back(p);
  };
  drop(program + ".old");
  drop(program + ".new");
  for (const char* sibling : {"velmora-agent.exe", "Velmora Agent.exe"}) {
    drop(util::JoinPath({dir, std::string(sibling) + ".old"}));
    drop(util::JoinPath({dir, std::string(sibling) + ".new"}));
  }
  std::error_code ec;
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".velmora-update-")) leftovers.push_back(entry.path().string());
  }
  std::sort(leftovers.begin(), leftovers.end());
  for (const std::string& p : leftovers) drop(p);
  return removed;
}

namespace {

bool RunsUnderUnit(const std::string& unit) {
  auto data = util::ReadFile("/proc/self/cgroup", 64 * 1024);
  return data && data->find("/" + unit) != std::string::npos;
}

// The agent's environment without its own variables, but with the two
// that aim a development agent at a local server.
info::EnvList RelaunchEnv() {
  info::EnvList env = info::FilterAgentEnv(info::Environ());
  const info::EnvList all = info::Environ();
  for (const std::string_view keep : {std::string_view("VELMORA_DEV_CA"), kDevKeyVariable}) {
    // A key this agent does not trust is not handed on either.
    if (keep == kDevKeyVariable && !DevKey()) continue;
    if (const std::string v = info::Getenv(all, keep); !v.empty()) env = info::Setenv(env, keep, v);
  }
  return env;
}

void StartDetached(std::vector<std::string> args) {
  proc::Cmd cmd;
  cmd.Args = std::move(args);
  cmd.Env = RelaunchEnv();
  proc::Detach(cmd);
  if (cmd.Start()) {
    std::thread([cmd]() mutable { (void)cmd.Wait(); }).detach();
  }
}

}  // namespace

void Relaunch(const Relauncher& r) {
  const auto start = r.Start ? r.Start : StartDetached;
  const bool unit = r.UnderUnit ? *r.UnderUnit : RunsUnderUnit(r.Unit);
  if (unit) {
    // The service manager ends this process and starts the new program.
    std::vector<std::string> args{"systemctl"};
    if (!r.System) args.push_back("--user");
    args.insert(args.end(), {"--no-block", "restart", r.Unit});
    start(args);
    return;
  }
  // A helper outside this process waits for its end, then starts the program.
  const std::string pid = std::to_string(::getpid());
  start({"/bin/sh", "-c",
         "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\" run", r.Program,
         pid});
}

util::Result<void> Do(std::stop_token stop, Options o) {
  if (o.Self.empty()) o.Self = SelfPath();
  if (o.Self.empty()) return Error("update: the running program's path is unknown");
  if (o.OS.empty()) o.OS = version::os();
  if (o.Arch.empty()) o.Arch = version::arch();
  if (o.Keys.empty()) o.Keys = TrustedKeys();
  if (auto r = o.Check(); !r) return r;
  auto u = ParseURL(o.URL);
  const bool zip = u && util::ToLower(u->path).ends_with(".zip");
  if (zip) {
    if (o.OS != "darwin") return Error("update: a .zip is the macOS app");
    return Error("update: the agent does not run from an app bundle");
  }
  auto got = download(stop, util::Dir(o.Self), o);
  if (!got) return got.error();
  const auto& [file, size] = *got;
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{file};
  auto name = fileNameFromURL(o.URL);
  if (!name) return name.error();
  if (auto r = VerifySignature(o.Version, *name, o.SHA256, size, o.Signature, o.Keys); !r) return r;
  if (const auto dev = DevKey(); dev && signatureKeyID(o.Signature) == dev->first) {
    const auto key = o.Keys.find(dev->first);
    if (key != o.Keys.end() && key->second == dev->second) {
      const std::string note =
          util::Format("update: %s is signed by the development key %q of %s, not by a release key",
                       o.Version, dev->first, kDevKeyVariable);
      if (o.Warnf) {
        o.Warnf(note);
      } else {
        std::fprintf(stderr, "%s\n", note.c_str());
      }
    }
  }
  if (!magicOK(file, o.OS)) return Error("update: the file is not a program of this system");
  if (::chmod(file.c_str(), 0755) != 0) return util::SysError("chmod", file, errno);
  if (auto r = o.Verify ? o.Verify(file) : defaultVerify(file); !r) return r;
  return replaceFile(file, o.Self);
}

}  // namespace update
