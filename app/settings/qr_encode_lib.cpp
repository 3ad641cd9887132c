// velmora-qr: QR codes through libqrencode.

#include <qrencode.h>

#include "settings/qr_entry.h"

extern "C" Q_DECL_EXPORT bool velmora_qr_encode(const QByteArray& text, int* width, QByteArray* modules) {
  QRcode* code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
  if (!code) return false;
  *width = code->width;
  modules->resize(qsizetype(code->width) * code->width);
  for (qsizetype i = 0; i < modules->size(); ++i) (*modules)[i] = char(code->data[i] & 1);
  QRcode_free(code);
  return true;
}
