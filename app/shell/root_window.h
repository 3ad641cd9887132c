#pragma once

#include <QMainWindow>

class Gate;

// The main window: the app's theme, following the theme mode, and the login
// gate as its home.
class RootWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit RootWindow(QWidget* parent = nullptr);
  Gate* gate() const { return _gate; }

 private:
  void _applyTheme();
  Gate* _gate = nullptr;
};
