#include <iostream>
#include <string>
#include <vector>

#include "cmd/velmora-agent/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return cli::dispatch(args, std::cout, std::cerr);
}
