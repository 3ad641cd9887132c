#include "platform/alert_sound.h"

#include <QApplication>
#include <QLoggingCategory>
#include <dlfcn.h>

Q_LOGGING_CATEGORY(lcAlertSound, "velmora.platform.sound")

namespace platform {

namespace {

// The few libcanberra calls used, bound at run time.
struct Canberra {
  using Create = int (*)(void**);
  using Play = int (*)(void*, unsigned, ...);
  void* lib = nullptr;
  void* context = nullptr;
  Play play = nullptr;

  Canberra() {
    lib = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      qCInfo(lcAlertSound) << "libcanberra missing; alerts ring the bell";
      return;
    }
    const auto create = reinterpret_cast<Create>(dlsym(lib, "ca_context_create"));
    play = reinterpret_cast<Play>(dlsym(lib, "ca_context_play"));
    if (!create || !play || create(&context) != 0) {
      qCWarning(lcAlertSound) << "libcanberra gave no context";
      context = nullptr;
      play = nullptr;
    }
  }
};

class LinuxAlertSound : public AlertSound {
 public:
  void play() override {
    static Canberra ca;
    if (ca.play && ca.context) {
      const int rc = ca.play(ca.context, 0, "event.id", "complete", "event.description", "Timer finished",
                             static_cast<const char*>(nullptr));
      if (rc == 0) return;
      qCInfo(lcAlertSound) << "libcanberra could not play:" << rc;
    }
    QApplication::beep();
  }
  void pulse() override {}
};

}  // namespace

AlertSound& systemAlertSound() {
  static LinuxAlertSound sound;
  return sound;
}

}  // namespace platform
