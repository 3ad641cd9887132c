#pragma once

// Keeps the private browser away from cloud-metadata services: the tests of
// an address the model or the owner asks to open (BadURL), and of every
// request a page makes (BlockedRequest), with the host put in the canonical
// form browsers use (old numeric IPv4 forms, IPv4 carried in IPv6, folded
// full-width characters).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/result.h"

namespace cdp {

inline constexpr std::string_view kNeedHTTP = "нужен адрес http:// или https://";
inline constexpr std::string_view kMetadataAddress = "адрес метаданных облака запрещён";
inline constexpr std::string_view kMetadataName =
    "имя указывает на адрес метаданных облака: запрещено";
inline constexpr std::string_view kUnparsed = "адрес не разобран";

// Longest address BadURL lets through, in bytes.
inline constexpr size_t kMaxURL = 2000;
// Longest wait for a name lookup of a paused request.
inline constexpr std::chrono::milliseconds kLookupLimit{3000};

// An IPv4 or IPv6 address; IPv4 fills the first four bytes.
struct IP {
  bool V4 = true;
  std::array<uint8_t, 16> Bytes{};

  static IP FromV4(uint32_t v);
  // Standard text: the dotted quad, or IPv6 in its shortest form with the
  // first longest run of two or more zero groups compressed.
  std::string String() const;
  bool operator==(const IP&) const = default;
};

// Parses a literal address: IPv4 as four decimal labels, IPv6 as written
// between brackets (no zone).
std::optional<IP> ParseIP(std::string_view text);

struct URLHost {
  std::string Scheme;  // lower-cased
  std::string Host;    // as written; brackets kept for IPv6
  bool UserInfo = false;
  bool WellFormed = false;
};
URLHost urlHost(std::string_view address);

struct CanonicalHost {
  std::string Text;
  std::optional<IP> Address;
};
// The host in canonical form, or nothing when it cannot be given one.
std::optional<CanonicalHost> CanonHost(std::string_view host);

bool isMetadataIP(const IP& ip);
bool isMetadataName(std::string_view canonical);
// A host that has no canonical form counts as a metadata host.
bool isMetadataHost(std::string_view host);

// Empty when the model or the owner may open the address, else the reason.
std::string BadURL(std::string_view address);

// A name lookup: the addresses of both families, or an error.
using Resolver = std::function<util::Result<std::vector<IP>>(std::stop_token, const std::string& host)>;
// The system's resolver (getaddrinfo).
util::Result<std::vector<IP>> SystemResolver(std::stop_token stop, const std::string& host);

// Empty when a page's request may go out, else the reason. A name is looked
// up on a worker; a lookup that fails, outlasts `limit` or is stopped blocks
// the request, since the browser's own lookup could answer differently.
std::string BlockedRequest(std::stop_token stop, std::string_view address, const Resolver& resolve,
                           std::chrono::milliseconds limit = kLookupLimit);

}  // namespace cdp
