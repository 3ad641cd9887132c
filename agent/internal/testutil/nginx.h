#pragma once

// Debian's nginx serving a folder over TLS on 127.0.0.1, started by the test
// in the foreground with its configuration, logs and temporary files in a
// folder of its own, and stopped at the end.

#include <sys/types.h>

#include <string>

#include "internal/testutil/tls.h"

namespace testutil {

class Nginx {
 public:
  // `extra` goes into the server block (limit_rate and the like).
  Nginx(const std::string& dir, const std::string& root, const std::string& extra = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Whether nginx is installed and answered.
  bool ok() const { return ok_; }
  std::string Address() const;  // "https://127.0.0.1:PORT"
  const std::string& CAPem() const { return id_.caPem; }
  std::string AccessLog() const;

 private:
  TlsIdentity id_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace testutil
