#pragma once

// The browser of the tests: chromium on an X server of its own, started
// through a wrapper that adds --no-sandbox when the tests run as root (the
// product's own arguments stay as they are).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "internal/testutil/temp_dir.h"
#include "internal/testutil/xvfb.h"

namespace testutil {

struct Chromium {
  TempDir dir;
  std::string program;
  std::optional<Xvfb> x;

  // False when chromium or Xvfb is missing.
  bool Setup() {
    if (!std::filesystem::exists("/usr/bin/chromium")) return false;
    x.emplace();
    if (!x->ok()) return false;
    ::setenv("DISPLAY", x->display().c_str(), 1);
    program = dir / "chromium";
    std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/chromium " << (::geteuid() == 0 ? "--no-sandbox " : "")
                           << "--disable-gpu --disable-dev-shm-usage \"$@\"\n";
    ::chmod(program.c_str(), 0755);
    return true;
  }
};

}  // namespace testutil
