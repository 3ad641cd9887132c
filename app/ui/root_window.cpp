#include "ui/root_window.h"

#include <QWidget>

RootWindow::RootWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("root"));
  setWindowTitle(QStringLiteral("Velmora"));
  auto* root = new QWidget(this);
  root->setObjectName(QStringLiteral("rootView"));
  setCentralWidget(root);
  resize(1200, 800);
}
