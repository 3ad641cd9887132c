#pragma once

// Outside programs and files as the tests read them.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace testutil {

// The standard output of a shell command line, and whether it exited 0.
inline std::pair<std::string, bool> Shell(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {"", false};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {out, ::pclose(p) == 0};
}

// A whole file; "" when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testutil
