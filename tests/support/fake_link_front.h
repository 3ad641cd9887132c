#pragma once

// The TLS side of the local device link: it takes the connections on the
// link's public port, answers plain GETs of the agent's release files
// itself (Range, 206 and 416), and passes every other connection through,
// decrypted, to the WebSocket server behind it. Each connection runs on a
// thread of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tls_cert.h"

namespace vtest {

class FakeLinkFront {
 public:
  FakeLinkFront(const std::string& hostName, std::uint16_t backendPort);
  ~FakeLinkFront();
  FakeLinkFront(const FakeLinkFront&) = delete;
  FakeLinkFront& operator=(const FakeLinkFront&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& caPem() const { return id_.caPem; }
  // A file plain GETs of `target` get.
  void serve(const std::string& target, std::string bytes);
  // The Range header of each file request ("" when none), in order.
  std::vector<std::string> fileRanges() const;

 private:
  void acceptLoop();
  void handle(int fd);

  TlsIdentity id_;
  std::uint16_t backend_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::vector<std::string> ranges_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace vtest
