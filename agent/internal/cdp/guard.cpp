#include "internal/cdp/guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/util/strings.h"

namespace cdp {

namespace {

// Why a request whose name could not be checked is held back; it stays in
// the agent, the page only sees a blocked request.
constexpr std::string_view kUnchecked = "имя не удалось проверить: запрещено";
// A DNS name is at most this long; a longer one never resolves.
constexpr size_t kMaxName = 253;

bool EscapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || util::HexDigit(s[i + 1]) < 0 || util::HexDigit(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// Soft hyphen and zero-width marks go; ideographic full stops become dots;
// full-width ASCII forms become ASCII. Text that is not UTF-8 has no form.
std::optional<std::string> Fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const util::Rune r = util::DecodeRune(s, i);
    if (r.r == util::kRuneError && r.width == 1) {
      return std::nullopt;
    } else if (r.r == 0xAD || r.r == 0x200B || r.r == 0x2060 || r.r == 0xFEFF) {
    } else if (r.r == 0x3002 || r.r == 0xFF61) {
      out += '.';
    } else if (r.r >= 0xFF01 && r.r <= 0xFF5E) {
      out += static_cast<char>(r.r - 0xFEE0);
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

bool Forbidden(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::string_view(" /\\?#@[]<>^|%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One label of a numeric IPv4 form: hexadecimal after "0x", octal after a
// leading zero, else decimal; at most 64 bits.
std::optional<uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    const int d = util::HexDigit(c);
    if (d < 0 || d >= base) return std::nullopt;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

bool LooksIPv4(const std::vector<std::string_view>& labels) {
  std::string_view last = labels.back();
  if (last.empty() && labels.size() > 1) last = labels[labels.size() - 2];
  if (last.empty()) return false;
  return AllDigits(last) || Number(last).has_value();
}

std::optional<IP> ParseIPv4Literal(std::vector<std::string_view> labels) {
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  if (labels.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (std::string_view l : labels) {
    const auto n = Number(l);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  const size_t n = nums.size();
  uint64_t value = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (nums[i] > 255) return std::nullopt;
    value |= nums[i] << (8 * (3 - i));
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - n));
  if (nums.back() >= limit) return std::nullopt;
  value |= nums.back();
  return IP::FromV4(static_cast<uint32_t>(value));
}

std::optional<IP> ParseIPv6(std::string_view text) {
  if (text.empty() || text.size() > 45) return std::nullopt;
  const std::string z(text);
  IP ip;
  ip.V4 = false;
  if (inet_pton(AF_INET6, z.c_str(), ip.Bytes.data()) != 1) return std::nullopt;
  return ip;
}

std::optional<IP> Carried(const IP& ip) {
  const auto& b = ip.Bytes;
  auto at = [&](size_t i) {
    return IP::FromV4(uint32_t{b[i]} << 24 | uint32_t{b[i + 1]} << 16 | uint32_t{b[i + 2]} << 8 | b[i + 3]);
  };
  auto zeros = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  static constexpr uint8_t kNat64[] = {0x00, 0x64, 0xff, 0x9b};
  const bool nat64 = std::memcmp(b.data(), kNat64, 4) == 0;
  if (nat64 && zeros(4, 12)) return at(12);
  if (zeros(0, 12)) return at(12);
  if (b[0] == 0x20 && b[1] == 0x02) return at(2);
  if (nat64 && b[4] == 0x00 && b[5] == 0x01) return at(12);
  return std::nullopt;
}

bool MetadataV4(const IP& ip) {
  const auto& b = ip.Bytes;
  if (b[0] == 169 && b[1] == 254) return true;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
  return b[0] == 100 && b[1] == 100 && b[2] == 100 && b[3] == 200;
}

bool NameIs(std::string_view name, std::string_view base) {
  if (name == base) return true;
  return name.size() > base.size() && util::HasSuffix(name, base) && name[name.size() - base.size() - 1] == '.';
}

struct Lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<util::Result<std::vector<IP>>> result;
  std::stop_source stop;
};

}  // namespace

IP IP::FromV4(uint32_t v) {
  IP ip;
  ip.Bytes[0] = static_cast<uint8_t>(v >> 24);
  ip.Bytes[1] = static_cast<uint8_t>(v >> 16);
  ip.Bytes[2] = static_cast<uint8_t>(v >> 8);
  ip.Bytes[3] = static_cast<uint8_t>(v);
  return ip;
}

std::string IP::String() const {
  if (V4) {
    return std::to_string(Bytes[0]) + "." + std::to_string(Bytes[1]) + "." + std::to_string(Bytes[2]) + "." +
           std::to_string(Bytes[3]);
  }
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(Bytes[2 * i] << 8 | Bytes[2 * i + 1]);
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += bestLen - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    if (i < 7) out += ':';
  }
  return out;
}

std::optional<IP> ParseIP(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIPv6(text);
  const auto labels = Split(text, '.');
  if (labels.size() != 4) return std::nullopt;
  uint32_t v = 0;
  for (std::string_view l : labels) {
    if (!AllDigits(l) || l.size() > 3 || (l.size() > 1 && l[0] == '0')) return std::nullopt;
    const int n = std::stoi(std::string(l));
    if (n > 255) return std::nullopt;
    v = v << 8 | static_cast<uint32_t>(n);
  }
  return IP::FromV4(v);
}

URLHost urlHost(std::string_view address) {
  URLHost u;
  std::string clean;
  for (char c : util::TrimSpace(address)) {
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  const size_t colon = clean.find(':');
  if (colon == std::string::npos || colon == 0) return u;
  u.Scheme = util::ToLower(std::string_view(clean).substr(0, colon));
  std::string rest = clean.substr(colon + 1);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (!rest.starts_with("//")) return u;
  const size_t from = rest.find_first_not_of('/');
  std::string_view authority = from == std::string::npos ? std::string_view() : std::string_view(rest).substr(from);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.UserInfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view remainder;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return u;
    u.Host = std::string(authority.substr(0, close + 1));
    remainder = authority.substr(close + 1);
  } else {
    const size_t c = authority.find(':');
    u.Host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) remainder = authority.substr(c);
  }
  if (!remainder.empty() && remainder != ":") {
    const std::string_view port = remainder.substr(1);
    if (remainder[0] != ':' || !AllDigits(port)) return u;
    const size_t digits = port.find_first_not_of('0');
    if (digits != std::string_view::npos && (port.size() - digits > 5 || std::stoul(std::string(port)) > 65535)) {
      return u;
    }
  }
  u.WellFormed = !u.Host.empty();
  return u;
}

std::optional<CanonicalHost> CanonHost(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 2 || !host.ends_with(']')) return std::nullopt;
    std::string_view inner = host.substr(1, host.size() - 2);
    inner = inner.substr(0, inner.find('%'));
    if (inner.find(':') == std::string_view::npos) return std::nullopt;
    const auto ip = ParseIPv6(inner);
    if (!ip) return std::nullopt;
    return CanonicalHost{ip->String(), ip};
  }
  std::string decoded;
  if (!util::PercentDecode(host, decoded)) return std::nullopt;
  const auto folded = Fold(decoded);
  if (!folded) return std::nullopt;
  std::string name = util::ToLower(*folded);
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name) {
    if (Forbidden(c)) return std::nullopt;
  }
  const auto labels = Split(name, '.');
  if (LooksIPv4(labels)) {
    const auto ip = ParseIPv4Literal(labels);
    if (!ip) return std::nullopt;
    return CanonicalHost{ip->String(), ip};
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  // Several trailing dots hide the numeric shape from the browser's test;
  // without them the name must not be an address in disguise.
  if (const auto bare = Split(name, '.'); LooksIPv4(bare)) {
    const auto ip = ParseIPv4Literal(bare);
    if (!ip) return std::nullopt;
    return CanonicalHost{ip->String(), ip};
  }
  return CanonicalHost{std::move(name), std::nullopt};
}

bool isMetadataIP(const IP& ip) {
  if (ip.V4) return MetadataV4(ip);
  const auto& b = ip.Bytes;
  static constexpr uint8_t kMapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b.data(), kMapped, 12) == 0) {
    return MetadataV4(IP::FromV4(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]));
  }
  if (const auto v4 = Carried(ip); v4 && MetadataV4(*v4)) return true;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;
  static const IP kAny = *ParseIPv6("::");
  static const IP kAws = *ParseIPv6("fd00:ec2::254");
  return ip == kAny || ip == kAws;
}

bool isMetadataName(std::string_view canonical) {
  return canonical == "metadata" || NameIs(canonical, "metadata.google.internal") ||
         NameIs(canonical, "metadata.goog") || NameIs(canonical, "instance-data");
}

bool isMetadataHost(std::string_view host) {
  const auto c = CanonHost(host);
  if (!c) return true;
  return c->Address ? isMetadataIP(*c->Address) : isMetadataName(c->Text);
}

std::string BadURL(std::string_view address) {
  const URLHost u = urlHost(address);
  if ((u.Scheme != "http" && u.Scheme != "https") || !u.WellFormed || u.UserInfo || address.size() > kMaxURL) {
    return std::string(kNeedHTTP);
  }
  std::string_view trimmed = util::TrimSpace(address);
  for (unsigned char c : trimmed) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return std::string(kNeedHTTP);
  }
  // What comes before the query must hold only sound escapes.
  if (!EscapesValid(trimmed.substr(0, trimmed.find_first_of("?#")))) return std::string(kNeedHTTP);
  if (isMetadataHost(u.Host)) return std::string(kMetadataAddress);
  return {};
}

util::Result<std::vector<IP>> SystemResolver(std::stop_token, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return util::Error(std::string("lookup ") + host + ": " + gai_strerror(rc));
  std::vector<IP> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      out.push_back(IP::FromV4(ntohl(sin->sin_addr.s_addr)));
    } else if (a->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      IP ip;
      ip.V4 = false;
      std::memcpy(ip.Bytes.data(), &sin6->sin6_addr, 16);
      out.push_back(ip);
    }
  }
  freeaddrinfo(list);
  return out;
}

std::string BlockedRequest(std::stop_token stop, std::string_view address, const Resolver& resolve,
                           std::chrono::milliseconds limit) {
  const URLHost u = urlHost(address);
  const bool tested = u.Scheme == "http" || u.Scheme == "https" || u.Scheme == "ws" || u.Scheme == "wss" ||
                      u.Scheme == "ftp";
  if (!tested && (u.Host.empty() || u.WellFormed)) return {};
  if (!u.WellFormed) return std::string(kUnparsed);
  return BlockedHost(stop, u.Host, resolve, limit, nullptr);
}

std::string BlockedHost(std::stop_token stop, std::string_view host, const Resolver& resolve,
                        std::chrono::milliseconds limit, std::vector<IP>* addresses) {
  const auto c = CanonHost(host);
  if (!c) return std::string(kUnparsed);
  if (c->Address) {
    if (isMetadataIP(*c->Address)) return std::string(kMetadataAddress);
    if (addresses) *addresses = {*c->Address};
    return {};
  }
  if (isMetadataName(c->Text)) return std::string(kMetadataAddress);
  if (c->Text.size() > kMaxName || !resolve) return std::string(kUnchecked);

  auto job = std::make_shared<Lookup>();
  std::thread([job, resolve, name = c->Text] {
    auto r = resolve(job->stop.get_token(), name);
    std::lock_guard lock(job->mu);
    job->result.emplace(std::move(r));
    job->cv.notify_all();
  }).detach();
  std::unique_lock lock(job->mu);
  job->cv.wait_for(lock, stop, limit, [&] { return job->result.has_value(); });
  if (!job->result) {
    job->stop.request_stop();
    return std::string(kUnchecked);
  }
  const auto& r = *job->result;
  if (!r.ok() || r.value().empty()) return std::string(kUnchecked);
  for (const IP& ip : r.value()) {
    if (isMetadataIP(ip)) return std::string(kMetadataName);
  }
  if (addresses) *addresses = r.value();
  return {};
}

}  // namespace cdp
