#pragma once

#include <QCoroTask>
#include <QMainWindow>
#include <functional>
#include <memory>

class Gate;
namespace core {
class Wiring;
}

// The main window: the app's theme, following the theme mode, and the login
// gate as its home.
class RootWindow : public QMainWindow {
  Q_OBJECT
 public:
  // A start that leaves the busy mark within this time shows no busy frame.
  static constexpr int kBusyShowsAfterMs = 250;

  // `wiring`: the app's features, handed to the session's state.
  explicit RootWindow(std::shared_ptr<const core::Wiring> wiring, QWidget* parent = nullptr);
  Gate* gate() const { return _gate; }
  // Shows the window with the gate's first view past the busy mark, or with
  // the busy mark once kBusyShowsAfterMs have passed; `show` shows it in
  // place of show() (the runner's placement and reveal).
  void showWhenReady(std::function<void()> show = {});

 protected:
  // Asks first while a waiting message is only in memory (the disk did not
  // take it): quitting would lose it.
  void closeEvent(QCloseEvent* event) override;

 private:
  void _applyTheme();
  QCoro::Task<> _askBeforeQuit(qsizetype unkept);
  Gate* _gate = nullptr;
  bool _asking = false;
  bool _quitAnyway = false;
};
