#pragma once

// An in-process window facility for tests: windows are records on a shared
// desk, channels are direct handler calls, and window changes are told when
// the test says so. Each TestWindows is the facility as one window sees it;
// a call on "kavri/main" reaches the main handler with that window's id, as
// the real link does once the window proved itself.

#include <map>
#include <memory>
#include <vector>

#include "platform/async.h"
#include "platform/window_facility.h"

namespace vtest {

struct TestDesk {
  struct Window {
    QString argument;
    bool shown = false;
    bool hidden = false;
  };
  // Every window, the main one ("0") among them.
  std::map<QString, Window> windows{{QStringLiteral("0"), {}}};
  platform::MainHandler main;
  std::map<QString, platform::MethodHandler> served;
  int nextId = 1;
  int creates = 0;
  int fronts = 0;
  std::vector<QString> shows;
  // (window, method) of every call on a window's own channel.
  std::vector<std::pair<QString, QString>> windowCalls;
  // Failure knobs.
  bool failCreate = false, failOthers = false, failShow = false;
  // The next create waits until this latch is set, when given.
  std::shared_ptr<platform::Latch> holdCreate;

  // A window made outside the facility (another app window, say).
  QString add(const QString& argument);
};

class TestWindows final : public platform::WindowFacility {
 public:
  TestWindows(std::shared_ptr<TestDesk> desk, QString own) : _desk(std::move(desk)), _own(std::move(own)) {}

  QString ownId() const override { return _own; }
  QCoro::Task<QString> create(QString argument) override;
  QCoro::Task<> show(QString window) override;
  QCoro::Task<> front() override;
  QCoro::Task<> hide() override;
  QCoro::Task<std::map<QString, QString>> others() override;
  void serveMain(platform::MainHandler handler) override;
  QCoro::Task<Json> callMain(QString method, Json argument) override;
  void serveWindow(platform::MethodHandler handler) override;
  QCoro::Task<Json> callWindow(QString window, QString method, Json argument) override;

  // A window is gone: its record goes and the change is told.
  void close(const QString& window);
  void changed() { Q_EMIT windowsChanged(); }
  TestDesk& desk() { return *_desk; }

 private:
  std::shared_ptr<TestDesk> _desk;
  QString _own;
};

}  // namespace vtest
