#pragma once

// What a second start hands to the first instance, without Qt: the program
// Velmora sends it before it loads Qt when a first instance listens, the
// runner's library otherwise (the first instance may still be starting).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instance_frame {

inline constexpr std::string_view kTag = "VELX";
inline constexpr std::size_t kMaxRequest = 4096;
inline constexpr std::string_view kOpenFlag = "--open=";
inline constexpr std::string_view kBackgroundFlag = "--background";
// The first argument of a chat window's process, which forwards nothing.
inline constexpr std::string_view kChildFlag = "multi_window";
inline constexpr std::string_view kSocketName = "velmora.single-instance";

// The frame for `args` (the program's name left out, UTF-8): "activate", or
// "open:" and the first non-empty "--open=" payload; none with
// "--background". A request over 4 KiB falls back to "activate".
inline std::optional<std::string> frameOf(const std::vector<std::string_view>& args) {
  for (std::string_view a : args)
    if (a == kBackgroundFlag) return std::nullopt;
  std::string request = "activate";
  for (std::string_view a : args)
    if (a.starts_with(kOpenFlag) && a.size() > kOpenFlag.size()) {
      request = "open:" + std::string(a.substr(kOpenFlag.size()));
      break;
    }
  if (request.size() > kMaxRequest) request = "activate";
  return std::string(kTag) + request;
}

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
inline bool isUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (n > s.size() - i - 1) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Why `path` is no folder of this user alone, or null when it is one: nobody
// else may put a socket or a lock there.
inline const char* notPrivate(const char* path) {
  if (!path || path[0] != '/') return "no absolute path";
  struct stat st {};
  if (::stat(path, &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return "not a folder of this user alone";
  if (::access(path, W_OK | X_OK) != 0) return std::strerror(errno);
  return nullptr;
}

}  // namespace instance_frame
