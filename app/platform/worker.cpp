#include "platform/worker.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QThread>

namespace platform {

namespace {
Q_LOGGING_CATEGORY(lcWorker, "velmora.worker")

void runLogged(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    qCWarning(lcWorker) << "background job failed:" << e.what();
  } catch (...) {
    qCWarning(lcWorker) << "background job failed";
  }
}
}  // namespace

class Worker::Receiver : public QObject {
 public:
  Receiver(Worker* owner, QObject* parent) : QObject(parent), _owner(owner) {}
  ~Receiver() override {
    if (!_owner) return;
    std::lock_guard lock(_owner->_m);
    _owner->_receiver = nullptr;
  }
  Worker* _owner;
};

Worker::Worker() = default;

Worker::~Worker() {
  drain();
  {
    std::lock_guard lock(_m);
    _stop = true;
    if (_receiver) static_cast<Receiver*>(_receiver)->_owner = nullptr;
  }
  _wake.notify_all();
  if (_thread.joinable()) _thread.join();
}

Worker& Worker::disk() {
  static auto* worker = new Worker;
  return *worker;
}

void Worker::post(std::function<void()> job) {
  {
    std::lock_guard lock(_m);
    _jobs.push_back(std::move(job));
    if (!_thread.joinable()) _thread = std::thread([this] { loop(); });
  }
  _wake.notify_one();
}

void Worker::drain() {
  std::unique_lock lock(_m);
  _idle.wait(lock, [this] { return _jobs.empty() && !_busy; });
}

void Worker::loop() {
  std::unique_lock lock(_m);
  for (;;) {
    _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
    if (_jobs.empty()) return;
    auto job = std::move(_jobs.front());
    _jobs.pop_front();
    _busy = true;
    lock.unlock();
    runLogged(job);
    lock.lock();
    _busy = false;
    if (_jobs.empty()) _idle.notify_all();
  }
}

bool Worker::runsInPlace() {
  auto* app = QCoreApplication::instance();
  return !app || app->thread() != QThread::currentThread();
}

bool Worker::toUiThread(std::function<void()> fn) {
  std::lock_guard lock(_m);
  if (!_receiver) return false;
  return QMetaObject::invokeMethod(_receiver, std::move(fn), Qt::QueuedConnection);
}

QCoro::Task<> Worker::run(std::function<void()> job) {
  if (runsInPlace()) {
    job();
    co_return;
  }
  {
    std::lock_guard lock(_m);
    if (!_receiver) _receiver = new Receiver(this, QCoreApplication::instance());
  }
  auto done = std::make_shared<Done>();
  post([this, done, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      done->error = std::current_exception();
    }
    // Without a receiver the application is going away and nobody resumes.
    toUiThread([done] { done->latch.set(); });
  });
  co_await done->latch.wait();
  if (done->error) std::rethrow_exception(done->error);
}

}  // namespace platform
