#pragma once

// Decoding the editor's input (the platform codec first, reading the size from
// the header before any pixels, then the software codecs), the hiding layers
// and the names of exports. Safe off the UI thread.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <stdexcept>

namespace photo {

inline constexpr qint64 kMaxPixels = 40'000'000;

// The name of a JPEG made from `name`.
QString jpegName(const QString& name);
// The picture drawn small: the longer side at most `cap`, each pixel at least `cell` across.
QImage shrunk(const QImage& picture, int cap, int cell);

// Failures of opening and export.
struct TooBig : std::runtime_error {
  TooBig() : std::runtime_error("too many pixels") {}
};
struct Animated : std::runtime_error {
  Animated() : std::runtime_error("animated") {}
};
struct NoLayers : std::runtime_error {
  NoLayers() : std::runtime_error("no hiding layers") {}
};

// The platform codec: refuses over kMaxPixels by the header and animations.
QImage byEngine(const QByteArray& bytes);
std::optional<qint64> softwareSize(const QByteArray& bytes);
QImage bySoftware(const QByteArray& bytes);
// The first line of a failure, at most 80 characters and "…".
QString shortText(const QString& what);

}  // namespace photo
