#pragma once

// The parts of an absolute URL the updater compares: lower-case scheme and
// host, the port as written, the decoded path. Control bytes, blanks, bad
// escapes and ports that are no numbers make no URL.

#include <optional>
#include <string>
#include <string_view>

namespace update {

struct URL {
  std::string scheme;
  std::string host;  // without brackets for IPv6
  std::string port;  // "" when none is written
  std::string path;  // decoded
};

std::optional<URL> ParseURL(std::string_view raw);

}  // namespace update
