#include "platform/first_frame.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Waiting {
  QPointer<QObject> context;
  std::function<void()> then;
};

struct Wait {
  bool armed = false;
  quint64 arming = 0;
  std::vector<Waiting> work;
};

Wait& wait() {
  static Wait w;
  return w;
}

}  // namespace

void FirstFrame::arm(std::chrono::milliseconds fallback) {
  Wait& w = wait();
  if (w.armed) return;
  w.armed = true;
  // A fallback of an earlier arming does not release this one.
  QTimer::singleShot(fallback, qApp, [arming = ++w.arming] {
    if (wait().arming == arming) release();
  });
}

void FirstFrame::release() {
  Wait& w = wait();
  if (!w.armed) return;
  w.armed = false;
  for (Waiting& item : std::exchange(w.work, {}))
    if (item.context) item.then();
}

bool FirstFrame::waiting() { return wait().armed; }

void FirstFrame::after(QObject* context, std::function<void()> then) {
  Wait& w = wait();
  if (!w.armed) {
    then();
    return;
  }
  w.work.push_back({context, std::move(then)});
}

}  // namespace platform
