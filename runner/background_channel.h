#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace platform {
class MethodChannels;
}

struct BackgroundOptions {
  // Where the autostart entry goes; empty: $XDG_CONFIG_HOME/autostart, or
  // ~/.config/autostart.
  QString autostartDir{};
  // The program the entry starts; empty: this program.
  QString program{};
  // Whether the desktop has a tray; unset: asks Qt.
  std::function<bool()> trayAvailable{};
  // A "--background" start: background mode on and the tray icon at once.
  bool startHidden = false;
  // How often a missing tray host is looked for again while background mode is on.
  int trayRecheckMs = 2000;
};

// The main window's background mode: the tray icon, hiding instead of
// closing while it is on and a tray host shows the icon (without one the
// window closes and the app quits) when the user closes the window (a quit
// still closes it), and the XDG autostart entry.
class BackgroundMode : public QObject {
  Q_OBJECT
 public:
  explicit BackgroundMode(BackgroundOptions options, QObject* parent = nullptr);
  ~BackgroundMode() override;

  // Applies {"background", "autostart"} (each true unless false); true when
  // the autostart entry was written or removed.
  bool configure(bool background, bool autostart);
  // Shows and raises the main window.
  void showMain();
  // Adds the tray icon when background mode wants it and a tray host has
  // appeared since; a timer calls it while the icon is missing.
  void recheckTray();

  bool background() const { return _background; }
  bool trayShown() const { return _tray != nullptr; }
  // Whether a "--background" start leaves the window hidden: only while a
  // tray icon can bring it back; without one it starts shown.
  bool startsHidden() const { return _o.startHidden && _tray != nullptr; }
  QString entryPath() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool _writeEntry();
  bool _removeEntry();
  void _setTray(bool on);

  BackgroundOptions _o;
  bool _background = false;
  bool _quitting = false;
  QPointer<QWidget> _hidden;  // the main window, while hidden to the tray
  QSystemTrayIcon* _tray = nullptr;
  QTimer* _recheck = nullptr;
};

// The program's icon: the application's, else a drawn mark (the tray's and
// the notifications').
QIcon appIcon();

// The Exec value of a desktop entry that runs `command`: the program and
// every argument that needs it quoted, "%" doubled, then escaped as a
// string value.
QString desktopExec(const QStringList& command);
// The whole autostart entry for `program`.
QString autostartEntry(const QString& program);

// Serves "kavri/background" for the main window; the mode lives as long as
// the application (or until deleted).
BackgroundMode* installBackgroundChannel(platform::MethodChannels& channels,
                                         BackgroundOptions options = {});
