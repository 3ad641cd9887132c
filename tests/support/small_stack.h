#pragma once

// Runs work on a thread with a small stack (1 MiB by default, a Windows main
// thread's), to show that a walk over a deep tree does not recurse per level.
//
//   vtest::onSmallStack([&] { collect(deep); });

#include <QThread>
#include <functional>
#include <memory>

namespace vtest {

inline void onSmallStack(const std::function<void()>& work, uint stackBytes = 1u << 20) {
  std::unique_ptr<QThread> thread(QThread::create(work));
  thread->setStackSize(stackBytes);
  thread->start();
  thread->wait();
}

}  // namespace vtest
