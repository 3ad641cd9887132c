#pragma once

// The background-mode block of the notification settings: two switch rows
// over DesktopBackground, updated in place when it changes.

#include <QPointer>
#include <QWidget>
#include <functional>

class AppRow;
class DesktopBackground;
class RowSubtitle;

class BackgroundSwitches : public QWidget {
  Q_OBJECT
 public:
  // trayShown: whether the desktop shows a tray icon; unset asks Qt. Without
  // one the subtitles promise no tray.
  explicit BackgroundSwitches(DesktopBackground& background, QWidget* parent = nullptr,
                              std::function<bool()> trayShown = {});

  AppRow* backgroundRow() const { return _backgroundRow; }
  AppRow* autostartRow() const { return _autostartRow; }
  // The subtitles shown under the rows.
  QString backgroundSubtitle() const;
  QString autostartSubtitle() const;

 private:
  void _refresh();

  QPointer<DesktopBackground> _bg;
  AppRow* _backgroundRow = nullptr;
  AppRow* _autostartRow = nullptr;
  RowSubtitle* _backgroundText = nullptr;
  RowSubtitle* _autostartText = nullptr;
  std::function<bool()> _trayShown;
};
