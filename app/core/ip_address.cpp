#include "core/ip_address.h"

#include <arpa/inet.h>

namespace core {

std::optional<std::array<unsigned char, 16>> ipv6Bytes(const QString& text) {
  const qsizetype zone = text.indexOf(u'%');
  if (zone == 0 || zone == text.size() - 1) return std::nullopt;
  const QByteArray address = (zone > 0 ? text.left(zone) : text).toLatin1();
  if (address.size() > 45) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, address.constData(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

}  // namespace core
