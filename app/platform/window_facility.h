#pragma once

// The multi-window facility: chat windows of their own, each a process of
// the same program started as `Velmora multi_window <id> <argument>`. The
// main window makes, lists and shows them and serves the one-way channel
// "kavri/main" that they call; each window serves its own channel, which the
// main window calls ("close").
//
// The entry makes the process's facility once: the main window's or a
// child's (`ProcessWindows`, process_windows.h), and hands it down through
// the wiring (shell/windows_face.h); tests make their own.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "core/json.h"
#include "platform/method_channel.h"

namespace platform {

// Answers a child's call on "kavri/main"; `window` is the id of the window
// that proved itself on the link, never what the call claims.
using MainHandler = std::function<QCoro::Task<Json>(QString window, QString method, Json argument)>;

class WindowFacility : public QObject {
  Q_OBJECT

 public:
  // This window's id; the main window's is "0".
  virtual QString ownId() const = 0;

  // A new window, hidden at launch, with that argument text: its id. Throws
  // when the window cannot be made.
  virtual QCoro::Task<QString> create(QString argument) = 0;
  // Shows a window (this one or another) and brings it to the front.
  virtual QCoro::Task<> show(QString window) = 0;
  // Shows this window and brings it to the front.
  virtual QCoro::Task<> front() = 0;
  // Hides this window.
  virtual QCoro::Task<> hide() = 0;
  // Window id → argument text of every window except this one.
  virtual QCoro::Task<std::map<QString, QString>> others() = 0;

  // "kavri/main": the main window serves (empty removes), the children call.
  virtual void serveMain(MainHandler handler) = 0;
  virtual QCoro::Task<Json> callMain(QString method, Json argument) = 0;
  // This window's own channel, served here and called by the main window.
  virtual void serveWindow(MethodHandler handler) = 0;
  virtual QCoro::Task<Json> callWindow(QString window, QString method, Json argument) = 0;

 Q_SIGNALS:
  // A window came or went.
  void windowsChanged();
};

}  // namespace platform
