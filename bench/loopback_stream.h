#pragma once

// A loopback fake server that answers GET /v1/turns/bench/stream with one
// shared event-stream body, made once per benchmark program.

#include <memory>
#include <string>

#include "fake_server.h"

struct LoopbackStream {
  vtest::FakeServer server;
  std::shared_ptr<const std::string> body;

  explicit LoopbackStream(std::shared_ptr<const std::string> events) : body(std::move(events)) {
    vtest::Reply r;
    r.sharedBody = body;
    r.contentType = "text/event-stream";
    server.route("GET", "/v1/turns/bench/stream", r);
  }

  // The program's one stream over the body `make` gives; never destroyed, so
  // no benchmark outlives it.
  template <class Make>
  static LoopbackStream& of(Make make) {
    static LoopbackStream* s = new LoopbackStream(make());
    return *s;
  }
};
