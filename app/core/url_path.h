#pragma once

// Ids put into request paths are encoded as path segments: never pasted raw,
// never encoded as query components.

#include <QString>
#include <QUrl>

inline QString pathSegment(const QString& id) {
  // Unreserved characters and the sub-delimiters stay; "/", "?", "#", "%"
  // and everything else are escaped.
  // A segment of only dots would be read as a step up the path.
  if (id == QLatin1String(".") || id == QLatin1String("..")) return QString(id).replace(u'.', QStringLiteral("%2E"));
  return QString::fromLatin1(QUrl::toPercentEncoding(id, "!$&'()*+,;=:@"));
}

// A query component (after "?" or between "&" and "=").
inline QString queryComponent(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
