#include "cmd/velmora-agent/cli.h"

#include "internal/version/version.h"

namespace cli {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && (args[0] == "version" || args[0] == "-v" || args[0] == "--version")) {
    out << version::line() << "\n";
    return 0;
  }
  err << "usage: velmora-agent version\n";
  return 2;
}

}  // namespace cli
