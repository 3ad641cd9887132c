#include "ui/kit/after_layout.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QWidget>

void afterLayout(QWidget* w, std::function<void()> action) {
  if (!w || !action) return;
  QMetaObject::invokeMethod(
      w,
      [w, action = std::move(action)] {
        // Layout requests posted since the call are settled first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout* layout = w->window()->layout()) layout->activate();
        action();
      },
      Qt::QueuedConnection);
}

void setShown(QWidget* w, bool visible) {
  if (visible && !w->isWindow() && !w->isHidden() && w->parentWidget() && !w->parentWidget()->isVisible())
    return;
  w->setVisible(visible);
}
