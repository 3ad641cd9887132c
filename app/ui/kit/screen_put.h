#pragma once

#include <QImage>
#include <QPoint>

class QWidget;

// A frame of a small animation shown straight on the screen, past Qt's
// backing store. On X a repaint of the same few pixels waits a round trip to
// the server before it may draw into the shared image again; a frame put this
// way is one request. The backing store keeps the last painted frame, which
// any later repaint replaces from the widget as always.
namespace kit {

// Shows `picture` (opaque, at `w`'s device pixel ratio) with its top left at
// `at` in `w`. False when that cannot be done, and nothing is shown: another
// platform, a window with alpha or a scale that is not whole, a widget or an
// effect over that place, the place not wholly inside what shows of `w`, or a
// picture over 64 KiB. The caller repaints instead.
bool putOnScreen(QWidget& w, QPoint at, const QImage& picture);

}  // namespace kit
