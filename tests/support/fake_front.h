#pragma once

// The public port of a fake server that also takes WebSocket upgrades. It
// runs on a thread of its own: it reads the head of each connection's first
// request; an upgrade to a taken path goes to its QWebSocketServer (the
// socket moves to that server's thread), anything else is piped byte for
// byte to the HTTP listener behind it, both ways, until either side ends.
// With a TLS identity it ends TLS itself and the listener behind is plain.

#include <functional>
#include <memory>
#include <string>

#include "fake_server.h"

namespace vtest {

struct TlsIdentity;

class FakeFront {
 public:
  FakeFront(int backendPort, const TlsIdentity* tls);
  ~FakeFront();
  FakeFront(const FakeFront&) = delete;
  FakeFront& operator=(const FakeFront&) = delete;

  int port() const;
  void take(const std::string& pathPrefix, QWebSocketServer* sockets, FakeServer::Admit admit);
  void release(QWebSocketServer* sockets);
  // Called on the front's thread with each upgrade it hands on or refuses.
  void onUpgrade(std::function<void(const RecordedRequest&)> watcher);
  // Stops listening and ends every piped connection.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The request line and headers of `head` (up to the blank line); none when
// it is not a well-formed HTTP/1.x request head.
std::optional<RecordedRequest> parseRequestHead(const std::string& head);

}  // namespace vtest
