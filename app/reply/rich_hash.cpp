#include "reply/rich_hash.h"

quint32 fnv1a32(QByteArrayView bytes) {
  quint32 h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<quint8>(c);
    h *= 16777619u;
  }
  return h;
}

QString fnv1a32Hex(const QString& text) {
  return QStringLiteral("%1").arg(fnv1a32(text.toUtf8()), 8, 16, QLatin1Char('0'));
}
