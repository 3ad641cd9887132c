#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// Where the focus belongs in `window` when it has none: the topmost open modal's first field
// or stop, else the window's home widget (setHomeFocus), its first text field in reading
// order, or its first stop; null when nothing there takes the focus.
QWidget* focusHomeIn(QWidget* window);

// Placed once on each top-level window: whenever the focus is lost while the window is
// active (the focused widget hidden or deleted, a screen swapped for another, a viewer
// closed), it goes to focusHomeIn(window) once the events of the change are done.
class FocusKeeper : public QObject {
 public:
  explicit FocusKeeper(QWidget* window);

  // The keeper on `w`'s window, if any.
  static FocusKeeper* of(const QWidget* w);
  bool pending() const { return _check.isActive(); }
  // Puts the focus home now when the window is active and none has it.
  void keep();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> _window;
  QTimer _check;
};
