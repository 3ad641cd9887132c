#pragma once

// Keeps a pop-up card on the screen: inside its window's layer and inside
// the part of the window that the screen shows (without panels and docks).

#include <QRect>

class QWidget;

// The rectangle, in `window`'s own coordinates, where a pop-up may show:
// the window's rect cut to its screen's available geometry (along each side
// where the window fits on the screen), less `edge` on every side.
QRect popupArea(const QWidget* window, int edge = 0);

// `card` moved inside `area`. A card opened above `anchor` that would rise
// past the top flips below the anchor when there is more room there, else
// gets shorter; one opened below that would pass the bottom does the same
// the other way. What still does not fit is shifted in and cut to the area.
QRect keepInside(QRect card, QRect anchor, QRect area);
