// The local server: the fake server over TLS with its own authority, seeded
// with a believable account, for trying the app by hand (scripts/run starts
// it).
//
//   velmora-fake-server [--ca FILE] [--parent PID]
//
// It writes the authority's certificate to FILE (default
// $TMPDIR/velmora-fake-ca.pem), prints its address and then "CA: FILE", and
// runs until SIGTERM, SIGINT or SIGHUP, or until the process PID (its
// parent) ends.

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "api/device_proof.h"
#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_seed.h"
#include "fake_server.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

int usage(const char* why) {
  std::fprintf(stderr,
               "velmora-fake-server: %s\nusage: velmora-fake-server [--ca FILE] [--parent PID]\n",
               why);
  return 2;
}

std::string defaultCaPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fake-ca.pem";
}

}  // namespace

int main(int argc, char** argv) {
  std::string caPath = defaultCaPath();
  long parent = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    std::string_view name = arg;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if ((arg == "--ca" || arg == "--parent") && i + 1 < argc) {
      value = argv[++i];
    }
    if (name == "--ca" && !value.empty()) {
      caPath = value;
    } else if (name == "--parent" && !value.empty()) {
      char* end = nullptr;
      const std::string text(value);
      parent = std::strtol(text.c_str(), &end, 10);
      if (*end || parent <= 1) return usage("--parent needs a process id");
    } else {
      return usage(("unknown argument " + std::string(arg)).c_str());
    }
  }

  // Signals only write to a pipe; the loop reads it and quits.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // whoever read the address may stop listening
  if (parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;  // it ended before we asked
  }

  QCoreApplication app(argc, argv);
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

  vtest::FakeServer server(vtest::TlsOptions{"127.0.0.1"});
  {
    std::ofstream ca(caPath, std::ios::trunc);
    ca << server.caPem();
    if (!ca.flush()) {
      std::fprintf(stderr, "velmora-fake-server: cannot write %s\n", caPath.c_str());
      return 1;
    }
  }
  vtest::FakeAuth auth(server,
                       vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
  vtest::FakeChats chats(server, auth);
  vtest::seedDemo(auth, chats);

  std::printf("%s\nCA: %s\n", server.baseUrl().c_str(), caPath.c_str());
  std::fflush(stdout);
  const int status = QCoreApplication::exec();
  server.stop();  // no handler runs once the routes' data goes
  return status;
}
