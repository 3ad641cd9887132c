#pragma once

// The background services a signed-in session starts after its state: the
// device link, the updater and the child chat windows, and the parts of a
// session the home shell gets. The Inert implementations do nothing and say
// so in their names; the shell makes the real ones.

#include <QCoroTask>
#include <QMargins>
#include <functional>

#include "core/json.h"

class AppState;
class QObject;
class QWidget;

class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual QCoro::Task<> start() = 0;
  virtual QCoro::Task<> stop() = 0;
  // Whether the link is up now; call runs on each change while context lives.
  virtual bool connected() const { return false; }
  virtual void onChanged(QObject* context, std::function<void()> call) {
    Q_UNUSED(context);
    Q_UNUSED(call);
  }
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
  // Whether chats open in windows of their own at all, and this chat.
  virtual bool opensWindows() const = 0;
  virtual bool opensWindow(const Json& row) const = 0;
  // Opens the chat in its own window (or shows the one it has).
  virtual QCoro::Task<> openWindow(Json row) = 0;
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
  bool opensWindows() const override { return false; }
  bool opensWindow(const Json&) const override { return false; }
  QCoro::Task<> openWindow(Json) override { co_return; }
};

// The parts of an entered session that the home shell gets, and what the
// shell hands down with them.
struct SessionParts {
  AppState* state = nullptr;
  Bridge* bridge = nullptr;
  SessionUpdater* updater = nullptr;
  SessionWindows* windows = nullptr;
  // The update banner over the sidebar and what redraws it; none, or a null
  // view: no banner.
  struct Banner {
    QWidget* view = nullptr;
    std::function<void()> refresh;
  };
  std::function<Banner(QMargins margin)> updateBanner{};
  // Starts the desktop's background services once the home shell is up.
  std::function<void()> startDesktop{};
};

