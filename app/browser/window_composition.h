#pragma once

// Qt marks a window once a render-to-texture child shows in it (a page's
// view) and never clears the mark: from then on the window composes through
// OpenGL, and keeps a GL context, a texture the size of the window and the
// driver's window-sized image for the process.

class QWidget;

namespace browser {

// Turns `window` back to plain raster flushing once no render-to-texture
// widget lives in it, on a fresh backing store and the same native window
// (its place, size, state and focus stay). The store is readied for OpenGL,
// so the next page composes again without the window being made anew.
// Whether the window composed through OpenGL before.
bool composeWithoutGl(QWidget* window);

// composeWithoutGl for every top-level window.
void composeWindowsWithoutGl();

// Qt makes a window's native window anew when the first render-to-texture
// child shows in it, and the new one starts in no state: the window manager
// then takes a maximized or full-screen window out of it. From this call on
// `window` hands its own state to each new native window.
void keepStateWhenRemade(QWidget* window);

}  // namespace browser
