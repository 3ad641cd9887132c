#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace config {
namespace {

TEST(WSURL, MakesTheConnectAddress) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://example.com", "wss://example.com/v1/devices/connect"},
      {"  HTTPS://example.com:8443  ", "wss://example.com:8443/v1/devices/connect"},
      {"http://localhost:8080", "ws://localhost:8080/v1/devices/connect"},
      {"wss://example.com/base/", "wss://example.com/base/v1/devices/connect"},
      {"wss://example.com/v1/devices/connect/", "wss://example.com/v1/devices/connect"},
      {"wss://example.com/v1/devices/connect", "wss://example.com/v1/devices/connect"},
      {"https://user:pw@example.com/x?q=1#frag", "wss://example.com/x/v1/devices/connect"},
      {"wss://example.com///", "wss://example.com/v1/devices/connect"},
      {"wss://example.com/a%20b", "wss://example.com/a%20b/v1/devices/connect"},
      {"wss://example.com/a b", "wss://example.com/a%20b/v1/devices/connect"},
      {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/v1/devices/connect"},
      {"ws://127.5.6.7", "ws://127.5.6.7/v1/devices/connect"},
      {"ws://[::1]:9000/", "ws://[::1]:9000/v1/devices/connect"},
      {"wss://[2001:db8::1]", "wss://[2001:db8::1]/v1/devices/connect"},
  };
  for (const Case& c : cases) {
    auto got = WSURL(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(WSURL, RefusesWithTheQuotedInput) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"example.com", R"(--server must be wss://host, got "example.com")"},
      {"ftp://example.com", R"(--server must be wss://host, got "ftp://example.com")"},
      {" wss:// ", R"(--server must be wss://host, got " wss:// ")"},
      {"https:example.com", R"(--server must be wss://host, got "https:example.com")"},
      {"wss://host:port", R"(--server must be wss://host, got "wss://host:port")"},
      {"wss://ex ample.com", R"(--server must be wss://host, got "wss://ex ample.com")"},
      {"wss://example.com/%zz", R"(--server must be wss://host, got "wss://example.com/%zz")"},
      {"wss://[::1", R"(--server must be wss://host, got "wss://[::1")"},
      {"wss://a\tb", R"(--server must be wss://host, got "wss://a\tb")"},
      {"://x", R"(--server must be wss://host, got "://x")"},
  };
  for (const Case& c : cases) {
    auto got = WSURL(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(WSURL, PlainWsOnlyToLoopback) {
  for (const char* in : {"ws://LOCALHOST", "ws://example.com", "ws://128.0.0.1", "ws://[::2]",
                         "http://10.0.0.1", "ws://localhost.example.com"}) {
    auto got = WSURL(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().message(),
              "--server: plain ws:// is allowed only to localhost; use wss://");
  }
}

}  // namespace
}  // namespace config
