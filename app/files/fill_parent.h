#pragma once

// Keeps a widget over the whole of its parent as the parent resizes.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace files {

class FillParent : public QObject {
 public:
  explicit FillParent(QWidget* child) : QObject(child), _child(child) {
    child->parentWidget()->installEventFilter(this);
    child->setGeometry(child->parentWidget()->rect());
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) _child->setGeometry(_child->parentWidget()->rect());
    return false;
  }

 private:
  QWidget* _child;
};

}  // namespace files
