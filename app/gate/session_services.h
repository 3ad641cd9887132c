#pragma once

// The background services a signed-in session starts after its state: the
// device link, the updater and the child chat windows. These are
// not built yet; the Inert implementations do nothing and say so in their
// names, and their own work replaces them.

#include <QCoroTask>

class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual QCoro::Task<> start() = 0;
  virtual QCoro::Task<> stop() = 0;
};

class SessionUpdater {
 public:
  virtual ~SessionUpdater() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class SessionWindows {
 public:
  virtual ~SessionWindows() = default;
  virtual QCoro::Task<> start() = 0;
  // Takes the unsent messages of open child windows into the main state.
  virtual void takeAll() = 0;
  virtual QCoro::Task<> stop() = 0;
};

class InertBridge final : public Bridge {
 public:
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
};

class InertUpdater final : public SessionUpdater {
 public:
  void start() override {}
  void stop() override {}
};

class InertChatWindows final : public SessionWindows {
 public:
  QCoro::Task<> start() override { co_return; }
  void takeAll() override {}
  QCoro::Task<> stop() override { co_return; }
};
