#pragma once

// Pictures of the gallery decoded off the UI thread at a width.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <functional>

namespace gallery {

// The picture fitted to `width` px wide (never enlarged); null when the bytes
// are no picture or would not fit the decoder's memory limit.
QImage decodeAtWidth(const QByteArray& bytes, int width);
// The same on a worker thread; `done` runs on the UI thread while `context` lives.
void decodeOffThread(QByteArray bytes, int width, QObject* context, std::function<void(QImage)> done);

}  // namespace gallery
