#pragma once

// A notification shown in the main window where the desktop took none (no
// notification service): a card in the kit's look at the window's top right,
// under its header, with the title and up to three lines of text; closed by
// its ×, by a tap that opens what it is about, or after `shownMs`.
//
//   NoticeToast::show(window, notice, [](const ShownNotice& n) { open(n); });

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/notifier.h"

class KitLabel;

namespace home {

class NoticeToast : public QWidget {
  Q_OBJECT
 public:
  using Open = std::function<void(const ShownNotice&)>;
  // Replaces the toast `window` shows, if any; none for a window not shown.
  static NoticeToast* show(QWidget* window, ShownNotice notice, Open open);
  static int& shownMs();  // 8 s; tests set their own

  const ShownNotice& notice() const { return _notice; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NoticeToast(QWidget* window, ShownNotice notice, Open open);
  void _place();

  ShownNotice _notice;
  Open _open;
  QTimer _timer;
};

}  // namespace home
