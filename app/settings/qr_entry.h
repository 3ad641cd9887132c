#pragma once

// QR encoding behind one function. libqrencode lives in the library velmora-qr
// beside the app, loaded at the first QR code drawn, so a start never maps it.

#include <QByteArray>

// The QR code of `text` at error correction level M: its width in modules and
// width * width modules, row by row, 1 dark and 0 light. False when the text
// does not fit one.
#define VELMORA_QR_ENTRY_SYMBOL "velmora_qr_encode"
using VelmoraQrEntry = bool (*)(const QByteArray& text, int* width, QByteArray* modules);
