// The program Velmora: a second start hands its request to the first
// instance and leaves; a first loads the font configuration on a thread of
// its own and, meanwhile, Qt with the runner's library beside it, then runs
// that. It links no Qt itself, so the dynamic linker loads Qt only once the
// thread runs.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/start_apart.h"
#include "platform/heap_arenas.h"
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

// A first instance that holds the lock and answers at once takes the request
// here, before Qt loads. Anything less certain (no such folder, no lock
// held, nobody answering yet, arguments that are not UTF-8) is left to the
// runner's library, which also waits for a first instance still starting
// and starts as the first when none answers.
bool forwardedEarly(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == instance_frame::kChildFlag) return false;
  for (std::string_view arg : args)
    if (!instance_frame::isUtf8(arg)) return false;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || instance_frame::notPrivate(runtime) || !instance_frame::lockHeld(runtime)) return false;
  const instance_frame::SocketAddress address(runtime, instance_frame::kSocketName);
  return instance_frame::handOver(address, instance_frame::frameOf(args), 500, 3000) ==
         instance_frame::Reach::delivered;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: each thread that allocates before the cap keeps an
  // arena of its own.
  platform::boundHeapArenas();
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
