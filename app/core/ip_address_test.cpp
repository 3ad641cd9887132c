#include "core/ip_address.h"

#include <gtest/gtest.h>

TEST(IpAddress, ReadsIpv6AndNothingElse) {
  struct Case {
    const char* text;
    bool ipv6;
  };
  for (const Case& c : {Case{"::1", true}, Case{"fe80::1%eth0", true}, Case{"::ffff:10.0.0.1", true},
                        Case{"2001:db8::8a2e:370:7334", true}, Case{"10.0.0.1", false}, Case{"[::1]", false},
                        Case{"%eth0", false}, Case{"fe80::1%", false}, Case{"gggg::1", false},
                        Case{"1:2:3:4:5:6:7:8:9", false}, Case{"example.com", false}, Case{"", false}})
    EXPECT_EQ(core::ipv6Bytes(QString::fromLatin1(c.text)).has_value(), c.ipv6) << c.text;
  const auto loopback = core::ipv6Bytes(QStringLiteral("::1"));
  ASSERT_TRUE(loopback);
  EXPECT_EQ((*loopback)[15], 1);
  EXPECT_EQ((*loopback)[0], 0);
}
