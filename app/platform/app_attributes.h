#pragma once

// What a program of the app sets before it makes its application object.

#include <QCoreApplication>

namespace platform {

// The web pages (velmora-web, loaded at the first page) draw through an
// OpenGL context shared with the windows'; Qt makes that shared context only
// in an application made after this attribute was set.
inline void setApplicationAttributes() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

}  // namespace platform
