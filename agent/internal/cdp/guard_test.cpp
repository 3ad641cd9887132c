#include "internal/cdp/guard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "internal/cdp/cdp.h"
#include "internal/testutil/temp_dir.h"

namespace cdp {
namespace {

TEST(GuardTest, SplitsAddressesTheWayBrowsersDo) {
  struct Case {
    std::string_view address, scheme, host;
    bool user, well;
  };
  const Case cases[] = {
      {"HTTP://Example.COM:65535/x", "http", "Example.COM", false, true},
      {" \thttp://ex\tam\nple.com/ ", "http", "example.com", false, true},
      {"http:\\\\a.b\\c", "http", "a.b", false, true},
      {"http:///a.b/c", "http", "a.b", false, true},
      {"http://u:p@h@a.b/", "http", "a.b", true, true},
      {"http://[fe80::1]:80/", "http", "[fe80::1]", false, true},
      {"http://[fe80::1/", "http", "", false, false},
      {"http://[::1]x/", "http", "[::1]", false, false},
      {"http://a.b:/", "http", "a.b", false, true},
      {"http://a.b:65536/", "http", "a.b", false, false},
      {"http://a.b:8o/", "http", "a.b", false, false},
      {"http://a.b:000080/", "http", "a.b", false, true},
      {"http:a.b", "http", "", false, false},
      {":a.b", "", "", false, false},
      {"nocolon", "", "", false, false},
      {"data:text/html,x", "data", "", false, false},
      {"http://?q", "http", "", false, false},
  };
  for (const auto& c : cases) {
    const URLHost u = urlHost(c.address);
    EXPECT_EQ(u.Scheme, c.scheme) << c.address;
    EXPECT_EQ(u.Host, c.host) << c.address;
    EXPECT_EQ(u.UserInfo, c.user) << c.address;
    EXPECT_EQ(u.WellFormed, c.well) << c.address;
  }
}

TEST(GuardTest, CanonicalHostsFoldNumbersAndWidths) {
  struct Case {
    std::string_view host, text;  // "" text: no canonical form
  };
  const Case cases[] = {
      {"169.254.169.254", "169.254.169.254"},
      {"2852039166", "169.254.169.254"},
      {"0xA9FEA9FE", "169.254.169.254"},
      {"0251.0376.0251.0376", "169.254.169.254"},
      {"169.254.43518", "169.254.169.254"},
      {"169.16689662", "169.254.169.254"},
      {"169.254.169.254.", "169.254.169.254"},
      {"169.254.169.254..", "169.254.169.254"},
      {"htt.169..", ""},
      {"a\xc2.com", ""},
      {"0x", "0.0.0.0"},
      {"1.2.3.256", ""},
      {"1.2.3.4.5", ""},
      {"09", ""},
      {"1..2", ""},
      {"18446744073709551616", ""},
      {"\xef\xbc\x91\xef\xbc\x96\xef\xbc\x99\xe3\x80\x82" "254\xef\xbd\xa1" "169.254", "169.254.169.254"},
      {"Exa%4Dple.COM..", "example.com"},
      {"ex\xc2\xad" "am\xe2\x80\x8b" "ple.com", "example.com"},
      {"%zz.com", ""},
      {"a%", ""},
      {"a%2fb", ""},
      {"a%00b", ""},
      {"a b", ""},
      {".", ""},
      {"", ""},
      {"foo.0x1g", "foo.0x1g"},
      {"[::FFFF:169.254.169.254]", "::ffff:a9fe:a9fe"},
      {"[fe80::1%25eth0]", "fe80::1"},
      {"[2001:db8:0:0:1:0:0:1]", "2001:db8::1:0:0:1"},
      {"[0:0:0:0:0:0:0:0]", "::"},
      {"[1.2.3.4]", ""},
      {"[zz::1]", ""},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    const auto got = CanonHost(c.host);
    if (c.text.empty()) {
      EXPECT_FALSE(got) << c.host << " gave " << got->Text;
    } else {
      ASSERT_TRUE(got) << c.host;
      EXPECT_EQ(got->Text, c.text) << c.host;
    }
  }
}

TEST(GuardTest, HugeHostsAreDecidedWithoutLookups) {
  std::string labels;
  for (int i = 0; i < 10000; ++i) labels += "a.";
  EXPECT_EQ(CanonHost(labels + "com")->Text, labels + "com");
  std::string numbers;
  for (int i = 0; i < 10000; ++i) numbers += "1.";
  EXPECT_FALSE(CanonHost(numbers + "1"));
  EXPECT_EQ(CanonHost("[fe80::1%25" + std::string(1024, 'z') + "]")->Text, "fe80::1");
  int lookups = 0;
  auto count = [&](std::stop_token, const std::string&) -> util::Result<std::vector<IP>> {
    ++lookups;
    return std::vector<IP>{*ParseIP("93.184.216.34")};
  };
  EXPECT_NE(BlockedRequest({}, "http://" + labels + "com/", count, std::chrono::hours(1)), "");
  EXPECT_EQ(lookups, 0);
}

TEST(GuardTest, BadURLRefusesMetadataInEveryEncoding) {
  const std::string_view metadata[] = {
      "http://169.254.169.254/latest/",
      "http://2852039166/",
      "http://0xA9FEA9FE/",
      "http://0251.0376.0251.0376/",
      "http://169.254.43518/",
      "http://169.254.169.254./",
      "http://[::ffff:169.254.169.254]/",
      "http://[64:ff9b::a9fe:a9fe]/",
      "http://[64:ff9b:1::a9fe:a9fe]/",
      "http://[::a9fe:a9fe]/",
      "http://[2002:a9fe:a9fe::1]/",
      "http://[fe80::1%25eth0]/",
      "http://[fd00:ec2::254]/",
      "http://100.100.100.200/",
      "http://0.0.0.0/",
      "http://[::]/",
      "http://1.2.3.256/",
      "http://METADATA.google.internal./computeMetadata/v1/",
      "http://x.metadata.google.internal/",
      "http://metadata.goog/",
      "http://metadata/",
      "http://instance-data/",
      "http://\xef\xbc\x91\xef\xbc\x96\xef\xbc\x99.254.169.254/",
      "http://169\xe3\x80\x82" "254.169.254/",
  };
  for (auto a : metadata) EXPECT_EQ(BadURL(a), kMetadataAddress) << a;

  const std::string_view wrongForm[] = {
      "http://a.b:65536/", "http://a.b:8o80/", "http://user@a.b/", "file:///etc/passwd",
      "javascript:alert(1)", "https://", "ftp://a.b/", "http://a.b/%zz", "http://a\x01.b/", "http://%zz/",
  };
  for (auto a : wrongForm) EXPECT_EQ(BadURL(a), kNeedHTTP) << a;
  EXPECT_EQ(BadURL("http://a.b/" + std::string(2000, 'x')), kNeedHTTP);

  const std::string_view allowed[] = {
      "HTTPS://Example.COM:65535/path?q=%zz", "http://127.0.0.1:8080/", "http://metadata.example.com/",
      "http://notmetadata/", "http://[2001:db8::1]/", "http://10.0.0.1/", "http://[::1]/",
  };
  for (auto a : allowed) EXPECT_EQ(BadURL(a), "") << a;
}

TEST(GuardTest, BlockedRequestLooksUpOnlyNamesAndFailsClosed) {
  std::atomic<int> lookups = 0;
  auto table = [&](std::stop_token, const std::string& host) -> util::Result<std::vector<IP>> {
    ++lookups;
    if (host == "evil.test") return std::vector<IP>{*ParseIP("8.8.8.8"), *ParseIP("169.254.169.254")};
    if (host == "mapped.test") return std::vector<IP>{*ParseIP("::ffff:169.254.169.254")};
    if (host == "fine.test") return std::vector<IP>{*ParseIP("93.184.216.34")};
    if (host == "empty.test") return std::vector<IP>{};
    return util::Error("lookup " + host + ": no such host");
  };
  const std::chrono::hours wait(1);
  EXPECT_EQ(BlockedRequest({}, "http://evil.test/x", table, wait), kMetadataName);
  EXPECT_EQ(BlockedRequest({}, "wss://mapped.test/", table, wait), kMetadataName);
  EXPECT_EQ(BlockedRequest({}, "https://fine.test/", table, wait), "");
  EXPECT_EQ(lookups.load(), 3);

  // A lookup that fails or answers nothing holds the request back.
  EXPECT_NE(BlockedRequest({}, "http://missing.test/", table, wait), "");
  EXPECT_NE(BlockedRequest({}, "http://empty.test/", table, wait), "");
  EXPECT_NE(BlockedRequest({}, "http://x.test/", Resolver(), wait), "");
  EXPECT_NE(BlockedRequest({}, "http://" + std::string(300, 'a') + "/", table, wait), "");
  lookups = 0;

  EXPECT_EQ(BlockedRequest({}, "http://1.2.3.256/", table, wait), kUnparsed);
  EXPECT_EQ(BlockedRequest({}, "http://[fe80::1/", table, wait), kUnparsed);
  EXPECT_EQ(BlockedRequest({}, "ftp://0xa9fea9fe/", table, wait), kMetadataAddress);
  EXPECT_EQ(BlockedRequest({}, "http://metadata.goog/", table, wait), kMetadataAddress);
  EXPECT_EQ(BlockedRequest({}, "http://127.0.0.1:9/", table, wait), "");
  EXPECT_EQ(BlockedRequest({}, "data:text/html,<img src=http://169.254.169.254>", table, wait), "");
  EXPECT_EQ(BlockedRequest({}, "blob:https://evil.test/1f0e", table, wait), "");
  EXPECT_EQ(BlockedRequest({}, "about:blank", table, wait), "");
  // Another scheme with a host that does not parse is tested and refused.
  EXPECT_EQ(BlockedRequest({}, "ws://[x/", table, wait), kUnparsed);
  EXPECT_EQ(BlockedRequest({}, "gopher://a.b:99999/", table, wait), kUnparsed);
  EXPECT_EQ(lookups.load(), 0);
}

TEST(GuardTest, ASlowOrStoppedLookupBlocks) {
  auto gate = std::make_shared<std::latch>(1);
  auto slow = [gate](std::stop_token, const std::string&) -> util::Result<std::vector<IP>> {
    gate->wait();
    return std::vector<IP>{*ParseIP("93.184.216.34")};
  };
  EXPECT_NE(BlockedRequest({}, "http://slow.test/", slow, std::chrono::milliseconds(0)), "");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_NE(BlockedRequest(stop.get_token(), "http://slow.test/", slow, std::chrono::hours(1)), "");
  gate->count_down();
}

TEST(GuardTest, SystemResolverFindsLoopback) {
  const auto r = SystemResolver({}, "localhost");
  ASSERT_TRUE(r.ok()) << r.error().message();
  bool loop = false;
  for (const IP& ip : r.value()) loop = loop || ip.String() == "127.0.0.1" || ip.String() == "::1";
  EXPECT_TRUE(loop);
  EXPECT_FALSE(SystemResolver({}, "no-such-host.invalid").ok());
}

// Many written forms of a few addresses, as a page or the model might write
// them.
std::vector<std::string> GeneratedHosts() {
  std::vector<std::string> out;
  const uint32_t v4[] = {0xA9FEA9FE, 0x7F000001, 0x08080808, 0x64646464 + 0x64, 0, 0x0A000001, 0xA9FE0001};
  for (uint32_t v : v4) {
    const unsigned a = v >> 24, b = v >> 16 & 255, c = v >> 8 & 255, d = v & 255;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a, b, c, d);
    out.push_back(buf);
    out.push_back(std::string(buf) + ".");
    std::snprintf(buf, sizeof buf, "%u", v);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "0x%X", v);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "0%o.0%o.0%o.0%o", a, b, c, d);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "%u.%u.%u", a, b, c << 8 | d);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "0x%x.%u", a, v & 0xFFFFFF);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "[::ffff:%u.%u.%u.%u]", a, b, c, d);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "[64:ff9b::%x:%x]", v >> 16, v & 0xFFFF);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "[64:ff9b:1::%x:%x]", v >> 16, v & 0xFFFF);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "[2002:%x:%x::1]", v >> 16, v & 0xFFFF);
    out.push_back(buf);
  }
  for (const char* h : {"[fe80::1]", "[febf::ff]", "[fec0::1]", "[::]", "[::1]", "[fd00:ec2::254]",
                        "[fd00:ec2::255]", "[2001:db8::1]", "[2001:DB8:0:0:1:0:0:1]", "1.2.3.256", "256.1",
                        "4294967296", "0x100000000", "08.1.1.1", "Example.COM", "metadata.google.internal.",
                        "a.metadata.goog", "instance-data", "\xef\xbc\x98.8.8.8", "8\xe3\x80\x82" "8.8.8"}) {
    out.push_back(h);
  }
  return out;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(GuardPeerTest, NodeURLGivesTheSameHosts) {
  if (Shell("command -v node").empty()) GTEST_SKIP() << "nodejs is not installed";
  testutil::TempDir dir;
  const auto hosts = GeneratedHosts();
  {
    std::ofstream f(dir / "hosts.txt");
    for (const auto& h : hosts) f << "http://" << h << "/x\n";
  }
  const std::string script =
      "const fs=require('fs');for(const a of fs.readFileSync(process.argv[1],'utf8').split('\\n')){"
      "if(!a)continue;try{let h=new URL(a).hostname;if(h.startsWith('['))h=h.slice(1,-1);console.log(h.replace(/[.]+$/,''))}"
      "catch(e){console.log('!invalid')}}";
  const auto got = Lines(Shell("node -e \"" + script + "\" " + (dir / "hosts.txt")));
  ASSERT_EQ(got.size(), hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    const auto ours = CanonHost(urlHost("http://" + hosts[i] + "/x").Host);
    if (got[i] == "!invalid") {
      EXPECT_FALSE(ours) << hosts[i];
      EXPECT_NE(BadURL("http://" + hosts[i] + "/x"), "") << hosts[i];
    } else {
      ASSERT_TRUE(ours) << hosts[i] << " node: " << got[i];
      EXPECT_EQ(ours->Text, got[i]) << hosts[i];
    }
  }
}

TEST(GuardPeerTest, PythonIpaddressClassifiesTheSameAddresses) {
  if (Shell("command -v python3").empty()) GTEST_SKIP() << "python3 is not installed";
  testutil::TempDir dir;
  std::vector<std::string> ips;
  for (const auto& h : GeneratedHosts()) {
    const auto c = CanonHost(h);
    if (c && c->Address) ips.push_back(c->Text);
  }
  {
    std::ofstream f(dir / "ips.txt");
    for (const auto& ip : ips) f << ip << "\n";
  }
  {
    std::ofstream f(dir / "classify.py");
    f << R"(import ipaddress, sys
single = {ipaddress.ip_address(a) for a in ("0.0.0.0", "::", "100.100.100.200", "fd00:ec2::254")}
def meta4(ip):
    return ip.is_link_local or ip in single
def meta(ip):
    if ip.version == 4:
        return meta4(ip)
    if ip.ipv4_mapped is not None:
        return meta4(ip.ipv4_mapped)
    low = ipaddress.IPv4Address(int(ip) & 0xFFFFFFFF)
    for net in ("64:ff9b::/96", "::/96"):
        if ip in ipaddress.ip_network(net) and meta4(low):
            return True
    if ip.sixtofour is not None and meta4(ip.sixtofour):
        return True
    if ip in ipaddress.ip_network("64:ff9b:1::/48") and meta4(low):
        return True
    return ip.is_link_local or ip in single
for line in open(sys.argv[1]):
    ip = ipaddress.ip_address(line.strip())
    print(("1" if meta(ip) else "0") + " " + str(ip))
)";
  }
  const auto got = Lines(Shell("python3 " + (dir / "classify.py") + " " + (dir / "ips.txt")));
  ASSERT_EQ(got.size(), ips.size());
  int metadata = 0;
  for (size_t i = 0; i < ips.size(); ++i) {
    const auto ip = CanonHost(ips[i].find(':') == std::string::npos ? ips[i] : "[" + ips[i] + "]")->Address;
    const bool ours = isMetadataIP(*ip);
    metadata += ours;
    EXPECT_EQ(got[i].substr(0, 1), ours ? "1" : "0") << ips[i];
  }
  EXPECT_GT(metadata, 10);
}

}  // namespace
}  // namespace cdp

namespace cdp {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// One SOCKS5 CONNECT through the relay: the reply code, and on success the
// open socket in `out`.
int Connect(int relayPort, uint8_t atyp, const std::string& host, uint16_t port, tcp::socket* out) {
  net::io_context io;
  tcp::socket s(io);
  s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(relayPort)});
  std::string req = {5, 1, 0};
  net::write(s, net::buffer(req));
  uint8_t hello[2];
  net::read(s, net::buffer(hello));
  if (hello[0] != 5 || hello[1] != 0) return -1;
  std::string connect = {5, 1, 0, static_cast<char>(atyp)};
  if (atyp == 3) connect += static_cast<char>(host.size());
  if (atyp == 1) {
    connect.append(reinterpret_cast<const char*>(ParseIP(host)->Bytes.data()), 4);
  } else if (atyp == 4) {
    boost::system::error_code ec;
    const auto v6 = net::ip::make_address_v6(host, ec).to_bytes();
    connect.append(reinterpret_cast<const char*>(v6.data()), 16);
  } else {
    connect += host;
  }
  connect += static_cast<char>(port >> 8);
  connect += static_cast<char>(port & 0xff);
  net::write(s, net::buffer(connect));
  uint8_t reply[10];
  boost::system::error_code ec;
  net::read(s, net::buffer(reply), ec);
  if (ec) return -2;
  if (out && reply[1] == 0) *out = tcp::socket(out->get_executor(), tcp::v4(), s.release());
  return reply[1];
}

TEST(GuardTest, TheRelayConnectsOnlyToCheckedAddresses) {
  // An echo server stands for any host that is not a metadata address.
  net::io_context io;
  tcp::acceptor echo(io, {net::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = echo.local_endpoint().port();
  std::thread server([&] {
    boost::system::error_code ec;
    tcp::socket c(io);
    echo.accept(c, ec);
    if (ec) return;
    char b[64];
    const size_t n = c.read_some(net::buffer(b), ec);
    if (!ec) net::write(c, net::buffer(b, n), ec);
  });
  std::atomic<int> lookups = 0;
  auto relay =
      Relay::Start([&](std::stop_token, const std::string& host) -> util::Result<std::vector<IP>> {
        ++lookups;
        if (host == "meta.test")
          return std::vector<IP>{*ParseIP("10.0.0.1"), *ParseIP("169.254.169.254")};
        if (host == "echo.test") return std::vector<IP>{*ParseIP("127.0.0.1")};
        return util::Error("no such host");
      });
  ASSERT_TRUE(relay) << relay.error().message();
  const int p = (*relay)->Port();
  struct Case {
    uint8_t atyp;
    std::string host;
  } refused[] = {
      {1, "169.254.169.254"},    {3, "169.254.169.254"},
      {3, "0xA9FEA9FE"},         {4, "::ffff:169.254.169.254"},
      {4, "64:ff9b::a9fe:a9fe"}, {3, "::ffff:a9fe:a9fe"},
      {3, "[fe80::1]"},          {3, "meta.test"},
      {3, "nowhere.test"},       {3, "bad host"},
  };
  for (const Case& c : refused) EXPECT_EQ(Connect(p, c.atyp, c.host, port, nullptr), 2) << c.host;
  EXPECT_EQ((*relay)->Refused(), std::size(refused));

  tcp::socket through(io);
  ASSERT_EQ(Connect(p, 3, "echo.test", port, &through), 0);
  net::write(through, net::buffer(std::string("ping")));
  char back[4];
  net::read(through, net::buffer(back));
  EXPECT_EQ(std::string(back, 4), "ping");
  server.join();
  EXPECT_EQ(lookups.load(), 3);  // literals are never looked up
  (*relay)->Stop();
}


// A socket to the relay that has sent `greeting`; whether the relay then
// closes it (read gives the end) rather than waits.
bool ClosedAfter(int relayPort, const std::string& greeting, tcp::socket* keep = nullptr) {
  net::io_context io;
  tcp::socket s(io);
  s.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(relayPort)});
  boost::system::error_code ec;
  if (!greeting.empty()) net::write(s, net::buffer(greeting), ec);
  if (keep) {
    *keep = tcp::socket(keep->get_executor(), tcp::v4(), s.release());
    return false;
  }
  char b[16];
  s.read_some(net::buffer(b), ec);
  return ec == net::error::eof || ec == net::error::connection_reset;
}

TEST(GuardTest, TheLinksEndpointsAreWhatTheRelayMustNotReach) {
  const Resolver named = [](std::stop_token, const std::string& host) -> util::Result<std::vector<IP>> {
    if (host == "server.test") return std::vector<IP>{*ParseIP("192.0.2.7"), *ParseIP("2001:db8::7")};
    return util::Error("no such host");
  };
  using E = std::vector<std::pair<IP, uint16_t>>;
  struct Case {
    const char* url;
    E want;
  } cases[] = {
      {"wss://127.0.0.1:8443/v1/agent", {{*ParseIP("127.0.0.1"), 8443}}},
      {"ws://[::1]/agent", {{*ParseIP("::1"), 80}}},
      {"wss://server.test/agent", {{*ParseIP("192.0.2.7"), 443}, {*ParseIP("2001:db8::7"), 443}}},
      {"wss://nowhere.test/agent", {}},
      {"not an address", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Endpoints(c.url, named), c.want) << c.url;
}

TEST(GuardTest, TheRelayNeverLoopsBackOrReachesTheLinkAndHasACap) {
  net::io_context io;
  tcp::acceptor link(io, {net::ip::make_address("127.0.0.1"), 0});
  const uint16_t linkPort = link.local_endpoint().port();
  auto relay = Relay::Start({}, {{*ParseIP("127.0.0.1"), linkPort}}, RelayLimits{3, std::chrono::milliseconds(400)});
  ASSERT_TRUE(relay) << relay.error().message();
  const int p = (*relay)->Port();
  EXPECT_EQ(Connect(p, 1, "127.0.0.1", static_cast<uint16_t>(p), nullptr), 2) << "the relay itself";
  EXPECT_EQ(Connect(p, 1, "127.0.0.1", linkPort, nullptr), 2) << "the agent's link";

  // Three idle connections fill it; the fourth is closed at once, not given a thread.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(io);
    ClosedAfter(p, "", &idle.back());
  }
  EXPECT_TRUE(ClosedAfter(p, std::string{5, 1, 0}));
  idle.clear();

  // A greeting that trickles in is cut at the handshake's deadline, however
  // steadily bytes come.
  tcp::socket slow(io);
  slow.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(p)});
  boost::system::error_code ec;
  net::write(slow, net::buffer(std::string{5, static_cast<char>(255)}), ec);
  int sent = 0;
  for (; sent < 100 && !ec; ++sent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    net::write(slow, net::buffer(std::string{1}), ec);
  }
  EXPECT_TRUE(ec) << "still open after " << sent << " bytes";
  (*relay)->Stop();
}


constexpr const char* kFewFiles = "VELMORA_TEST_FEW_FILES";

// Out of descriptors, the relay waits and says so instead of spinning on
// accept; it serves again once descriptors are free. Run again alone, so
// that the low limit is that process's only.
TEST(GuardTest, TheRelayWaitsWhenDescriptorsRunOut) {
  if (!::getenv(kFewFiles)) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = std::string(kFewFiles) + "=1 '" + self +
                            "' --gtest_filter=GuardTest.TheRelayWaitsWhenDescriptorsRunOut 2>&1";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      EXPECT_EQ(::pclose(f), 0) << out;
    }
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    int warnings = 0;
    for (size_t at = out.find("browser relay: accept"); at != std::string::npos;
         at = out.find("browser relay: accept", at + 1))
      ++warnings;
    EXPECT_GE(warnings, 1) << out;
    EXPECT_LE(warnings, 20) << "the relay spun on accept";
    return;
  }
  rlimit lim{256, 256};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  auto relay = Relay::Start();
  ASSERT_TRUE(relay) << relay.error().message();
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(c, 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>((*relay)->Port()));
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A second of a relay that cannot accept.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int fd : filler) ::close(fd);
  const uint8_t hello[3] = {5, 1, 0};
  ASSERT_EQ(::send(c, hello, 3, MSG_NOSIGNAL), 3);
  uint8_t back[2] = {};
  ASSERT_EQ(::recv(c, back, 2, MSG_WAITALL), 2);
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[1], 0);
  ::close(c);
  (*relay)->Stop();
}

}  // namespace
}  // namespace cdp
