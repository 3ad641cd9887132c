#pragma once

// The software picture codecs (stb, libwebp) behind two functions. They live in
// the library velmora-codecs beside the app, loaded at the first picture the
// platform codec refuses, so a start never maps them.

#include <QByteArray>
#include <QImage>

// The picture's pixel count from its header; false when no codec reads it.
#define VELMORA_CODECS_SIZE_SYMBOL "velmora_codecs_size"
using VelmoraCodecsSize = bool (*)(const QByteArray& bytes, qint64* pixels);
// The picture decoded; false when no codec reads it.
#define VELMORA_CODECS_DECODE_SYMBOL "velmora_codecs_decode"
using VelmoraCodecsDecode = bool (*)(const QByteArray& bytes, QImage* out);
