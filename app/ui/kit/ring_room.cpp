#include "ui/kit/ring_room.h"

#include <QLayout>
#include <QWidget>

#include <QtWidgets/private/qwidget_p.h>

void setRingRoom(QWidget* widget, int room) {
  // Qt counts these margins from the layout box outwards as negative. Only the sides: above and
  // below, the room stays inside the box, as the gaps of a column count it.
  QWidgetPrivate::get(widget)->setLayoutItemMargins(-room, 0, -room, 0);
  widget->updateGeometry();
}

void giveRingRoom(QWidget* container, int room) {
  if (QLayout* l = container->layout()) {
    l->setContentsMargins(l->contentsMargins() + QMargins(room, 0, room, 0));
  }
  if (container->maximumWidth() < QWIDGETSIZE_MAX)
    container->setMaximumWidth(container->maximumWidth() + 2 * room);
  setRingRoom(container, room);
}
