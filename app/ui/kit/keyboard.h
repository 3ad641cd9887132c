#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <chrono>

class QWidget;

// Marks `w`'s subtree as taking keyboard input itself (a terminal view): focus inside it counts
// as typing.
void setKeyboardConsumer(QWidget* w, bool consumer = true);
// True when the application's focus lies in an editable text entry or inside a keyboard
// consumer; false when nothing has focus.
bool textFieldFocused();
// Ctrl+Q anywhere in `window` closes it, as the title bar's close does (the
// main window's close quits the app).
void closeOnQuitKey(QWidget* window);
// Draws the kit's focus ring round `w` (a list or scroll view that paints none of its own)
// while the keyboard brought the focus to it.
void showKeyboardFocusRing(QWidget* w);
// The reason to hand the focus back with after a sheet, a menu, a picker or a viewer closes:
// one that shows the focus ring when the last input was a key, a plain one after a click.
Qt::FocusReason handBackFocusReason();
// True when the last key or pointer press of the app was a key.
bool lastInputWasKey();
// Whether focus given for `reason` shows the focus ring: it came by the keyboard (Tab,
// Shift+Tab, the arrows, a shortcut, a hand-back after a key), never with a click: after a
// pointer press, until the next key, no reason shows it.
bool focusRingReason(Qt::FocusReason reason);
// Whether `w`, holding the focus, shows its ring now: it came as above, or a key was pressed
// since; a click hides it. The widget is repainted when this changes.
bool focusRingShown(const QWidget* w);
// Marks `w` as the place typing is expected in its window (the composer's field): the focus
// goes there when it would land nowhere.
void setHomeFocus(QWidget* w);
bool isHomeFocus(const QWidget* w);
// Puts the controls inside `root` that take Tab into the window's focus chain in the order
// its layouts place them (children outside a layout after, as made), right after the last
// control before `root`'s block. The chain otherwise follows creation, so parts built later
// (a studio's bar, a new chip) would sit at the window's end.
void orderTabsByLayout(QWidget* root);
// Orders the children of `root` and of every widget below it as their layouts place them
// (children outside a layout after, and above), so that assistive technology, which reads
// children in their order, follows the screen after rows were moved or made again.
void readInLayoutOrder(QWidget* root);
// Makes `items` (one choice among them, `current` the chosen one) one Tab stop: Tab reaches the
// chosen one, or the one last moved to; the arrows move between them, round; Enter and Space
// choose as before.
void setArrowGroup(const QList<QWidget*>& items, QWidget* current);
// Where a phone build hides its soft keyboard; on the desktop it completes at once.
QCoro::Task<> hideImeOnAndroid();

// The platform's soft keyboard: the bottom part of a window it covers, and the request to hide
// it. The platform one reads Qt's input method (no keyboard on the desktop: 0).
class SoftKeyboard : public QObject {
  Q_OBJECT
 public:
  explicit SoftKeyboard(QObject* parent = nullptr);

  // The bottom inset the keyboard covers in `window`, in logical pixels.
  virtual qreal inset(const QWidget* window) const;
  virtual void hide();

  // The process's platform keyboard.
  static SoftKeyboard* platform();

 Q_SIGNALS:
  void insetChanged();
};

// Placed once on the app's root widget (each window's): while no text entry has focus the views
// below see no keyboard inset, and a keyboard that stays up without one is asked to hide after
// `delay`. Views read the inset they should pad for through `inset` and follow `changed`.
class KeyboardGuard : public QObject {
  Q_OBJECT
 public:
  explicit KeyboardGuard(QWidget* root,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(350),
                         SoftKeyboard* keyboard = nullptr);

  // The keyboard inset the views below see: the platform's, or 0 while it is ignored.
  qreal inset() const;
  bool focused() const { return _focused; }
  // The keyboard is still reported although nothing is typed.
  bool stale() const { return _stale; }
  SoftKeyboard* keyboard() const { return _keyboard; }
  bool recheckPending() const { return _recheck.isActive(); }

  // The guard on `w` or its nearest ancestor that has one.
  static KeyboardGuard* of(const QWidget* w);

  // The application's state changed; only the return to the foreground is handled.
  void appStateChanged(Qt::ApplicationState state);

 Q_SIGNALS:
  void changed();

 private:
  qreal _raw() const;
  void _focusChanged();
  void _metricsChanged();
  void _schedule();
  void _hideKeyboard();

  QPointer<QWidget> _root;
  QPointer<SoftKeyboard> _keyboard;
  bool _focused;
  bool _stale = false;
  QTimer _recheck;
};

// Inside every sheet: the bottom inset `k` to lift the sheet by, the keyboard's height (as the
// guard above lets it through) while a text entry has focus, else 0.
class KeyboardInset : public QObject {
  Q_OBJECT
 public:
  explicit KeyboardInset(QWidget* owner);

  qreal value() const;
  bool focused() const { return _focused; }

 Q_SIGNALS:
  void changed();

 private:
  void _connect();
  void _update();

  QWidget* _owner;
  QPointer<KeyboardGuard> _guard;
  bool _focused;
  qreal _last = 0;
};
