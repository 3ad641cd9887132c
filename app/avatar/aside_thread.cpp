#include "avatar/aside_thread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <cstdlib>

namespace avatar {

namespace {

class AsideThread {
 public:
  bool run(const std::function<void()>& work) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool->contains(QThread::currentThread())) return false;
    QMutexLocker one(&_callers);
    {
      QMutexLocker lock(&_state);
      if (_closed) return false;
      if (!_running) {
        if (!pool->tryStart([this, pool] { _loop(pool); })) return false;
        _running = true;
      }
      _work = &work;
      _job.release();
    }
    _done.acquire();
    return true;
  }

  // At exit the thread goes at once: the pool waits for it.
  void close() {
    QMutexLocker one(&_callers);
    QMutexLocker lock(&_state);
    _closed = true;
    if (!_running) return;
    _work = nullptr;
    _job.release();
  }

 private:
  void _loop(QThreadPool* pool) {
    // While it waits for frames the thread is not the pool's to count. It
    // waits as long as the pool keeps an idle thread: a rest between two
    // frames wakes nothing.
    pool->releaseThread();
    for (;;) {
      if (!_job.tryAcquire(1, pool->expiryTimeout())) {
        QMutexLocker lock(&_state);
        // A frame handed over as the wait ended is still run.
        if (!_job.tryAcquire(1)) {
          _running = false;
          break;
        }
      }
      if (!_work) {
        QMutexLocker lock(&_state);
        _running = false;
        break;
      }
      (*_work)();
      _done.release();
    }
    pool->reserveThread();
  }

  QMutex _callers;  // one hand-off at a time
  QMutex _state;    // _running and _closed
  bool _running = false;
  bool _closed = false;
  QSemaphore _job, _done;
  const std::function<void()>* _work = nullptr;
};

AsideThread& asideThread() {
  static AsideThread* thread = [] {
    // The pool waits for its threads as the application or the process ends:
    // the kept one is let go first (the pool is made before this is set up).
    QThreadPool::globalInstance();
    qAddPostRoutine([] { asideThread().close(); });
    std::atexit([] { asideThread().close(); });
    return new AsideThread;
  }();
  return *thread;
}

}  // namespace

bool runAside(const std::function<void()>& work) { return asideThread().run(work); }

}  // namespace avatar
