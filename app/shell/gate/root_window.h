#pragma once

#include <QMainWindow>

class Gate;

// The main window: the app's theme, following the theme mode, and the login
// gate as its home.
class RootWindow : public QMainWindow {
  Q_OBJECT
 public:
  // A start that leaves the busy mark within this time shows no busy frame.
  static constexpr int kBusyShowsAfterMs = 250;

  explicit RootWindow(QWidget* parent = nullptr);
  Gate* gate() const { return _gate; }
  // Shows the window with the gate's first view past the busy mark, or with
  // the busy mark once kBusyShowsAfterMs have passed.
  void showWhenReady();

 private:
  void _applyTheme();
  Gate* _gate = nullptr;
};
