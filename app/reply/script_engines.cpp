#include "reply/script_engines.h"

#include <QMetaObject>
#include <QObject>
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

void letGoOfScriptLibrary() {
  std::lock_guard lock(engines);
  if (living == 0) platform::pageOutLibrary("libQt6Qml");
}

bool dropOnWorker(QObject* worker, const std::function<bool()>& drop) {
  bool dropped = false;
  QMetaObject::invokeMethod(worker, [&] { dropped = drop(); }, Qt::BlockingQueuedConnection);
  return dropped;
}

}  // namespace rich
