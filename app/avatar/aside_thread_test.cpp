#include "avatar/aside_thread.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <set>

namespace {

// Frames handed aside run on a pool thread, the same one frame after frame
// while the pool keeps idle threads, and it leaves the pool its full count
// meanwhile; once it has let go, the next frame takes one again. From a pool
// thread nothing is handed over.
TEST(AsideThread, FramesRunOnOneKeptPoolThreadThatTheLimitDoesNotCount) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int limit = pool->maxThreadCount(), expiry = pool->expiryTimeout();
  pool->setMaxThreadCount(1);
  pool->setExpiryTimeout(-1);
  const auto threadOf = [] {
    QThread* on = nullptr;
    EXPECT_TRUE(avatar::runAside([&] { on = QThread::currentThread(); }));
    return on;
  };
  threadOf();  // a thread kept from before waits on the new terms from here
  std::set<QThread*> threads;
  for (int i = 0; i < 20; ++i) {
    threads.insert(threadOf());
    EXPECT_EQ(pool->activeThreadCount(), 0) << "the kept thread is not counted";
  }
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), QThread::currentThread());
  EXPECT_TRUE(pool->contains(*threads.begin()));

  // With the limit at one, a task started while the thread is kept runs at
  // once, and from it nothing is handed aside.
  QSemaphore ran;
  bool inner = true, innerRan = false;
  pool->start([&] {
    inner = avatar::runAside([&] { innerRan = true; });
    ran.release();
  });
  ran.acquire();
  EXPECT_FALSE(inner);
  EXPECT_FALSE(innerRan);

  pool->setExpiryTimeout(0);
  threadOf();           // the kept thread lets go after this one
  pool->waitForDone();  // and the pool sees it done
  EXPECT_EQ(pool->activeThreadCount(), 0);
  EXPECT_NE(threadOf(), nullptr);
  pool->setExpiryTimeout(expiry);
  pool->setMaxThreadCount(limit);
}

}  // namespace
