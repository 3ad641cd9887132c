#include "cmd/velmora-agent/cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "internal/agent/status_file.h"
#include "internal/agent/sync.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/config/legacy.h"
#include "internal/dialogs/dialogs.h"
#include "internal/grants/grants.h"
#include "internal/jobs/jobs.h"
#include "internal/lock/lock.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/perms/perms.h"
#include "internal/service/service.h"
#include "internal/update/update.h"
#include "internal/util/filepath.h"
#include "internal/util/flags.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace cli {

namespace {

void Fail(std::ostream& err, std::string_view text) { err << "velmora-agent: " << text << "\n"; }

// The repeatable "--folder ALIAS=PATH".
void FolderFlag(util::FlagSet& flags, std::vector<config::Folder>& list, std::string_view help) {
  flags.Var(
      "folder",
      [&list](std::string_view v) -> util::Result<void> {
        auto f = config::ParseFolder(v);
        if (!f) return f.error();
        list.push_back(std::move(*f));
        return util::Ok();
      },
      [] { return std::string(); }, std::string(help));
}

// Ends `stop` on an interrupt or a termination request until destroyed.
class Signals {
 public:
  explicit Signals(std::stop_source stop) : set_(ioc_, SIGINT, SIGTERM, SIGHUP) {
    set_.async_wait([stop](const boost::system::error_code& ec, int) mutable {
      if (!ec) stop.request_stop();
    });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Signals() {
    boost::system::error_code ignored;
    set_.cancel(ignored);
    set_.clear(ignored);
    thread_.join();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::signal_set set_;
  std::thread thread_;
};

}  // namespace

std::string usage() {
  static constexpr const char* kUsage =
      "Velmora Agent %s — this machine in Velmora\n"
      "\n"
      "  velmora-agent install --server wss://HOST --token-file -   install (or update) and start\n"
      "        the token (kv_…) as one line on stdin, or in VELMORA_TOKEN, or --token-file FILE\n"
      "        [--root DIR] [--folder ALIAS=PATH]… [--name NAME] [--slots-quick N] [--slots-long "
      "N]\n"
      "        [--no-start] [--upgrade]\n"
      "        [--grants LIST|all|none [--no-ask]]\n"
      "  velmora-agent status [--json]           running? connected? permissions\n"
      "  velmora-agent grants [--set LIST|all|none] [--ask]   "
      "what the owner allows this agent (LIST: a,b,c)\n"
      "  velmora-agent permissions [--request [NAME…]]\n"
      "  velmora-agent restart\n"
      "  velmora-agent uninstall [--purge]       --purge also removes settings, token, jobs and "
      "logs\n"
      "  velmora-agent version\n"
      "  velmora-agent run                       the agent itself (started by the service)\n";
  return util::Format(kUsage, version::kVersion);
}

std::string expand(std::string_view path) {
  if (path.empty()) return {};
  if (path == "~" || path.starts_with("~/")) return paths::Expand(path);
  return std::string(path);
}

namespace {

std::string DevCAWarning() {
  return util::Format(
      "warning: %s trusts the development authority %s besides the system's: for a local test "
      "server only, never on a machine in use",
      kDevCAVariable, std::getenv(std::string(kDevCAVariable).c_str()));
}

}  // namespace

util::Result<std::string> devCA() {
  const char* path = std::getenv(std::string(kDevCAVariable).c_str());
  if (!path || !*path) return std::string();
  auto pem = util::ReadFile(expand(path), 1 << 20);
  if (!pem) return util::Error(util::Format("%s: %v", kDevCAVariable, pem.error()));
  if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return util::Error(util::Format("%s: %s holds no PEM certificate", kDevCAVariable, path));
  }
  return *pem;
}

int cmdRun(const std::vector<std::string>& args, std::ostream& err, const Hooks& hooks) {
  util::FlagSet flags("run", "velmora-agent");
  std::string server, token_file, root, log, name, jobs_dir;
  int64_t slots_quick = 0, slots_long = 0;
  std::vector<config::Folder> folder_list;
  flags.String("server", &server, "", "wss://host (instead of the installed settings)");
  flags.String("token-file", &token_file, "", "the machine's token file");
  flags.String("root", &root, "~/Velmora", "`DIR`, the shared folder work");
  FolderFlag(flags, folder_list, "`ALIAS=PATH`, one more folder");
  flags.String("log", &log, "", "log file (stderr when not given)");
  flags.String("name", &name, "", "`NAME` of this machine");
  flags.Int("slots-quick", &slots_quick, 8, "parallel quick requests");
  flags.Int("slots-long", &slots_long, 8, "parallel long requests");
  flags.String("jobs-dir", &jobs_dir, "", "");
  flags.Hide("jobs-dir");
  bool system = false;
  flags.Bool("system", &system, false, "the machine-wide agent (run by its system unit)");
  if (!flags.Parse(args, err)) return 2;

  const config::Paths places = config::For(system ? "system" : "user");
  // A release key from the environment is for a development agent only.
  const bool devKeyIgnored = system && std::getenv(std::string(update::kDevKeyVariable).c_str());
  if (system) update::IgnoreDevKey();
  util::Result<config::Runtime> rt = util::Error("");
  if (!server.empty()) {
    config::File f;
    f.Server = server;
    f.Root = root;
    f.Folders = folder_list;
    f.Name = name;
    f.SlotsQuick = slots_quick;
    f.SlotsLong = slots_long;
    rt = f.Resolve(places);
    if (rt) {
      rt->LogFile = expand(log);
      rt->LogDir.clear();
      if (!token_file.empty()) rt->TokenFile = expand(token_file);
      if (!jobs_dir.empty()) rt->JobsDir = expand(jobs_dir);
    }
  } else {
    auto f = config::Load(places.Config());
    if (!f && f.error().Is(std::errc::no_such_file_or_directory)) {
      rt = util::Error("not installed: velmora-agent install --server wss://host --token kv_…");
    } else if (!f) {
      rt = f.error();
    } else {
      rt = f->Resolve(places);
    }
  }
  if (rt && !rt->LogFile.empty()) {
    if (auto r = logx::ToFile(rt->LogFile); !r) {
      Fail(err, r.error().message());
      return 2;
    }
  }
  // Each request's line is a debug line: off unless asked for.
  if (const char* v = std::getenv("VELMORA_AGENT_DEBUG"); v && *v && std::string_view(v) != "0")
    logx::SetDebug(true);
  if (!rt) {
    logx::Error("%v", rt.error());
    Fail(err, rt.error().message());
    return 2;
  }

  if (devKeyIgnored) logx::Warn("%s is ignored by the system service", update::kDevKeyVariable);
  agent::Settings settings = hooks.agent;
  if (auto ca = devCA(); !ca) {
    logx::Error("%v", ca.error());
    Fail(err, ca.error().message());
    return 2;
  } else if (!ca->empty()) {
    logx::Warn("%s", DevCAWarning());
    settings.extraCAPem += *ca;
  }

  const std::string lock_file = util::JoinPath({rt->StateDir, "agent.lock"});
  auto held = lock::Acquire(lock_file);
  if (!held) {
    logx::Error("%v (pid %d)", held.error(), lock::Holder(lock_file));
    Fail(err, held.error().message());
    if (hooks.pause) {
      hooks.pause(hooks.stop, hooks.lockWait);
    } else {
      agent::SleepFor(hooks.stop, hooks.lockWait);
    }
    return 1;
  }

  for (const std::string& gone : update::CleanupStale()) {
    logx::Info("update: removed stale backup %s", gone);
  }
  if (!settings.relaunch) settings.relaunch = service::Relaunch;
  perms::SetStateDir(rt->StateDir);
  perms::UseProbe();
  if (!system) {
    // The administrator right is the move to the system service; sudo may not
    // ask here, nobody is at a terminal.
    perms::SetElevate([places, folders = rt->FolderMap()]() {
      service::SystemForm sys = service::DefaultSystem();
      sys.Ask = false;
      return service::ToSystem(places, folders, sys);
    });
  }

  std::stop_source stop;
  std::stop_callback outer(hooks.stop, [&] { stop.request_stop(); });
  int result = 0;
  {
    Signals signals(stop);
    if (auto r = agent::Run(stop.get_token(), *rt, settings); !r) {
      logx::Error("%v", r.error());
      Fail(err, r.error().message());
      result = 1;
    }
  }
  (*held)();
  return result;
}

namespace {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

std::string JoinNames(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

// One line of `fd` through a 4096-byte buffer, its line end included.
util::Result<std::string> ReadLine(int fd) {
  std::string text;
  char c;
  while (text.size() < 4096) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (text.empty()) return util::SysError("read", "stdin", errno);
      break;
    }
    if (n == 0) break;
    text += c;
    if (c == '\n') break;
  }
  return text;
}

// A line typed at the terminal without echo, trimmed.
std::string readSecret(int fd, std::string_view prompt, std::ostream& err) {
  err << prompt << std::flush;
  termios old{};
  const bool tty = ::tcgetattr(fd, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  auto line = ReadLine(fd);
  err << "\n";
  if (tty) ::tcsetattr(fd, TCSAFLUSH, &old);
  return std::string(util::TrimSpace(line ? *line : std::string()));
}

// The settings a new installation starts from: the saved ones, else those
// of the older executor, else none.
config::File settingsFor(const config::Paths& places) {
  auto f = config::Load(places.Config());
  if (f) return *f;
  if (auto legacy = config::FindLegacy(); legacy) {
    if (auto old = legacy->Settings(); old) return *old;
  }
  return config::File{};
}

// The older executor's token when no config.json loads; "" otherwise.
std::string legacyToken(const config::Paths& places) {
  if (config::Load(places.Config())) return "";
  auto legacy = config::FindLegacy();
  return legacy ? config::ReadToken(legacy->TokenFile) : std::string();
}

// Written at most 60 s ago; a time ahead of the clock counts as fresh.
bool Fresh(const agent::Status& st) {
  const int64_t now = std::time(nullptr);
  return st.Updated >= now - 60;
}

// The running agent's status record when it was written within a minute.
std::pair<agent::Status, bool> liveStatus(const config::Paths& places) {
  auto [st, ok] = agent::ReadStatus(places.StateDir);
  return {st, ok && Fresh(st)};
}

std::string LocalTime(int64_t secs, const char* format) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::to_string(secs);
  char buf[64];
  return std::strftime(buf, sizeof buf, format, &tm) ? std::string(buf) : std::string();
}

std::string PlainText(const util::Json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

grants::Env localEnv(const config::Paths& places, int in) {
  grants::Env env = grants::NewEnv(places);
  env.Interactive = isTerminal(in);
  // sudo asks for the password at this terminal when one is there.
  env.ToSystem = [places, ask = env.Interactive](std::stop_token) {
    std::map<std::string, std::string> folders;
    if (auto f = config::Load(places.Config()); f) {
      if (auto rt = f->Resolve(places); rt) folders = rt->FolderMap();
    }
    service::SystemForm sys = service::DefaultSystem();
    sys.Ask = ask;
    return service::ToSystem(places, folders, sys);
  };
  return env;
}

util::Result<void> saveGrantsSigned(const config::Paths& places, const grants::Saved& rec) {
  std::string seed;
  if (auto creds = config::LoadOrMigrateCredentials(places.Token()); creds) {
    if (auto s = creds->Seed(); s) seed = *s;
  }
  return grants::SaveSigned(places.StateDir, seed, rec);
}

util::Result<void> saveChoice(const config::Paths& places, bool pending,
                              const std::vector<std::string>& names, int in, std::ostream& err) {
  auto [prev, loaded] = grants::Load(places.StateDir);
  std::map<std::string, bool> applied = prev.Applied;
  if (loaded) {
    std::vector<std::string> keep;
    for (const std::string& n : prev.Grants) {
      if (std::find(names.begin(), names.end(), n) != names.end()) keep.push_back(n);
    }
    if (keep.size() != prev.Grants.size()) {
      grants::Env env = localEnv(places, in);
      env.Applied = prev.Applied;
      const grants::Outcome o = grants::Apply(std::stop_token(), prev.Grants, keep, false, env);
      for (const auto& [name, text] : o.Errors) {
        err << "velmora-agent: grant " << name << ": " << text << "\n";
      }
      applied = env.Applied;
    }
  }
  grants::Saved rec;
  rec.Grants = names;
  rec.Applied = applied;
  rec.Pending = pending;
  return saveGrantsSigned(places, rec);
}

// Waits while the running agent asks the system for the saved grants.
void waitDone(const config::Paths& places, std::ostream& out, const Hooks& hooks) {
  out << "Velmora: the agent asks now — answer the dialogs on the screen (up to 3 minutes for "
         "each panel)\n"
      << std::flush;
  const auto end = std::chrono::steady_clock::now() + hooks.wizardWait;
  for (;;) {
    auto [rec, ok] = grants::Load(places.StateDir);
    if (ok && !rec.Pending) return;
    if (std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(hooks.wizardPoll);
  }
}

std::string HereNames() {
  std::vector<std::string> here;
  for (const grants::Grant& g : grants::Catalogue()) {
    if (grants::Known(g.Name)) here.emplace_back(g.Name);
  }
  return JoinNames(here, ",");
}

// The grants in force: the running agent's word when it refuses its record,
// else grants.json once it reads and is signed by the server or this device.
struct InForce {
  std::vector<std::string> names;
  bool chosen = false;
  std::string problem;  // why nothing gated runs; "" when the record holds
};

// Whether a stored record is signed by the server or this device (any
// record before the device is bound).
bool TrustedHere(const config::Paths& places, const grants::Saved& rec) {
  config::Credentials c;
  if (auto stored = config::LoadCredentials(places.Token()); stored) c = std::move(*stored);
  return grants::Trusted(rec, c);
}

InForce grantsInForce(const config::Paths& places) {
  auto [st, fresh] = liveStatus(places);
  if (fresh && !st.GrantsError.empty()) return {{}, true, st.GrantsError};
  const grants::ReadResult file = grants::Read(places.StateDir);
  const bool running = fresh && st.Chosen;
  if (file.State == grants::FileState::kMissing) {
    if (running) return {st.Grants, true, ""};
    return {};
  }
  std::string problem;
  if (file.State == grants::FileState::kDamaged) {
    problem = "grants.json cannot be read: " + file.Why;
  } else if (!TrustedHere(places, file.Rec)) {
    problem = "grants.json is signed neither by the server nor by this device";
  }
  // The running agent keeps the grants it holds and writes them back.
  if (!problem.empty()) {
    if (running) return {st.Grants, true, ""};
    return {{}, true, problem};
  }
  return {grants::Normalize(file.Rec.Grants).first, true, ""};
}

// Every grant of this system, each with whether the owner gave it.
std::string grantRows(const config::Paths& places) {
  const InForce g = grantsInForce(places);
  std::string out = "Grants (velmora-agent grants --set LIST|all|none changes them):\n";
  for (const std::string& name : grants::Names()) {
    const bool on = g.problem.empty() && g.chosen && std::find(g.names.begin(), g.names.end(), name) != g.names.end();
    std::string state = on ? "granted" : "not granted";
    if (!g.problem.empty()) {
      state = "none in force (" + g.problem + ")";
    } else if (!g.chosen) {
      state = "not chosen yet";
    }
    out += util::Format("  %s %s: %s\n", on ? "✓" : "✗", name, state);
  }
  return out;
}

std::string grantsText(const config::Paths& places) {
  const InForce g = grantsInForce(places);
  std::string out;
  if (!g.problem.empty()) {
    out = "Grants: none in force: " + g.problem +
          "; until the grants are given again (velmora-agent grants --set LIST|all|none, or "
          "the app) nothing that needs a grant runs\n";
  } else if (!g.chosen) {
    out = "Grants: not chosen yet (velmora-agent grants --set LIST|all|none)\n";
  } else if (g.names.empty()) {
    out = "Grants: none\n";
  } else {
    out = "Grants: " + JoinNames(g.names, ",") + "\n";
  }
  return out + "Available here: " + HereNames() + "\n";
}

// A grants argument holding a name that no catalogue has: the error line's
// text; "" when every name is a grant somewhere.
std::string UnknownGrants(std::string_view arg) {
  auto [known, skipped] = grants::Parse(arg);
  std::vector<std::string> unknown;
  for (const std::string& n : skipped) {
    const bool listed = std::any_of(grants::Catalogue().begin(), grants::Catalogue().end(),
                                    [&](const grants::Grant& g) { return g.Name == n; });
    if (!listed) unknown.push_back(util::Quote(n));
  }
  if (unknown.empty()) return "";
  return util::Format("unknown grant %s; the names here: %s (or all, or none); nothing was saved",
                      JoinNames(unknown, ", "), HereNames());
}

// A grants argument that names nothing ("", ","): an empty shell variable,
// never taken as "none".
bool EmptyGrants(std::string_view arg) {
  const std::string_view t = util::TrimSpace(arg);
  if (util::EqualFold(t, "all") || util::EqualFold(t, "none")) return false;
  auto [known, skipped] = grants::Parse(arg);
  return known.empty() && skipped.empty();
}

// The error line's text of a refused grants argument; "" when it may be used.
std::string BadGrants(std::string_view arg, std::string_view flag) {
  if (std::string bad = UnknownGrants(arg); !bad.empty()) return bad;
  if (EmptyGrants(arg))
    return util::Format("%s names no grant; to clear every grant give %s none; nothing was saved",
                        flag, flag);
  return "";
}

std::string ServiceText(const service::State& s) {
  if (s.Running) {
    std::string t = "running";
    if (s.Pid > 0) t += " (pid " + std::to_string(s.Pid) + ")";
    if (s.Note == service::kWithoutSystemd) t += ", started without systemd: not after a reboot";
    return t;
  }
  if (!s.Installed) return "not installed";
  return std::string(util::TrimSpace("installed, not running " + s.Note));
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The device id: the running agent's, else the one the stored credentials
// were bound to; "" before the first link.
std::string DeviceOf(const config::Paths& places, const agent::Status& st, bool fresh) {
  if (fresh && !st.Device.empty()) return st.Device;
  if (auto c = config::LoadCredentials(places.Token()); c) return c->DeviceID;
  return "";
}

// The keys of the status object in sorted order.
nlohmann::json statusJSON(const config::Paths& places, const service::State& s) {
  auto [st, fresh] = liveStatus(places);
  nlohmann::json j = {{"installed", s.Installed},
                      {"running", s.Running},
                      {"pid", s.Pid},
                      // The running agent's build, which an update may have changed.
                      {"version", fresh && !st.Version.empty() ? st.Version : version::kVersion},
                      {"connected", fresh && st.Connected},
                      {"link_error", fresh && !st.Connected ? st.LinkError : std::string()},
                      {"device", DeviceOf(places, st, fresh)},
                      {"server", ""},
                      {"grants", nlohmann::json::array()}};
  if (auto f = config::Load(places.Config()); f) j["server"] = f->Server;
  const InForce g = grantsInForce(places);
  j["grants"] = g.names;
  if (!g.problem.empty()) j["grants_error"] = g.problem;
  return j;
}

}  // namespace

util::Result<std::string> tokenFrom(const std::string& token, const std::string& file, int in,
                                    std::ostream& err) {
  std::string text;
  if (file == "-") {
    auto line = ReadLine(in);
    if (!line || line->empty()) return util::Error("no token on stdin");
    text = *line;
  } else if (!file.empty()) {
    auto data = util::ReadFile(expand(file), config::kMaxTokenBytes);
    if (!data) return data.error();
    text = *data;
  } else if (!token.empty()) {
    err << "Velmora: warning: --token shows the token in the process list and the shell "
           "history; give it with --token-file - or VELMORA_TOKEN\n";
    text = token;
  } else {
    if (const char* v = std::getenv("VELMORA_TOKEN")) text = v;
    ::unsetenv("VELMORA_TOKEN");
  }
  const std::string_view t = util::Trim(text, " \t\r\n");
  if (t.empty()) return std::string();
  if (std::string fault = config::TokenFault(t); !fault.empty()) return util::Error(fault);
  return std::string(t);
}

std::string permissionsText(const config::Paths& places) {
  auto [st, fresh] = liveStatus(places);
  std::string out;
  util::Json items = util::Json::array();
  if (fresh) {
    out = "Permissions (as the agent sees them, " + LocalTime(st.Updated, "%H:%M:%S") + "):\n";
    if (st.Permissions.is_array()) items = st.Permissions;
  } else {
    out = "Permissions (the agent is not running: as this program sees them):\n";
    for (const perms::Perm& p : perms::List()) items.push_back(p.Map());
  }
  for (const util::Json& item : items) {
    if (!item.is_object()) continue;
    const util::Json state = item.value("state", util::Json());
    const std::string s = state.is_string() ? state.get<std::string>() : std::string();
    const char* symbol = "✗";
    if (s == "granted") {
      symbol = "✓";
    } else if (s == "not_applicable") {
      symbol = "·";
    } else if (s == "not_determined" || s == "unknown") {
      symbol = "?";
    }
    out +=
        util::Format("  %s %s (%s): %s\n", symbol, PlainText(item.value("title", util::Json(""))),
                     PlainText(item.value("name", util::Json(""))), PlainText(state));
    const util::Json how = item.value("how", util::Json());
    if (s != "granted" && how.is_string() && !how.get<std::string>().empty()) {
      out += "      " + how.get<std::string>() + "\n";
    }
  }
  return out;
}

// Why the saved settings cannot start an agent; "" when they can or when
// there are none.
std::string settingsFault(const config::Paths& places) {
  auto f = config::Load(places.Config());
  if (!f) {
    if (f.error().Is(std::errc::no_such_file_or_directory)) return "";
    return f.error().message();
  }
  if (auto rt = f->Resolve(places); !rt) return places.Config() + ": " + rt.error().message();
  return "";
}

std::string statusText(const config::Paths& places) {
  const service::State s = service::Query(places);
  std::string out = util::Format("Velmora Agent %s · %s\n", version::kVersion, "linux");
  out += "Service:  " + ServiceText(s) + "\n";
  const bool program = IsFile(s.Program);
  const bool log = IsFile(places.Log());
  auto f = config::Load(places.Config());
  if (!s.Installed && !s.Running && !program && !log && !f &&
      !config::HasCredentials(places.Token())) {
    out += "Nothing is installed: no program, settings, token or log of the agent here\n";
    return out + permissionsText(places);
  }
  if (program) out += "Program:  " + config::DisplayPath(s.Program) + "\n";
  if (const std::string bad = settingsFault(places); !bad.empty()) {
    out += "Settings: " + bad + " (the agent cannot start with them)\n";
  }
  if (f) {
    out += "Server:   " + f->Server + "\n";
    if (auto rt = f->Resolve(places); rt) {
      std::vector<std::string> list;
      for (const config::Folder& folder : rt->Folders) {
        list.push_back(folder.Alias + "=" + config::DisplayPath(folder.Path));
      }
      out += "Folders:  " + JoinNames(list, ", ") + "\n";
    }
  }
  if (auto [st, fresh] = liveStatus(places); fresh) {
    if (st.Connected) {
      out += "Link:     connected since " + LocalTime(st.Since, "%Y-%m-%d %H:%M") + " (device " +
             st.Device + ")\n";
    } else if (!st.LinkError.empty()) {
      out += "Link:     not connected: " + st.LinkError + " (see the log)\n";
    } else {
      out += "Link:     not connected (see the log)\n";
    }
  }
  if (log) out += "Log:      " + config::DisplayPath(places.Log()) + "\n";
  // Only a refused record: nothing that needs a grant runs then.
  if (const InForce g = grantsInForce(places); !g.problem.empty())
    out += "Grants:   none in force: " + g.problem + "\n";
  return out + permissionsText(places);
}

// The settings a new installation takes from the older executor, as words
// of a notice; what a flag gives is not taken.
std::vector<std::string> takenFromLegacy(const config::Legacy& legacy, const util::FlagSet& flags) {
  std::vector<std::string> taken;
  auto old = legacy.Settings();
  if (!old) return taken;
  if (!old->Server.empty() && !flags.Given("server")) taken.push_back("server " + old->Server);
  if (!old->Name.empty() && !flags.Given("name")) taken.push_back("name " + util::Quote(old->Name));
  if (!old->Root.empty() && !flags.Given("root")) taken.push_back("folder work=" + old->Root);
  if (!old->Folders.empty() && !flags.Given("folder")) {
    std::vector<std::string> list;
    for (const config::Folder& f : old->Folders) list.push_back(f.Alias + "=" + f.Path);
    taken.push_back("folders " + JoinNames(list, ", "));
  }
  if (old->SlotsQuick > 0 && !flags.Given("slots-quick")) {
    taken.push_back("slots_quick " + std::to_string(old->SlotsQuick));
  }
  if (old->SlotsLong > 0 && !flags.Given("slots-long")) {
    taken.push_back("slots_long " + std::to_string(old->SlotsLong));
  }
  return taken;
}

// Says what the install took from the older executor and removes its plain
// token, which has no use any more.
static void reportTakeover(const config::Legacy& legacy, const std::vector<std::string>& taken, std::ostream& out) {
  if (!taken.empty()) out << "Velmora: taken from the old executor: " << JoinNames(taken, "; ") << "\n";
  if (::unlink(legacy.TokenFile.c_str()) == 0) {
    out << "Velmora: the old executor's token file is removed: " << config::DisplayPath(legacy.TokenFile)
        << "\n";
  }
}

int cmdInstall(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Hooks& hooks) {
  util::FlagSet flags("install", "velmora-agent");
  std::string server, token, token_file, root, name, grants_arg;
  int64_t slots_quick = 0, slots_long = 0;
  bool no_start = false, system = false, elevated = false, no_ask = false, upgrade = false;
  std::vector<config::Folder> folder_list;
  flags.String("server", &server, "", "`wss://HOST` of the Velmora server");
  flags.String("token", &token, "",
               "this machine's token (kv_…); visible to others, prefer --token-file -");
  flags.String("token-file", &token_file, "", "`FILE` with the token; - reads it from stdin");
  flags.String("root", &root, "", "`DIR`, the shared folder work (default ~/Velmora)");
  FolderFlag(flags, folder_list, "`ALIAS=PATH`, one more folder (replaces the saved list)");
  flags.String("name", &name, "", "`NAME` of this machine");
  flags.Int("slots-quick", &slots_quick, 0, "`N` parallel quick requests (8)");
  flags.Int("slots-long", &slots_long, 0, "`N` parallel long requests (8)");
  flags.Bool("no-start", &no_start, false, "do not start it now");
  flags.Bool("system", &system, false, "a system service as root (asks sudo once)");
  std::string handoff;
  flags.String("handoff", &handoff, "", "");
  flags.Hide("handoff");
  flags.Bool("elevated", &elevated, false, "with administrator rights (no effect in this build)");
  flags.Hide("elevated");
  flags.String("grants", &grants_arg, "", "what the owner allows: `LIST` (a,b,c) | all | none");
  flags.Bool("no-ask", &no_ask, false, "with --grants: only save, do not ask the system now");
  flags.Bool("upgrade", &upgrade, false,
             "update an installed agent keeping its token and settings");
  if (!flags.Parse(args, err)) return 2;
  if (std::string bad = flags.Given("grants") ? BadGrants(grants_arg, "--grants") : "";
      !bad.empty()) {
    Fail(err, bad);
    return 2;
  }
  if (system && !handoff.empty()) {
    // The root side of the machine-wide form.
    if (auto r = service::InstallSystem(handoff, service::DefaultSystem(), &out, hooks.connectWait);
        !r) {
      Fail(err, r.error().message());
      return r.error().message() == service::kRefusedToken ? 3 : 1;
    }
    return 0;
  }

  const config::Paths places = config::For("user");
  config::File settings = settingsFor(places);
  // What the older executor's install hands over, to tell the owner.
  const auto legacy = config::Load(places.Config()) ? std::nullopt : config::FindLegacy();
  std::vector<std::string> taken =
      legacy ? takenFromLegacy(*legacy, flags) : std::vector<std::string>{};
  if (!server.empty()) settings.Server = server;
  if (!root.empty()) settings.Root = root;
  if (!name.empty()) settings.Name = name;
  if (flags.Given("folder")) settings.Folders = folder_list;
  if (slots_quick != 0) settings.SlotsQuick = slots_quick;
  if (slots_long != 0) settings.SlotsLong = slots_long;
  if (flags.Given("elevated")) settings.Elevated = elevated;
  if (settings.Server.empty()) {
    Fail(err, "--server wss://host is needed on the first installation");
    return 1;
  }
  auto tok = tokenFrom(token, token_file, hooks.in, err);
  // An empty standard input leaves the older executor's token to take over.
  const std::string old_token = legacyToken(places);
  if (!tok && !(token_file == "-" && !old_token.empty())) {
    Fail(err, tok.error().message());
    return 1;
  }
  std::string machine_token = tok ? *tok : std::string();
  if (machine_token.empty() && !config::HasCredentials(places.Token())) {
    machine_token = old_token;
    if (!old_token.empty()) taken.push_back("the token");
  }
  const bool stored = config::HasCredentials(places.Token());
  if (upgrade && machine_token.empty() && !stored) {
    Fail(err, "--upgrade: no installed agent with a token here");
    return 1;
  }
  if (!grants_arg.empty()) {
    auto [names, skipped] = grants::Parse(grants_arg);
    if (!skipped.empty()) {
      out << "Velmora: not for this system, skipped: " << JoinNames(skipped, ", ") << "\n";
    }
    if (auto r = saveChoice(places, !no_ask && !names.empty(), names, hooks.in, err); !r) {
      Fail(err, r.error().message());
      return 1;
    }
  }
  if (machine_token.empty() && !stored && isTerminal(hooks.in)) {
    machine_token = readSecret(
        hooks.in, "This machine's token from the Velmora app (Настройки → Машины): ", err);
  }
  if (auto ca = devCA(); !ca) {
    Fail(err, ca.error().message());
    return 1;
  } else if (!ca->empty()) {
    out << "Velmora: " << DevCAWarning() << "\n";
  }
  if (auto r = service::NotOlder(hooks.program.empty() ? std::string() : hooks.program,
                                 service::ProgramPath());
      !r) {
    Fail(err, r.error().message());
    return 1;
  }
  // Nothing stays replaced unless the installation succeeds.
  const service::Snapshot before(places);
  service::Options opts;
  opts.Places = places;
  opts.Settings = settings;
  opts.Token = machine_token;
  opts.NoStart = no_start;
  opts.Elevated = settings.Elevated;
  opts.Out = &out;
  opts.ConnectWait = hooks.connectWait;
  opts.Program = hooks.program;
  if (system) opts.NoStart = true;
  auto r = service::Install(opts);
  if (r && system) {
    std::map<std::string, std::string> folders;
    if (auto rt = settings.Resolve(places); rt) folders = rt->FolderMap();
    service::SystemForm sys = hooks.system ? hooks.system() : service::DefaultSystem();
    sys.Ask = isTerminal(hooks.in);
    r = service::ToSystem(places, folders, sys);
    if (r) out << "Velmora: the agent runs as the system service (root)\n";
  }
  if (r && !grants_arg.empty()) {
    if (auto [rec, ok] = grants::Load(places.StateDir); ok && rec.LocalMAC.empty()) {
      (void)saveGrantsSigned(places, rec);
    }
  }
  if (!r) {
    const bool refused = r.error().message() == service::kRefusedToken;
    const bool kept = before.HadToken() && !machine_token.empty();
    // A first installation whose agent keeps trying to link stays.
    if (!kept && r.error().message().starts_with(service::kNotLinkedYet)) {
      Fail(err, r.error().message());
      return 1;
    }
    before.Restore();
    Fail(err, r.error().message() + (kept ? "; the earlier token and settings stay" : ""));
    return refused ? 3 : 1;
  }
  if (legacy) reportTakeover(*legacy, taken, out);
  return 0;
}

int cmdUninstall(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  util::FlagSet flags("uninstall", "velmora-agent");
  bool purge = false;
  flags.Bool("purge", &purge, false, "also the settings, token, jobs and logs");
  if (!flags.Parse(args, err)) return 2;
  if (auto r = service::Uninstall(config::For("user"), purge, &out); !r) {
    Fail(err, r.error().message());
    return 1;
  }
  return 0;
}

int cmdStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  util::FlagSet flags("status", "velmora-agent");
  bool json = false;
  flags.Bool("json", &json, false,
             "one JSON object: installed, running, version, device, server, grants");
  if (!flags.Parse(args, err)) return 2;
  const config::Paths places = config::For("user");
  if (json) {
    out << statusJSON(places, service::Query(places)).dump() << "\n";
  } else {
    out << statusText(places);
  }
  return 0;
}

// Whether the names let the agent run programs.
bool RunsPrograms(const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), "terminal") != names.end() ||
         std::find(names.begin(), names.end(), "admin") != names.end();
}

// Jobs outlive the agent: with none running, a withdrawn terminal grant
// stops them here.
void stopJobs(const config::Paths& places, std::ostream& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(places.Jobs(), ec)) return;
  auto store = jobs::Store::New(places.Jobs());
  if (!store) return;
  if (const int n = (*store)->StopAll(); n > 0)
    out << "Velmora: terminal withdrawn; running jobs stopped: " << n << "\n";
}

int cmdGrants(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const Hooks& hooks) {
  util::FlagSet flags("grants", "velmora-agent");
  std::string set;
  bool ask = false;
  flags.String("set", &set, "", "a,b,c | all | none");
  flags.Bool("ask", &ask, false, "ask the system for what is missing (wizard)");
  if (!flags.Parse(args, err)) return 2;
  const bool given = flags.Given("set");
  if (std::string bad = given ? BadGrants(set, "--set") : ""; !bad.empty()) {
    Fail(err, bad);
    return 2;
  }
  const config::Paths places = config::For("user");
  auto [prev, loaded] = grants::Load(places.StateDir);
  // A record nobody signed is no earlier choice: what it lists counts as new.
  if (loaded && !TrustedHere(places, prev)) {
    prev = {};
    loaded = false;
  }
  if (!given && !ask) {
    out << grantsText(places) << permissionsText(places);
    return 0;
  }
  std::vector<std::string> names;
  if (!given) {
    if (!loaded) {
      Fail(err, "nothing is chosen yet: velmora-agent grants --set LIST|all|none --ask");
      return 1;
    }
    names = prev.Grants;
  } else {
    auto [known, skipped] = grants::Parse(set);
    names = known;
    if (!skipped.empty()) {
      out << "Velmora: not for this system, skipped: " << JoinNames(skipped, ", ") << "\n";
    }
    auto creds = config::LoadOrMigrateCredentials(places.Token());
    bool adds = false;
    for (const std::string& n : names) {
      if (std::find(prev.Grants.begin(), prev.Grants.end(), n) == prev.Grants.end()) adds = true;
    }
    if (creds && !creds->ServerPubkey.empty() && adds && !isTerminal(hooks.in)) {
      Fail(err,
           "refused: changing grants on a bound agent requires an interactive terminal or "
           "Velmora settings");
      return 1;
    }
  }
  const bool running = service::Query(places).Running || liveStatus(places).second;
  // The running agent has no terminal for the administrator's password:
  // admin is given here, where it was asked for, and the rest goes to the
  // agent as a plain choice.
  if (running && ask && isTerminal(hooks.in) && grants::Has(names, "admin")) {
    grants::Env env = localEnv(places, hooks.in);
    if (hooks.grantsEnv) hooks.grantsEnv(env);
    if (env.Euid != 0 && !(prev.Applied.contains("admin") && prev.Applied.at("admin"))) {
      if (auto r = saveChoice(places, false, names, hooks.in, err); !r) {
        Fail(err, r.error().message());
        return 1;
      }
      out << "Velmora: saved (" << JoinNames(names, ",") << "); the administrator's password is asked here\n"
          << std::flush;
      std::stop_source stop;
      grants::Outcome o;
      {
        Signals signals(stop);
        env.Applied = grants::Load(places.StateDir).first.Applied;
        grants::EnableAdmin(stop.get_token(), o, env);
      }
      if (const auto e = o.Errors.find("admin"); e != o.Errors.end()) {
        Fail(err, "grant admin: " + e->second);
        return 1;
      }
      out << "Velmora: the agent runs as the system service (root)\n" << permissionsText(places);
      return 0;
    }
  }
  if (running) {
    if (auto r = saveChoice(places, ask, names, hooks.in, err); !r) {
      Fail(err, r.error().message());
      return 1;
    }
    out << "Velmora: saved; the running agent applies it ("
        << (names.empty() ? std::string("none") : JoinNames(names, ",")) << ")\n";
    if (ask) waitDone(places, out, hooks);
    out << permissionsText(places);
    return 0;
  }
  std::stop_source stop;
  util::Result<void> saved = util::Ok();
  {
    Signals signals(stop);
    grants::Env env = localEnv(places, hooks.in);
    if (hooks.grantsEnv) hooks.grantsEnv(env);
    env.Applied = prev.Applied;
    if (ask) {
      // Saved first: an administrator grant hands the record to the system service.
      grants::Saved before;
      before.Grants = names;
      before.Applied = prev.Applied;
      before.Pending = true;
      if (auto r = saveGrantsSigned(places, before); !r) {
        Fail(err, r.error().message());
        return 1;
      }
    }
    const grants::Outcome o = grants::Apply(
        stop.get_token(), loaded ? prev.Grants : std::vector<std::string>{}, names, ask, env);
    for (const auto& [name, text] : o.Errors) {
      err << "velmora-agent: grant " << name << ": " << text << "\n";
    }
    grants::Saved rec;
    rec.Grants = names;
    rec.Applied = env.Applied;
    saved = saveGrantsSigned(places, rec);
  }
  if (!saved) {
    Fail(err, saved.error().message());
    return 1;
  }
  if (loaded && RunsPrograms(prev.Grants) && !RunsPrograms(names)) stopJobs(places, out);
  out << permissionsText(places);
  return 0;
}

int cmdPermissions(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const config::Paths places = config::For("user");
  const std::string first = args.empty() ? std::string() : args[0];
  if (first == "--probe-json") {
    perms::SetStateDir(places.StateDir);
    out << perms::ProbeJSON() << "\n";
    return 0;
  }
  if (first == "--request" || first == "-request") {
    std::vector<std::string> names(args.begin() + 1, args.end());
    if (names.empty()) {
      for (const perms::Perm& p : perms::List()) {
        if (p.Requestable && p.State != "granted") names.push_back(p.Name);
      }
    }
    for (const std::string& n : names) {
      auto r = perms::Request(n);
      if (!r) {
        err << "velmora-agent: " << n << ": " << r.error().message() << "\n";
        continue;
      }
      const auto& [p, note] = *r;
      out << p.Name << ": " << p.State << " " << note << "\n";
      if (p.State != "granted" && !p.How.empty()) out << "  " << p.How << "\n";
    }
    return 0;
  }
  out << grantRows(places) << permissionsText(places);
  return 0;
}

namespace {

void desktopPermissions() {
  for (const perms::Perm& p : perms::List()) {
    if (!p.Requestable || p.State == "granted") continue;
    enum : size_t { kSkip, kRequest };
    const auto answer = dialogs::Choose(
        "Разрешить Velmora Agent: " + p.Title + "?\n\n" + p.How, {"Пропустить", "Запросить"});
    if (answer != kRequest) continue;
    if (auto r = perms::Request(p.Name); !r) dialogs::Message(p.Title + ": " + r.error().message());
  }
}

// Why the desktop mode ends without having done its work, on standard
// error and in the log: it never ends without a word.
int desktopGaveUp(const config::Paths& places, std::ostream& err, int code, std::string why = "") {
  if (!dialogs::Trouble().empty()) {
    why = "окно не показать: " + dialogs::Trouble();
  } else if (why.empty()) {
    why = "настройка отменена";
  }
  const std::string line =
      why + "; в терминале агента настраивает команда velmora-agent install --server wss://АДРЕС --token-file -";
  err << "velmora-agent: " << line << "\n";
  if (logx::ToFile(places.Log())) logx::Error("desktop: %s", line);
  return code;
}

int desktopSetup(const config::Paths& places, const Hooks& hooks, std::ostream& err) {
  std::ostringstream notices;
  config::File settings = settingsFor(places);
  auto [address, ok] =
      dialogs::Ask("Velmora Agent подключает этот компьютер к Velmora.\n\nАдрес сервера Velmora:",
                   settings.Server.empty() ? "wss://" : settings.Server, false);
  if (!ok) return desktopGaveUp(places, err, 1);
  if (auto u = config::WSURL(address); !u) {
    dialogs::Message("Адрес сервера: " + u.error().message());
    return desktopGaveUp(places, err, 1, "адрес сервера: " + u.error().message());
  }
  settings.Server = address;
  auto [token, given] = dialogs::Ask(
      "Токен этого компьютера из приложения Velmora (Настройки → Машины → Добавить). Он "
      "начинается с kv_:",
      "", true);
  if (!given) return desktopGaveUp(places, err, 1);
  service::Options opts;
  opts.Places = places;
  opts.Settings = settings;
  opts.Token = token;
  opts.Elevated = settings.Elevated;
  opts.Out = &notices;
  opts.ConnectWait = hooks.connectWait;
  if (auto r = service::Install(opts); !r) {
    dialogs::Message("Не получилось: " + r.error().message() + "\n\n" + notices.str());
    return desktopGaveUp(places, err, 1, "не получилось: " + r.error().message());
  }
  dialogs::Message("Готово: Velmora Agent работает и запускается вместе с системой.\n\n" +
                   notices.str());
  return 0;
}

// The status report of the desktop dialog: in the dialogs' language, and
// nothing that needs a terminal.
std::string desktopStatus(const config::Paths& places) {
  const service::State s = service::Query(places);
  std::string out = util::Format("Velmora Agent %s\n\n", version::kVersion);
  if (s.Running) {
    out += "Агент работает";
    if (s.Note == service::kWithoutSystemd) out += " (после перезагрузки сам не запустится)";
    out += ".\n";
  } else if (s.Installed) {
    out += "Агент установлен, но сейчас не запущен.\n";
  } else {
    out += "Агент не установлен.\n";
  }
  if (const std::string bad = settingsFault(places); !bad.empty()) {
    out += "Настройки не читаются, агент с ними не запустится: " + bad + "\n";
  } else if (auto f = config::Load(places.Config()); f) {
    out += "Сервер: " + f->Server + "\n";
  }
  if (auto [st, fresh] = liveStatus(places); fresh) {
    if (st.Connected) {
      out += "Связь с сервером есть с " + LocalTime(st.Since, "%d.%m.%Y %H:%M") + ".\n";
    } else if (!st.LinkError.empty()) {
      out += "Связи с сервером нет: " + st.LinkError + "\n";
    } else {
      out += "Связи с сервером нет.\n";
    }
  }
  return out;
}

int desktop(const Hooks& hooks, std::ostream& err) {
  const config::Paths places = config::For("user");
  if (!config::Load(places.Config()) || !config::HasCredentials(places.Token())) {
    return desktopSetup(places, hooks, err);
  }
  for (;;) {
    enum : size_t { kLog, kPermissions, kDone };
    const auto answer = dialogs::Choose(desktopStatus(places), {"Журнал", "Разрешения…", "Готово"});
    if (!answer && !dialogs::Trouble().empty()) return desktopGaveUp(places, err, 1);
    if (answer == kPermissions) {
      desktopPermissions();
      continue;
    }
    if (answer == kLog) dialogs::OpenFile(places.Log());
    return 0;
  }
}

}  // namespace

int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const Hooks& hooks) {
  if (args.size() < 2) {
    if (hooks.desktop.value_or(dialogs::FromDesktop(args))) return desktop(hooks, err);
    out << usage();
    return 2;
  }
  const std::string& word = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (word == "run") return cmdRun(rest, err, hooks);
  if (word == "install") return cmdInstall(rest, out, err, hooks);
  if (word == "uninstall") return cmdUninstall(rest, out, err);
  if (word == "status") return cmdStatus(rest, out, err);
  if (word == "grants") return cmdGrants(rest, out, err, hooks);
  if (word == "permissions") return cmdPermissions(rest, out, err);
  if (word == "restart") {
    const config::Paths places = config::For("user");
    if (const std::string bad = settingsFault(places); !bad.empty()) {
      Fail(err, bad + "; the agent was not restarted");
      return 1;
    }
    if (auto r = service::Restart(places); !r) {
      Fail(err, r.error().message());
      return 1;
    }
    return 0;
  }
  if (word == "version" || word == "-v" || word == "--version") {
    out << version::line() << "\n";
    return 0;
  }
  if (word == "help" || word == "-h" || word == "--help") {
    out << usage();
    return 0;
  }
  if (word == "__job" && rest.size() == 1) return jobs::RunWrapper(rest[0]);
  err << "velmora-agent: unknown command " << util::Quote(word) << "\n\n" << usage();
  return 2;
}

}  // namespace cli
