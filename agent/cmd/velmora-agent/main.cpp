#include <iostream>
#include <string>
#include <vector>

#include "cmd/velmora-agent/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cli::run(args, std::cout, std::cerr);
}
