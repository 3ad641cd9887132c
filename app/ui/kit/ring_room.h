#pragma once

class QWidget;

// Room for a focus ring that lies outside a control's layout box.
//
// A widget given ring room reaches `room` px beyond its layout box on the left and the right: a
// layout lines up the box with its other items, and the widget paints its ring into the room at
// its sides (above and below, its own margins hold the ring, as before). A container of such
// widgets gets the same room and keeps its layout's items inside by as much, so that their rings
// are not cut at its edges; its maximum width grows by the room.
void setRingRoom(QWidget* widget, int room);
void giveRingRoom(QWidget* container, int room);
