#pragma once

// SIGTERM and SIGINT end the app as closing its window does: every window is
// closed and the event loop quits, so the exit path after exec() still
// finishes queued writes and closes the window link (removing its socket).
// The handler only writes the signal's number to a pipe; a QSocketNotifier
// reads it on the event loop.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; one instance per process at a time.
  // PlatformError{"unavailable"} when the pipe cannot be made.
  explicit QuitSignals(QObject* parent = nullptr);
  // Restores the handling that was there before.
  ~QuitSignals() override;

  // What a signal does on the event loop; by default every window closes
  // and the application quits.
  void setAction(std::function<void(int signal)> action);

 private:
  void _read();

  QSocketNotifier* _notifier = nullptr;
  std::function<void(int)> _action;
};

}  // namespace platform
