// velmora-codecs: the software picture codecs, those of stb and libwebp that are installed.

#include <limits>

#include "photo_editor/picture_codecs.h"

#if defined(VELMORA_HAVE_STB)
#include <stb/stb_image.h>
#endif
#if defined(VELMORA_HAVE_WEBP)
#include <webp/decode.h>
#endif

extern "C" Q_DECL_EXPORT bool velmora_codecs_size(const QByteArray& bytes, qint64* pixels) {
  int w = 0, h = 0;
#if defined(VELMORA_HAVE_WEBP)
  if (WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), &w, &h) && w > 0 && h > 0) {
    *pixels = qint64(w) * h;
    return true;
  }
#endif
#if defined(VELMORA_HAVE_STB)
  int comp = 0;
  if (bytes.size() <= std::numeric_limits<int>::max() &&
      stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.constData()), int(bytes.size()), &w, &h, &comp) &&
      w > 0 && h > 0) {
    *pixels = qint64(w) * h;
    return true;
  }
#endif
  Q_UNUSED(w);
  Q_UNUSED(h);
  Q_UNUSED(bytes);
  Q_UNUSED(pixels);
  return false;
}

extern "C" Q_DECL_EXPORT bool velmora_codecs_decode(const QByteArray& bytes, QImage* out) {
  int w = 0, h = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
#if defined(VELMORA_HAVE_WEBP)
  if (uint8_t* rgba = WebPDecodeRGBA(data, size_t(bytes.size()), &w, &h)) {
    *out = QImage(rgba, w, h, 4 * w, QImage::Format_RGBA8888).copy();
    WebPFree(rgba);
    return true;
  }
#endif
#if defined(VELMORA_HAVE_STB)
  int comp = 0;
  if (bytes.size() <= std::numeric_limits<int>::max()) {
    if (stbi_uc* rgba = stbi_load_from_memory(data, int(bytes.size()), &w, &h, &comp, 4)) {
      *out = QImage(rgba, w, h, 4 * w, QImage::Format_RGBA8888).copy();
      stbi_image_free(rgba);
      return true;
    }
  }
#endif
  Q_UNUSED(data);
  Q_UNUSED(w);
  Q_UNUSED(h);
  Q_UNUSED(out);
  return false;
}
