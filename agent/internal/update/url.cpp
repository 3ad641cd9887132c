#include "internal/update/url.h"

#include "internal/util/strings.h"

namespace update {

std::optional<URL> ParseURL(std::string_view raw) {
  if (raw.size() > 8192) return std::nullopt;
  for (unsigned char c : raw) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  URL u;
  const size_t colon = raw.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = raw[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
  }
  u.scheme = util::ToLower(raw.substr(0, colon));
  std::string_view rest = raw.substr(colon + 3);
  if (const size_t h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  if (const size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  for (char c : host) {
    if (c == '%' || c == '/' || c == '\\' || c == '[' || c == ']') return std::nullopt;
  }
  u.host = util::ToLower(host);
  u.port = std::string(port);
  if (!util::PercentDecode(path, u.path)) return std::nullopt;
  return u;
}

}  // namespace update
