#include "internal/bridge/errors.h"

#include <cerrno>

#include "internal/paths/paths.h"
#include "internal/util/strings.h"

namespace bridge {

namespace {

const char* Kind(const util::Error& err) {
  if (err.Is(paths::Errc::kRefused)) return "Refused";
  const std::error_code code = err.code();
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    switch (code.value()) {
      case ENOENT:
        return "FileNotFoundError";
      case EACCES:
      case EPERM:
        return "PermissionError";
      case EEXIST:
      case ENOTEMPTY:
        return "FileExistsError";
      default:
        break;
    }
  }
  return "OSError";
}

}  // namespace

std::string ErrorText(const util::Error& err) {
  std::string text = std::string(Kind(err)) + ": " + err.message();
  size_t i = 0;
  for (int n = 0; n < 500 && i < text.size(); ++n) i += util::DecodeRune(text, i).width;
  text.resize(i);
  return text;
}

}  // namespace bridge
