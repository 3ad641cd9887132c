#pragma once

// The background-mode block of the notification settings: two switch rows
// over DesktopBackground, updated in place when it changes.

#include <QPointer>
#include <QWidget>

class AppRow;
class DesktopBackground;
class RowSubtitle;

class BackgroundSwitches : public QWidget {
  Q_OBJECT
 public:
  explicit BackgroundSwitches(DesktopBackground& background, QWidget* parent = nullptr);
  explicit BackgroundSwitches(QWidget* parent = nullptr);

  AppRow* backgroundRow() const { return _backgroundRow; }
  AppRow* autostartRow() const { return _autostartRow; }
  // The subtitle shown under the autostart row.
  QString autostartSubtitle() const;

 private:
  void _refresh();

  QPointer<DesktopBackground> _bg;
  AppRow* _backgroundRow = nullptr;
  AppRow* _autostartRow = nullptr;
  RowSubtitle* _autostartText = nullptr;
};
