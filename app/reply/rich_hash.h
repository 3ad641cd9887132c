#pragma once

// Stable short ids of texts (32-bit FNV-1a) and the check for invisible or
// control characters in link targets.

#include <QByteArrayView>
#include <QString>

#include "core/safe_url.h"

quint32 fnv1a32(QByteArrayView bytes);
// fnv1a32 of the UTF-8 bytes, eight lower-case hex digits.
QString fnv1a32Hex(const QString& text);
