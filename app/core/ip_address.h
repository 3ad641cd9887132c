#pragma once

// IPv6 addresses in text, without Qt Network.

#include <QString>
#include <array>
#include <optional>

namespace core {

// The 16 bytes of an IPv6 address ("::1", "fe80::1%eth0" with its zone left
// out), or none when `text` is no IPv6 address.
std::optional<std::array<unsigned char, 16>> ipv6Bytes(const QString& text);

}  // namespace core
