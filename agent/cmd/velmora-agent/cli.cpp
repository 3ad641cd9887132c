#include "cmd/velmora-agent/cli.h"

#include <csignal>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "internal/agent/sync.h"
#include "internal/config/config.h"
#include "internal/jobs/jobs.h"
#include "internal/lock/lock.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/util/filepath.h"
#include "internal/util/flags.h"
#include "internal/util/format.h"
#include "internal/version/version.h"

namespace cli {

namespace {

void Fail(std::ostream& err, std::string_view text) { err << "velmora-agent: " << text << "\n"; }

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

// The commands that the command line knows but that are not built yet.
constexpr const char* kLater[] = {"install", "uninstall",   "status",
                                  "grants",  "permissions", "restart"};

std::string usage() {
  static constexpr const char* kUsage =
      "Velmora Agent %s — this machine in Velmora\n"
      "\n"
      "  velmora-agent install --server wss://HOST --token kv_…   install (or update) and start\n"
      "        [--root DIR] [--folder ALIAS=PATH]… [--name NAME] [--slots-quick N] [--slots-long "
      "N]\n"
      "        [--token-file FILE|-] [--no-start] [--upgrade]\n"
      "        [--grants LIST|all|none [--no-ask]]\n"
      "        [--elevated]                     with administrator rights (asks UAC)\n"
      "        (not available yet)\n"
      "  velmora-agent status [--json]           running? connected? permissions "
      "(not available yet)\n"
      "  velmora-agent grants [--set LIST|all|none] [--ask]   "
      "what the owner allows this agent (LIST: a,b,c) (not available yet)\n"
      "  velmora-agent permissions [--request [NAME…]]   (not available yet)\n"
      "  velmora-agent restart                   (not available yet)\n"
      "  velmora-agent uninstall [--purge]       --purge also removes settings, token, jobs and "
      "logs (not available yet)\n"
      "  velmora-agent version\n"
      "  velmora-agent run                       the agent itself (started by the service)\n";
  return util::Format(kUsage, version::kVersion);
}

std::string expand(std::string_view path) {
  if (path.empty()) return {};
  if (path == "~" || path.starts_with("~/")) return paths::Expand(path);
  return std::string(path);
}

int cmdRun(const std::vector<std::string>& args, std::ostream& err, const Hooks& hooks) {
  util::FlagSet flags("run");
  std::string server, token_file, root, log, name, jobs_dir;
  int64_t slots_quick = 0, slots_long = 0;
  std::vector<config::Folder> folder_list;
  flags.String("server", &server, "", "wss://host (instead of the installed settings)");
  flags.String("token-file", &token_file, "", "the machine's token file");
  flags.String("root", &root, "~/Velmora", "the folder `work`");
  flags.Var(
      "folder",
      [&](std::string_view v) -> util::Result<void> {
        auto f = config::ParseFolder(v);
        if (!f) return f.error();
        folder_list.push_back(std::move(*f));
        return util::Ok();
      },
      [] { return std::string(); }, "ALIAS=PATH, one more folder");
  flags.String("log", &log, "", "log file (stderr when not given)");
  flags.String("name", &name, "", "this machine's name");
  flags.Int("slots-quick", &slots_quick, 8, "");
  flags.Int("slots-long", &slots_long, 8, "");
  flags.String("jobs-dir", &jobs_dir, "", "");
  if (!flags.Parse(args, err)) return 2;

  const config::Paths places = config::For("user");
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
    if (auto r = logx::ToFile(rt->LogFile); !r) Fail(err, r.error().message());
  }
  if (!rt) {
    logx::Error("%v", rt.error());
    Fail(err, rt.error().message());
    return 2;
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

  std::stop_source stop;
  std::stop_callback outer(hooks.stop, [&] { stop.request_stop(); });
  int result = 0;
  {
    Signals signals(stop);
    if (auto r = agent::Run(stop.get_token(), *rt, hooks.agent); !r) {
      logx::Error("%v", r.error());
      Fail(err, r.error().message());
      result = 1;
    }
  }
  (*held)();
  return result;
}

int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const Hooks& hooks) {
  if (args.size() < 2) {
    out << usage();
    return 2;
  }
  const std::string& word = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (word == "run") return cmdRun(rest, err, hooks);
  if (word == "version" || word == "-v" || word == "--version") {
    out << version::line() << "\n";
    return 0;
  }
  if (word == "help" || word == "-h" || word == "--help") {
    out << usage();
    return 0;
  }
  for (const char* later : kLater) {
    if (word == later) {
      Fail(err, word + " is not available yet");
      return 1;
    }
  }
  if (word == "__job" && rest.size() == 1) return jobs::RunWrapper(rest[0]);
  err << "velmora-agent: unknown command " << util::Quote(word) << "\n\n" << usage();
  return 2;
}

}  // namespace cli
