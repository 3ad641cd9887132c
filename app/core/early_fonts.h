#pragma once

// The first view's font files, which the runner registers on a thread of its own
// while it loads the app library, after Qt's font database has been read: the
// app's own registration of its first fonts then finds them there. The runner
// keeps one EarlyFonts for the whole run and hands its address to the app in
// the application property kProperty.

#include <QString>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace early_fonts {

inline constexpr char kProperty[] = "velmora.earlyFonts";

// In the app's font folder: the sign-in view's weights (sans 400 and 600, serif 700).
inline constexpr const char* kFiles[] = {"VelmoraSans-400.ttf", "VelmoraSans-600.ttf", "VelmoraSerif-700.ttf"};

struct EarlyFonts {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::vector<std::pair<QString, int>> registered;  // file path, font id (negative: not loaded)

  void finish(std::vector<std::pair<QString, int>> files) {
    {
      std::lock_guard guard(lock);
      registered = std::move(files);
      finished = true;
    }
    done.notify_all();
  }
  // Waits for the runner's thread; what it registered.
  std::vector<std::pair<QString, int>> wait() {
    std::unique_lock guard(lock);
    done.wait(guard, [this] { return finished; });
    return registered;
  }
};

}  // namespace early_fonts
