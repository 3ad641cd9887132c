#pragma once

// Ids put into request paths are encoded as path segments: never pasted raw,
// never encoded as query components.

#include <QString>
#include <QUrl>
#include <cstring>

inline QString pathSegment(const QString& id) {
  // Unreserved characters and the sub-delimiters stay; "/", "?", "#", "%"
  // and everything else are escaped.
  // A segment of only dots would be read as a step up the path.
  if (id == QLatin1String(".") || id == QLatin1String("..")) return QString(id).replace(u'.', QStringLiteral("%2E"));
  return QString::fromLatin1(QUrl::toPercentEncoding(id, "!$&'()*+,;=:@"));
}

// Whether an id from outside (a start argument, a notification) may name a
// server's record: 1 to 128 letters, digits, "-", "_", "." and "~", and not
// dots alone. Ids are opaque: any the server gave passes. It still goes to
// the wire through pathSegment.
inline bool isSafeId(const QString& id) {
  if (id.isEmpty() || id.size() > 128) return false;
  bool dotsOnly = true;
  for (const QChar c : id) {
    const char16_t u = c.unicode();
    const bool word = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                      u == '_' || u == '~';
    if (!word && u != '.') return false;
    dotsOnly = dotsOnly && u == '.';
  }
  return !dotsOnly;
}

// A request path with its query as it goes on the wire: escapes and
// delimiters stay as written, anything else is percent-encoded. (QUrl would
// decode "%2E" back to a dot.)
inline QByteArray wirePath(const QString& path) {
  static constexpr char kKept[] = "-._~!$&'()*+,;=:@/?%[]";
  const QByteArray utf8 = path.toUtf8();
  QByteArray out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        (u != 0 && std::strchr(kKept, c))) {
      out.append(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.append('%').append(kHex[u >> 4]).append(kHex[u & 15]);
    }
  }
  return out;
}

// A query component (after "?" or between "&" and "=").
inline QString queryComponent(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A form-encoded query component: as queryComponent, with a space as "+".
inline QString formComponent(const QString& value) {
  return queryComponent(value).replace(QStringLiteral("%20"), QStringLiteral("+"));
}
