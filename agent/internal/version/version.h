#pragma once

#include <string>

namespace version {

// Fixed when the program is built.
extern const char* const kVersion;  // the agent's version text
extern const char* const kCommit;   // the commit id of the build

std::string os();          // "linux", "windows", ...
std::string arch();        // "amd64", "arm64", ...
std::string toolchain();   // the compiler's version text

// "velmora-agent 2.0.2176 <commit> (linux/amd64, gcc 12.2.0)"
std::string line();

}  // namespace version
