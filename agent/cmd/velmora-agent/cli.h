#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Runs the command line (arguments after the program name) and returns the
// exit code: 0 success, 1 failure, 2 bad usage.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
