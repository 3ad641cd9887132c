#include "reply/script_engines.h"

#include <mutex>

#include "platform/heap.h"

namespace rich {

namespace {
std::mutex engines;
int living = 0;
}  // namespace

void scriptEngineMade() {
  std::lock_guard lock(engines);
  ++living;
}

void scriptEngineGone() {
  std::lock_guard lock(engines);
  if (--living > 0) return;
  living = 0;
  platform::pageOutLibrary("libQt6Qml");
}

}  // namespace rich
