#include "internal/version/version.h"

#ifndef VELMORA_AGENT_COMMIT
#define VELMORA_AGENT_COMMIT "unknown"
#endif

namespace version {

const char* const kVersion = "2.0.2176";
const char* const kCommit = VELMORA_AGENT_COMMIT;

std::string os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string toolchain() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("gcc ") + __VERSION__;
#else
  return "unknown";
#endif
}

std::string line() {
  return std::string("velmora-agent ") + kVersion + " " + kCommit + " (" + os() + "/" + arch() +
         ", " + toolchain() + ")";
}

}  // namespace version
