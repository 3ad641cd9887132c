// The program Velmora: a second start hands its request to the first
// instance and leaves; a first loads the font configuration on a thread of
// its own and, meanwhile, Qt with the runner's library beside it, then runs
// that. It links no Qt itself, so the dynamic linker loads Qt only once the
// thread runs.

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/start_apart.h"
#include "instance_frame.h"
#include "runner_entry.h"

namespace {

// The folder of this program.
std::string programDir() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  path.resize(std::size_t(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void joinFonts(void* context) {
  auto* fonts = static_cast<start_apart::Thread*>(context);
  if (fonts->joinable()) fonts->join();
}

// A first instance listening in the runtime folder takes the request here,
// before Qt loads. Anything less certain (no such folder, nobody listening
// yet, arguments that are not UTF-8) is left to the runner's library, which
// also waits for a first instance still starting.
bool forwardedEarly(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == instance_frame::kChildFlag) return false;
  for (std::string_view arg : args)
    if (!instance_frame::isUtf8(arg)) return false;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || instance_frame::notPrivate(runtime)) return false;
  const std::string path = std::string(runtime) + "/" + std::string(instance_frame::kSocketName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  // Connected: the request is the first instance's now, sent in full or not.
  if (const std::optional<std::string> frame = instance_frame::frameOf(args)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
    std::size_t sent = 0;
    while (sent < frame->size()) {
      const ssize_t n = ::send(fd, frame->data() + sent, frame->size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += std::size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{fd, POLLOUT, 0};
      if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0) break;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (forwardedEarly(argc, argv)) return 0;
  // Fontconfig is opened, not linked: linked, it and the libraries it needs would stand
  // ahead of Qt in every symbol look-up the dynamic linker makes for Qt and the app.
  start_apart::Thread fonts;
  if (void* fc = ::dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_LOCAL))
    if (auto init = reinterpret_cast<int (*)()>(::dlsym(fc, "FcInit"))) fonts = start_apart::Thread([init] { init(); });
  const std::string library = programDir() + "/libvelmora-runner.so";
  // Global, as the libraries a program links are: Qt's plugins and the app's libraries see them.
  void* runner = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  auto entry = runner ? reinterpret_cast<VelmoraRunnerEntry>(::dlsym(runner, VELMORA_RUNNER_ENTRY_SYMBOL)) : nullptr;
  if (!entry) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "Не удалось запустить Velmora: %s\n", why ? why : library.c_str());
    fonts.join();
    return 1;
  }
  const int code = entry(argc, argv, &joinFonts, &fonts);
  joinFonts(&fonts);
  return code;
}

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside the web pages' engine frees some objects through another
// type: a sanitized build must not end at the second page.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
