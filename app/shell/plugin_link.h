#pragma once

// A child chat window's link to its own window (the runner's "kavri/window")
// and to the main window ("kavri/main"). Every operation first waits until
// the runner has set the window up, or until waiting was given up.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/json.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/window_facility.h"

class PluginLink {
 public:
  using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
  static constexpr int kAttempts = 50;
  static constexpr std::chrono::milliseconds kPause{100};

  // Null channels: the process's ones at each use; a null facility fails each use.
  PluginLink(QString window, platform::WindowFacility* facility, platform::MethodChannels* channels = nullptr);

  const QString& window() const { return _window; }
  // The pause between two attempts; a timer unless a test sets its own.
  Wait wait;

  // Never fails.
  QCoro::Task<> ready();
  // A call to the main window; its failures reach the caller.
  QCoro::Task<Json> ask(QString method, Json argument);
  // Failures are ignored.
  QCoro::Task<> title(QString text);
  QCoro::Task<> serve(platform::MethodHandler handler);
  // Through the runner, else by hiding the window.
  QCoro::Task<> close();
  QCoro::Task<> show();

  // Attempts made by the wait for the runner so far.
  int attempts() const { return _shared->attempts; }

 private:
  struct Shared {
    QString window;
    platform::WindowFacility* facility = nullptr;
    platform::MethodChannels* channels = nullptr;
    int attempts = 0;
    platform::WindowFacility& windows() const;
    platform::MethodChannels& runner() const;
  };
  static QCoro::Task<> _wait(std::shared_ptr<Shared> shared, Wait wait);

  QString _window;
  std::shared_ptr<Shared> _shared;
  std::shared_ptr<platform::Completion> _ready;
};
