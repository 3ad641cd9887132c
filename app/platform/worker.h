#pragma once

// A background thread that runs jobs one after another in the order posted,
// so disk work never holds up the UI thread.
//
//   auto bytes = co_await platform::Worker::disk().run<QByteArray>([path] { return read(path); });
//
// run() resumes its caller on the UI thread through the application's event
// loop; without an application it runs the job at once on the caller's
// thread. drain() blocks until every job posted so far has run: the app's
// exit path calls it so that queued writes reach the disk.

#include <QCoroTask>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/async.h"

class QObject;

namespace platform {

class Worker {
 public:
  Worker();
  // Drains, then stops the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The process's disk worker: preference files and the file secret store.
  // Never destroyed, so stores that outlive main() can still drain it.
  static Worker& disk();

  // Queues job; an exception it throws is logged and dropped.
  void post(std::function<void()> job);
  // Blocks until every job posted before the call has run.
  void drain();

  // Runs job on the worker; the task ends on the UI thread with its value or
  // its exception.
  QCoro::Task<> run(std::function<void()> job);
  template <typename T>
  QCoro::Task<T> run(std::function<T()> job) {
    auto out = std::make_shared<std::optional<T>>();
    std::function<void()> body = [out, job = std::move(job)] { out->emplace(job()); };
    co_await run(std::move(body));
    co_return std::move(**out);
  }

 private:
  struct Done {
    Latch latch;
    std::exception_ptr error;
  };

  void loop();
  // Hands fn to the UI thread's loop; false when no application takes it.
  bool toUiThread(std::function<void()> fn);
  // No application loop to come back on: run() does the job in place.
  static bool runsInPlace();

  std::mutex _m;
  std::condition_variable _wake;
  std::condition_variable _idle;
  std::deque<std::function<void()>> _jobs;
  bool _busy = false;
  bool _stop = false;
  std::thread _thread;

  // Lives on the UI thread, a child of the application; cleared under _m
  // when it goes, so the worker never posts to a dead receiver.
  class Receiver;
  QObject* _receiver = nullptr;
};

}  // namespace platform
