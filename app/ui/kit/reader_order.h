#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>

class QWidget;

// Stands between the app's widgets and the accessibility bridge so that a screen reader hears
// each focus change once, with the right node:
// - a widget taking the focus is told as focused before anything else it says meanwhile (a
//   field's caret and selection move in its focus-in; Orca takes a caret event of a field it
//   was not told of as a silent move and never says the field), and the caret of a widget
//   without the focus (text set while it was built) is not told at all;
// - once a node inside it was told as focused (a list's current row), Qt's own word on the
//   widget that follows is not passed on, so the node keeps the last word;
// - a hidden entry's (a password's) typed and erased characters go out masked, as it shows
//   them.
// Every event then goes to the handler installed before it, or to the platform's bridge.
// The latest one made is the one in use; it gives way to the one before when it goes.
class ReaderOrder : public QObject {
 public:
  ReaderOrder();
  ~ReaderOrder() override;
  ReaderOrder(const ReaderOrder&) = delete;
  ReaderOrder& operator=(const ReaderOrder&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static void take(QAccessibleEvent* event);
  void _take(QAccessibleEvent* event);
  void _pass(QAccessibleEvent* event) const;
  void _tellEntering();

  QAccessible::UpdateHandler _next = nullptr;
  ReaderOrder* _before = nullptr;
  QPointer<QWidget> _entering;  // took the focus; Qt has not told of it yet
  bool _told = false;           // it, or a node inside it, was told as focused since
};

// Makes the process's own, once; later calls do nothing.
void keepReaderEventsInOrder();
