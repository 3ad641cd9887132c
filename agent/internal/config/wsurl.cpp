// The server's WebSocket address from the owner's text, with the URL rules of
// Go's net/url parser.

#include <arpa/inet.h>

#include <cstring>

#include "internal/config/config.h"
#include "internal/util/format.h"
#include "internal/util/strings.h"

namespace config {

namespace {

struct URL {
  std::string scheme;
  std::string host;      // with port and brackets, as written
  std::string raw_path;  // as written
};

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// shouldEscape of net/url for paths.
bool PathNeedsEscape(unsigned char c) {
  if (IsUnreserved(c)) return false;
  return !std::strchr("$&+,/:;=@", c) || c == 0;
}

enum class Mode { kPath, kHost, kFragment };

// Percent-decoding; false for a bad escape, or in a host for an escape of an
// ASCII byte other than "%25" or a byte that may not stand there.
bool Unescape(std::string_view s, Mode mode, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      const int hi = util::HexDigit(s[i + 1]);
      const int lo = util::HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      if (mode == Mode::kHost && hi < 8 && s.substr(i, 3) != "%25") return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      continue;
    }
    if (mode == Mode::kHost && c < 0x80 && !IsUnreserved(c) &&
        !std::strchr("!$&'()*+,;=:[]<>\"", c))
      return false;
    out += static_cast<char>(c);
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (host.starts_with("[")) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return false;
  }
  std::string ignored;
  return Unescape(host, Mode::kHost, ignored);
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsUnreserved(c) || std::strchr("!$&'()*+,;=%@:", c)) continue;
    if (c >= 0x80) continue;
    return false;
  }
  return true;
}

bool Parse(std::string_view raw, URL& u) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::string scratch;
  if (const size_t hash = raw.find('#'); hash != std::string_view::npos) {
    if (!Unescape(raw.substr(hash + 1), Mode::kFragment, scratch)) return false;
    raw = raw.substr(0, hash);
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
      u.scheme = util::ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (!ValidUserinfo(authority.substr(0, at))) return false;
      authority = authority.substr(at + 1);
    }
    if (!ValidHost(authority)) return false;
    u.host = std::string(authority);
  } else if (!u.scheme.empty() && !rest.starts_with("/")) {
    return true;  // opaque: no host
  }
  if (!Unescape(rest, Mode::kPath, scratch)) return false;
  u.raw_path = std::string(rest);
  return true;
}

// The host without port and brackets.
std::string_view Hostname(std::string_view host) {
  if (const size_t colon = host.rfind(':');
      colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

bool IsLoopback(std::string_view hostname) {
  const std::string h(hostname);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(buf, kMapped, 12) == 0) return buf[12] == 127;
    for (int i = 0; i < 15; ++i) {
      if (buf[i] != 0) return false;
    }
    return buf[15] == 1;
  }
  return false;
}

bool ValidEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '%' || std::strchr("!$&'()*+,;=:@[]", c)) continue;
    if (c == 0 || PathNeedsEscape(c)) return false;
  }
  return true;
}

std::string EscapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (PathNeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> WSURL(std::string_view server) {
  const auto bad = [&] { return util::Errorf("--server must be wss://host, got %q", server); };
  URL u;
  if (!Parse(util::TrimSpace(server), u)) return bad();
  if (u.scheme == "http") u.scheme = "ws";
  if (u.scheme == "https") u.scheme = "wss";
  const std::string_view hostname = Hostname(u.host);
  if ((u.scheme != "wss" && u.scheme != "ws") || hostname.empty()) return bad();
  if (u.scheme == "ws" && hostname != "localhost" && !IsLoopback(hostname))
    return util::Error("--server: plain ws:// is allowed only to localhost; use wss://");

  std::string decoded;
  Unescape(u.raw_path, Mode::kPath, decoded);
  std::string path = decoded;
  while (!path.empty() && path.back() == '/') path.pop_back();
  static constexpr std::string_view kConnect = "/v1/devices/connect";
  if (!path.ends_with(kConnect)) path += kConnect;
  // The path as written while it still says the same, else escaped anew.
  const std::string escaped =
      (path == decoded && ValidEncodedPath(u.raw_path)) ? u.raw_path : EscapePath(path);
  return u.scheme + "://" + u.host + escaped;
}

}  // namespace config
