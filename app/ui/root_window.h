#pragma once

#include <QMainWindow>

// The app's main window. Its root view is empty until the login gate exists.
class RootWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit RootWindow(QWidget* parent = nullptr);
};
