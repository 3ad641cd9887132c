#pragma once

// The multi-window facility over processes: every child window is a process
// of the same program, started as `program multi_window <id> <argument>`,
// linked to the main window through a local socket in a folder only this
// user may enter. A child proves itself before anything it sends is read:
// with the secret written to its standard input (never its environment,
// which other processes of the user can read), from the process the main
// window started (the socket's peer pid).
//
// Main window:
//   auto windows = platform::ProcessWindows::forMain();
//   windows->serveMain(handler);
//   QString id = co_await windows->create(argument);
//   Json answer = co_await windows->callWindow(id, "close", nullptr);
//
// Child window (its id from the start arguments):
//   auto windows = platform::ProcessWindows::forChild(id);
//   windows->serveWindow(handler);
//   Json answer = co_await windows->callMain("access", argument);
//
// Calls to a window wait until its link is proven (at most kMaxQueued of
// them); they fail with PlatformError{"gone"} when the window ends or its
// link drops, {"busy"} when too many wait, {"too_large"} for a frame beyond
// the cap. A handler's NotImplemented and MissingChannel reach the caller as
// such; its other errors as PlatformError (code "failed" for plain ones).

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/window_facility.h"


namespace platform {

class LocalSocket;

// The environment variable that names the main window's socket.
inline constexpr const char* kWindowSocketEnv = "VELMORA_WINDOW_SOCKET";

// What a child needs to link to the main window.
struct WindowLink {
  QString socket;
  QString secret;
};
// A child's link as it was started: the socket from the environment (cleared
// there) and the secret from the first line of its standard input. Empty
// members when they are missing.
WindowLink takeWindowLink();

// Removes the main windows' sockets in `folder` whose process is gone (a
// main window killed or crashed leaves its socket behind).
void removeStaleSockets(const QString& folder);

// `path` as a folder that only this user may use: made with mode 0700 when
// missing; none when it is not a directory of this user without access for
// others (a link counts as not a directory).
std::optional<QString> privateFolder(const QString& path);

class ProcessWindows : public WindowFacility {
  Q_OBJECT

 public:
  // Frames that may wait for a window's link.
  static constexpr std::size_t kMaxQueued = 256;

  // Listens for the children, after removing stale sockets of earlier main
  // windows; PlatformError{"unavailable"} when no private folder or socket
  // can be had. `program` defaults to this executable.
  static std::unique_ptr<ProcessWindows> forMain(QString program = {});
  // Connects over the link the child was started with (takeWindowLink).
  static std::unique_ptr<ProcessWindows> forChild(QString windowId);
  static std::unique_ptr<ProcessWindows> forChild(QString windowId, WindowLink link);

  // The main window closes every link; its children end by themselves and
  // are waited for a little, then killed.
  ~ProcessWindows() override;

  bool isMain() const { return _main != nullptr; }
  QString ownId() const override;

  QCoro::Task<QString> create(QString argument) override;
  QCoro::Task<> show(QString window) override;
  QCoro::Task<> front() override;
  QCoro::Task<> hide() override;
  // A child asks the main window: the main window ("0", empty argument) and
  // the other children.
  QCoro::Task<std::map<QString, QString>> others() override;

  void serveMain(MainHandler handler) override;
  QCoro::Task<Json> callMain(QString method, Json argument) override;
  void serveWindow(MethodHandler handler) override;
  QCoro::Task<Json> callWindow(QString window, QString method, Json argument) override;

  // The window that show, front and hide act on; without one, the first
  // top-level QMainWindow, else the first visible top-level widget.
  void setWindow(QWidget* window);

  // Main: the socket the children connect to.
  QString socketPath() const;
  // Main: a connection that has not proven itself by then is cut.
  void setProofTimeout(std::chrono::milliseconds limit);
  // Main: the windows whose link is proven.
  bool linked(const QString& window) const;

  // Child: runs once when the link to the main window is gone or never
  // came; by default the application quits.
  void setOnLinkLost(std::function<void()> action);
  // Child: the main window accepted the link.
  bool linked() const;

 Q_SIGNALS:
  // Child: the link was proven or lost.
  void linkChanged();

 private:
  struct Main;
  struct Child;
  struct Pending;
  struct Conn;

  ProcessWindows();

  // Main side.
  void _accept(LocalSocket* socket);
  void _readConn(LocalSocket* socket);
  bool _takeConnFrame(LocalSocket* socket, const Json& frame);
  bool _prove(LocalSocket* socket, const Json& frame);
  void _dropConn(LocalSocket* socket, bool cut);
  void _exited(const QString& window);
  QCoro::Task<> _answerChild(QPointer<LocalSocket> socket, QString window, Json frame);
  QCoro::Task<Json> _callChild(QString window, QString channel, QString method, Json argument);

  // Child side.
  void _connected();
  void _readMain();
  void _lose();
  QCoro::Task<> _answerMain(Json frame);
  QCoro::Task<Json> _callMainOn(QString channel, QString method, Json argument);

  QWidget* _ownWindow() const;
  void _showOwn();

  std::unique_ptr<Main> _main;
  std::unique_ptr<Child> _child;
  QPointer<QWidget> _window;
  MethodHandler _windowHandler;
};

}  // namespace platform
