#pragma once

// Drives the app from its standard input, for the process tests that run the
// real program (VELMORA_DRIVE_STDIN=1). One command a line, each answered by
// one line on standard output; widgets are found by object name among the
// visible ones:
//
//   find NAME    "found NAME" or "missing NAME"
//   focus NAME   gives it (or, for a wrapper that takes no focus, its first editor) the
//                focus and takes the keys: "focused NAME" or "missing NAME"
//   type TEXT    the characters as key presses: "typed"
//   key KEY      Return, Escape, Tab or Backspace pressed and let go: "keyed KEY"
//   text NAME    "text NAME " and its text as a JSON string, or "missing NAME"
//   seen TEXT    "seen" when a visible widget's accessible name or value holds TEXT, else "unseen"
//
// Lines are bounded (a longer one is answered "refused"); unknown commands
// are answered "unknown".

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QSocketNotifier;

class StdinDrive : public QObject {
 public:
  explicit StdinDrive(QObject* parent);

 private:
  void _read();
  QString _run(const QString& line);

  QSocketNotifier* _reader;
  QByteArray _pending;
  QPointer<QWidget> _target;
};
