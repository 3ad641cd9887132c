#include "internal/update/update.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/nginx.h"
#include "internal/testutil/release_server.h"
#include "internal/testutil/shell.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/fs.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSha(64, 'a');
const std::string kSig = "ed25519:t1:" + std::string(86, 'A') + "==";

std::string Sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return util::HexLower(std::string_view(reinterpret_cast<char*>(d), sizeof d));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

Options Valid() {
  Options o;
  o.URL = "https://h.example/dl/velmora-agent-linux-amd64";
  o.SHA256 = kSha;
  o.Version = "2.0.2177";
  o.Signature = kSig;
  o.Current = "2.0.2176";
  o.Server = "wss://h.example";
  o.OS = "linux";
  o.Arch = "amd64";
  o.Keys = {{"t1", std::string(64, '0')}};
  return o;
}

TEST(UpdateCheck, RefusesEverythingButThisSystemsReleaseOnTheServersHost) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string want;  // "" passes
  } cases[] = {
      {"valid", [](Options&) {}, ""},
      {"same build", [](Options& o) { o.Version = "2.0.2176"; }, ""},
      {"newer build", [](Options& o) { o.Version = "2.0.3000"; }, ""},
      {"other line", [](Options& o) { o.Version = "2.1.0"; }, ""},
      {"rc", [](Options& o) { o.Version = "2.0.7-rc1"; }, ""},
      {"downgrade", [](Options& o) { o.Version = "2.0.2175"; },
       "update: refusing downgrade from 2.0.2176 to 2.0.2175"},
      {"41 characters", [](Options& o) { o.Version = std::string(41, '1'); }, "update: a strange version"},
      {"10 KB", [](Options& o) { o.Version = std::string(10240, '1'); }, "update: a strange version"},
      {"leading dot", [](Options& o) { o.Version = ".2"; }, "update: a strange version"},
      {"empty version", [](Options& o) { o.Version = ""; }, "update: a strange version"},
      {"63 hex", [](Options& o) { o.SHA256 = std::string(63, 'a'); },
       "update: sha256 must be 64 hex characters"},
      {"not hex", [](Options& o) { o.SHA256 = std::string(63, 'a') + "g"; }, "update: sha256 must be hex"},
      {"upper hex", [](Options& o) { o.SHA256 = std::string(64, 'A'); }, ""},
      {"http", [](Options& o) { o.URL = "http://h.example/velmora-agent-linux-amd64"; },
       "update: the file must be on https"},
      {"file scheme", [](Options& o) { o.URL = "file:///velmora-agent-linux-amd64"; },
       "update: the file must be on https"},
      {"blank", [](Options& o) { o.URL = "https://h.example/velmora agent-linux-amd64"; },
       "update: the file must be on https"},
      {"nul escape", [](Options& o) { o.URL = "https://h.example/velmora-agent-linux-amd64%00"; },
       "update: file \"velmora-agent-linux-amd64\\x00\" is not an agent build for linux/amd64"},
      {"bad escape", [](Options& o) { o.URL = "https://h.example/velmora-agent-linux-amd64%zz"; },
       "update: the file must be on https"},
      {"trailing slash", [](Options& o) { o.URL = "https://h.example/velmora-agent-linux-amd64/"; }, ""},
      {"query", [](Options& o) { o.URL = "https://h.example/velmora-agent-linux-amd64?x=1"; }, ""},
      {"escaped name", [](Options& o) { o.URL = "https://h.example/velmora-agent-linux-%61md64"; }, ""},
      {"only slash", [](Options& o) { o.URL = "https://h.example/"; }, "update: missing file name in url"},
      {"no path", [](Options& o) { o.URL = "https://h.example"; }, "update: missing file name in url"},
      {"windows build", [](Options& o) { o.URL = "https://h.example/velmora-agent-windows-amd64.exe"; },
       "update: file \"velmora-agent-windows-amd64.exe\" is not an agent build for linux/amd64"},
      {"windows on windows", [](Options& o) {
         o.OS = "windows";
         o.URL = "https://h.example/velmora-agent-windows-amd64.exe";
       }, ""},
      {"capital EXE", [](Options& o) {
         o.OS = "windows";
         o.URL = "https://h.example/velmora-agent-windows-amd64.EXE";
       }, "update: file \"velmora-agent-windows-amd64.EXE\" is not an agent build for windows/amd64"},
      {"no os: any name", [](Options& o) {
         o.OS.clear();
         o.URL = "https://h.example/anything";
       }, ""},
      {"no server", [](Options& o) { o.Server = ""; }, "update: no server to compare the file's host with"},
      {"other host", [](Options& o) { o.URL = "https://evil.example/velmora-agent-linux-amd64"; },
       "update: the file is not on the server's host"},
      {"other port", [](Options& o) { o.URL = "https://h.example:8443/velmora-agent-linux-amd64"; },
       "update: the file is not on the server's host"},
      {"explicit default port", [](Options& o) { o.URL = "https://H.example:443/velmora-agent-linux-amd64"; }, ""},
      {"four fields", [](Options& o) { o.Signature = kSig + ":x"; }, "update: invalid signature format"},
      {"capital scheme", [](Options& o) { o.Signature = "Ed25519" + kSig.substr(7); },
       "update: invalid signature format"},
      {"empty id", [](Options& o) { o.Signature = "ed25519::" + kSig.substr(11); },
       "update: invalid signature format"},
      {"unknown key", [](Options& o) { o.Signature = "ed25519:zz:" + kSig.substr(11); },
       "update: unknown signing key \"zz\""},
      {"not base64", [](Options& o) { o.Signature = "ed25519:t1:!!!!"; }, "update: invalid signature encoding"},
      {"short signature", [](Options& o) { o.Signature = "ed25519:t1:AAAA"; }, "update: invalid signature encoding"},
      {"bad trusted key", [](Options& o) { o.Keys = {{"t1", "abc"}}; }, "update: invalid trusted public key"},
  };
  for (const Case& c : cases) {
    Options o = Valid();
    c.change(o);
    auto r = o.Check();
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
  }
}

TEST(UpdateCheck, HostsPortsAndRanges) {
  EXPECT_TRUE(sameHost("https://h.example/x", "wss://H.EXAMPLE"));
  EXPECT_TRUE(sameHost("http://h:80/x", "ws://h"));
  EXPECT_FALSE(sameHost("https://h/x", "ws://h"));
  EXPECT_FALSE(sameHost("https://h:444/x", "wss://h"));
  EXPECT_FALSE(sameHost("ftp://h/x", "ftp://h"));

  struct Case {
    const char* value;
    std::optional<std::pair<int64_t, int64_t>> want;
  } ranges[] = {
      {"bytes 5-9/10", std::pair<int64_t, int64_t>{5, 10}},
      {"bytes 0-/*", std::pair<int64_t, int64_t>{0, -1}},
      {"bytes 5-/x", std::nullopt},
      {"bytes 5-9/5", std::nullopt},
      {"bytes 5-9/4", std::nullopt},
      {"bytes -5/10", std::nullopt},
      {"bytes 99999999999999999999-/*", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes 5-9", std::nullopt},
  };
  for (const Case& c : ranges) {
    auto r = contentRange(c.value);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.value;
    if (r) {
      EXPECT_EQ(std::make_pair(r->first, r->total), *c.want) << c.value;
    }
  }
  EXPECT_EQ(parseAgentBuild("2.0.17"), 17u);
  EXPECT_FALSE(parseAgentBuild("2.0."));
  EXPECT_FALSE(parseAgentBuild("2.0.1a"));
}

class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    key = testutil::MakeSigningKey(dir.path());
    ASSERT_EQ(key.publicHex.size(), 64u) << "no openssl program";
    for (int i = 0; i < 300000; ++i) body += static_cast<char>((i * 131) >> 3);
    body.replace(0, 4, "\x7f" "ELF");
    server.Put("/dl/velmora-agent-linux-amd64", body);
    fs::create_directories(dir / "bin");
    WriteFile(self(), "\x7f" "ELF old program", 0755);
  }

  std::string self() const { return dir / "bin/velmora-agent"; }

  Options For(const std::string& data, std::string path = "/dl/velmora-agent-linux-amd64") {
    Options o;
    o.URL = server.Address() + path;
    o.Server = "wss://127.0.0.1:" + std::to_string(server.Port());
    o.SHA256 = Sha256Hex(data);
    o.Version = "2.0.2177";
    o.Current = "2.0.2176";
    o.Self = self();
    o.OS = "linux";
    o.Arch = "amd64";
    o.CAPem = server.CAPem();
    o.Keys = {{"t1", key.publicHex}};
    o.Signature = testutil::SignWithOpenssl(
        key, "t1", SignedText(o.Version, "velmora-agent-linux-amd64", o.SHA256, static_cast<int64_t>(data.size())));
    o.StallTimeout = 300ms;
    o.RetryStep = 5ms;
    o.Verify = [](const std::string&) -> util::Result<void> { return util::Ok(); };
    return o;
  }

  // Nothing but the program in its folder.
  void ExpectNoLeftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "bin")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"velmora-agent"});
  }

  testutil::TempDir dir;
  testutil::ReleaseServer server;
  testutil::SigningKey key;
  std::string body;
};

TEST_F(Release, OnlyTheOpensslSignatureOfThisFileVerifies) {
  Options o = For(body);
  const auto n = static_cast<int64_t>(body.size());
  EXPECT_TRUE(VerifySignature(o.Version, "velmora-agent-linux-amd64", o.SHA256, n, o.Signature, o.Keys));
  // Upper-case digests are signed in lower case.
  EXPECT_TRUE(VerifySignature(o.Version, "velmora-agent-linux-amd64", Upper(o.SHA256), n,
                              o.Signature, o.Keys));
  for (auto [version, name, size] : {std::tuple<std::string, std::string, int64_t>{"2.0.2178", "velmora-agent-linux-amd64", n},
                                     {"2.0.2177", "velmora-agent-linux-arm64", n},
                                     {"2.0.2177", "velmora-agent-linux-amd64", n + 1}}) {
    auto r = VerifySignature(version, name, o.SHA256, size, o.Signature, o.Keys);
    ASSERT_FALSE(r) << version << " " << name << " " << size;
    EXPECT_EQ(r.error().message(), "update: invalid release signature");
  }
  const auto other = testutil::MakeSigningKey(dir / "bin");
  auto r = VerifySignature(o.Version, "velmora-agent-linux-amd64", o.SHA256, n, o.Signature,
                           {{"t1", other.publicHex}});
  EXPECT_FALSE(r);
  fs::remove(other.pemPath);
}

TEST_F(Release, DoPutsTheProgramInPlaceAndLeavesNothingBeside) {
  Options o = For(body);
  o.SHA256 = Upper(o.SHA256);  // digests compare digests without regard to case
  ASSERT_TRUE(Do({}, o));
  EXPECT_EQ(testutil::Slurp(self()), body);
  struct stat st;
  ASSERT_EQ(::stat(self().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ExpectNoLeftovers();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Release, RefusalsLeaveTheInstalledProgramAndNoTemporaryFile) {
  const std::string old = testutil::Slurp(self());
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string want;
  } cases[] = {
      {"digest", [&](Options& o) {
         o.SHA256 = Sha256Hex("other");
         o.Signature = testutil::SignWithOpenssl(key, "t1", SignedText(o.Version, "velmora-agent-linux-amd64", o.SHA256, static_cast<int64_t>(body.size())));
       }, "update: sha256 does not match: the file is refused"},
      {"signature of another size", [&](Options& o) {
         o.Signature = testutil::SignWithOpenssl(key, "t1", SignedText(o.Version, "velmora-agent-linux-amd64", o.SHA256, 5));
       }, "update: invalid release signature"},
      {"trial run", [](Options& o) {
         o.Verify = nullptr;  // the release cannot start here
       }, "update: the new program does not start"},
      {"missing file", [&](Options& o) {
         o.URL = server.Address() + "/none/velmora-agent-linux-amd64";
       }, "update: download: HTTP 404"},
  };
  for (const Case& c : cases) {
    Options o = For(body);
    c.change(o);
    auto r = Do({}, o);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    EXPECT_EQ(testutil::Slurp(self()), old) << c.name;
    ExpectNoLeftovers();
  }
}

TEST_F(Release, TheRealProgramPassesItsTrialRunEndToEnd) {
  const std::string real = testutil::Slurp(VELMORA_AGENT_EXE);
  ASSERT_FALSE(real.empty());
  server.Put("/dl/velmora-agent-linux-amd64", real);
  Options o = For(real);
  o.Verify = nullptr;
  ASSERT_TRUE(Do({}, o));
  EXPECT_EQ(testutil::Slurp(self()), real);
  ExpectNoLeftovers();
}

struct DownloadCase {
  const char* name;
  std::vector<testutil::ServePlan> plans;
  std::vector<std::string> ranges;  // the Range header of each request
};

TEST_F(Release, DownloadResumesRestartsAndStillHasTheRightDigest) {
  using P = testutil::ServePlan;
  const DownloadCase cases[] = {
      {"plain", {}, {""}},
      {"stall resumes", {P{.stallAfter = 1000}}, {"", "bytes=1000-"}},
      {"range ignored", {P{.stallAfter = 1000}, P{.ignoreRange = true}}, {"", "bytes=1000-"}},
      {"another piece", {P{.stallAfter = 1000}, P{.pieceFrom = 7}}, {"", "bytes=1000-", ""}},
      {"no such piece", {P{.stallAfter = 1000}, P{.status = 416}}, {"", "bytes=1000-", ""}},
      {"5xx then fine", {P{.status = 503}, P{.status = 500}, P{.status = 429}}, {"", "", "", ""}},
      {"cut short", {P{.cutAfter = 5000}}, {"", "bytes=5000-"}},
      {"redirects", {P{.status = 302, .location = "/a"}, P{.status = 307, .location = "/b"},
                     P{.status = 301, .location = "/dl/velmora-agent-linux-amd64"}}, {"", "", "", ""}},
  };
  for (const DownloadCase& c : cases) {
    fs::remove_all(dir / "dl");
    fs::create_directories(dir / "dl");
    testutil::ReleaseServer fresh;
    fresh.Put("/dl/velmora-agent-linux-amd64", body);
    fresh.Plan(c.plans);
    Options o = For(body);
    o.URL = fresh.Address() + "/dl/velmora-agent-linux-amd64";
    o.Server = fresh.Address();
    o.CAPem = fresh.CAPem();
    // Only a planned stall may trip the stall limit: on a loaded machine a
    // short one also trips between the pieces of a healthy answer.
    const bool stalls = std::any_of(c.plans.begin(), c.plans.end(), [](const P& p) { return p.stallAfter >= 0; });
    o.StallTimeout = stalls ? 1500ms : 20s;
    auto got = download({}, dir / "dl", o);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(testutil::Slurp(got->first), body) << c.name;
    EXPECT_EQ(got->second, static_cast<int64_t>(body.size())) << c.name;
    std::vector<std::string> ranges;
    for (const auto& r : fresh.Requests()) ranges.push_back(r.range);
    EXPECT_EQ(ranges, c.ranges) << c.name;
  }
}

TEST_F(Release, DownloadEndsAtOnceOrAfterItsTries) {
  using P = testutil::ServePlan;
  const std::string https = server.Address();
  struct Case {
    const char* name;
    std::vector<P> plans;
    std::optional<P> always;
    int64_t maxBytes;
    std::string want;
    size_t requests;  // 0: not counted
  } cases[] = {
      {"announced too big", {P{.length = 200LL << 20}}, std::nullopt, 0, "update: the file is too big", 1},
      {"unsized past the limit", {P{.noLength = true}}, std::nullopt, 1000, "update: the file is too big", 1},
      {"another host", {P{.status = 302, .location = "https://localhost:" + std::to_string(server.Port()) + "/x"}},
       std::nullopt, 0, "update: redirected away from the server's host", 1},
      {"to http", {P{.status = 302, .location = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x"}},
       std::nullopt, 0, "update: redirected away from the server's host", 1},
      {"to file", {P{.status = 302, .location = "file:///etc/passwd"}}, std::nullopt, 0,
       "update: redirected away from the server's host", 1},
      {"fourth redirect", {}, P{.status = 302, .location = "/loop"}, 0,
       "update: redirected away from the server's host", 4},
      {"forbidden", {P{.status = 403}}, std::nullopt, 0, "update: download: HTTP 403", 1},
      {"206 unasked", {P{.pieceFrom = 0}}, std::nullopt, 0, "update: download: HTTP 206", 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "dl");
    fs::create_directories(dir / "dl");
    testutil::ReleaseServer fresh;
    fresh.Put("/dl/velmora-agent-linux-amd64", body);
    fresh.Plan(c.plans);
    if (c.always) fresh.Always(*c.always);
    Options o = For(body);
    o.URL = fresh.Address() + "/dl/velmora-agent-linux-amd64";
    o.Server = fresh.Address();
    o.CAPem = fresh.CAPem();
    o.MaxBytes = c.maxBytes;
    auto got = download({}, dir / "dl", o);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    if (c.requests) {
      EXPECT_EQ(fresh.Requests().size(), c.requests) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(dir / "dl")) << c.name;
  }

  // Endless 503 ends with the whole download's limit, naming its tries.
  fs::remove_all(dir / "dl");
  fs::create_directories(dir / "dl");
  server.Always(P{.status = 503});
  Options o = For(body);
  o.Timeout = 400ms;
  std::vector<std::string> notes;
  o.Logf = [&](const std::string& s) { notes.push_back(s); };
  auto got = download({}, dir / "dl", o);
  ASSERT_FALSE(got);
  // The last try may be the one the limit cut short.
  EXPECT_TRUE(got.error().message().starts_with("update: download: ")) << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(" tries, 0 bytes)")) << got.error().message();
  ASSERT_GE(notes.size(), 2u);
  for (const std::string& note : notes) EXPECT_EQ(note, "update: download: HTTP 503; trying again");
  EXPECT_TRUE(fs::is_empty(dir / "dl"));

  // Cancelling stops it too.
  std::stop_source cancel;
  cancel.request_stop();
  got = download(cancel.get_token(), dir / "dl", o);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().ends_with("(1 tries, 0 bytes)")) << got.error().message();
}

// Debian's nginx as the peer: its own 206 answers resume a download that
// its rate limit stalls, and its 416 and Content-Range are read as expected.
TEST(UpdateNginx, RealRangesResumeADownloadAndTheDigestHolds) {
  testutil::TempDir dir;
  std::string body(200000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "dl");
  WriteFile(dir / "www/velmora-agent-linux-amd64", body);
  testutil::Nginx nginx(dir / "nginx", dir / "www", "limit_rate_after 48k; limit_rate 1;");
  if (!nginx.ok()) GTEST_SKIP() << "no nginx here";
  Options o;
  o.URL = nginx.Address() + "/velmora-agent-linux-amd64";
  o.Server = nginx.Address();
  o.SHA256 = Sha256Hex(body);
  o.CAPem = nginx.CAPem();
  o.StallTimeout = 250ms;
  o.RetryStep = 5ms;
  auto got = download({}, dir / "dl", o);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(testutil::Slurp(got->first), body);
  const std::string log = nginx.AccessLog();
  EXPECT_NE(log.find("\" 206 "), std::string::npos) << log;

  const std::string curl = "curl -s --cacert " + dir / "nginx/ca.pem" + " -o /dev/null -D - ";
  std::ofstream(dir / "nginx/ca.pem") << nginx.CAPem();
  auto [head, ok] = testutil::Shell(curl + "-r 1000-1999 " + o.URL);
  ASSERT_TRUE(ok) << head;
  const size_t at = head.find("Content-Range: ");
  ASSERT_NE(at, std::string::npos) << head;
  const auto r = contentRange(head.substr(at + 15, head.find('\r', at) - at - 15));
  ASSERT_TRUE(r) << head;
  EXPECT_EQ(r->first, 1000);
  EXPECT_EQ(r->total, 200000);
  std::tie(head, ok) = testutil::Shell(curl + "-r 300000- " + o.URL);
  EXPECT_NE(head.find(" 416 "), std::string::npos) << head;
  EXPECT_FALSE(contentRange("bytes */200000"));
}

TEST(UpdatePlace, MagicTrialRunAndCleanup) {
  testutil::TempDir dir;
  struct Magic {
    std::string bytes;
    const char* os;
    bool want;
  } magic[] = {
      {"\x7f" "EL", "linux", false},         {"\x7f" "ELF", "linux", true},
      {std::string("MZ\x90\0 windows", 11), "linux", false}, {std::string("MZ\x90\0", 4), "windows", true},
      {"\xcf\xfa\xed\xfe", "darwin", true},  {"\x7f" "ELF", "plan9", false},
  };
  for (const Magic& m : magic) {
    WriteFile(dir / "f", m.bytes);
    EXPECT_EQ(magicOK(dir / "f", m.os), m.want) << m.os << " " << m.bytes.size();
  }
  EXPECT_FALSE(magicOK(dir / "missing", "linux"));

  WriteFile(dir / "good", "#!/bin/sh\necho \"velmora-agent 2.0.2177 x\"\n", 0755);
  WriteFile(dir / "other", "#!/bin/sh\necho \"another-agent 2.0\"\n", 0755);
  WriteFile(dir / "fails", "#!/bin/sh\necho \"velmora-agent 2.0\"; exit 3\n", 0755);
  WriteFile(dir / "slow", "#!/bin/sh\nexec sleep 30\n", 0755);
  EXPECT_TRUE(defaultVerify(dir / "good"));
  for (const char* bad : {"other", "fails", "f"}) {
    auto r = defaultVerify(dir / bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "update: the new program does not start");
  }
  EXPECT_FALSE(defaultVerify(dir / "slow", 200ms));

  // Leftovers go, the program and what holds it stay.
  fs::create_directories(dir / "p/.velmora-update-dir/inner");
  for (const char* name : {"velmora-agent.old", "velmora-agent.new", ".velmora-update-1", "keep"}) {
    WriteFile(dir / (std::string("p/") + name), "x");
  }
  WriteFile(dir / "p/velmora-agent", "x");
  auto removed = CleanupStale(dir / "p/velmora-agent");
  EXPECT_EQ(removed, (std::vector<std::string>{dir / "p/velmora-agent.old", dir / "p/velmora-agent.new",
                                               dir / "p/.velmora-update-1", dir / "p/.velmora-update-dir"}));
  EXPECT_TRUE(fs::exists(dir / "p/velmora-agent"));
  EXPECT_TRUE(fs::exists(dir / "p/keep"));

  // Run from a name that ends in ".old" or begins like a leftover.
  WriteFile(dir / "p/velmora-agent.old", "running");
  removed = CleanupStale(dir / "p/velmora-agent.old");
  EXPECT_TRUE(fs::exists(dir / "p/velmora-agent.old"));
  WriteFile(dir / "p/x.old", "running");
  removed = CleanupStale(dir / "p/x");
  EXPECT_FALSE(fs::exists(dir / "p/x.old"));
  WriteFile(dir / "p/.velmora-update-self", "running");
  removed = CleanupStale(dir / "p/.velmora-update-self");
  EXPECT_TRUE(fs::exists(dir / "p/.velmora-update-self"));
}

TEST(UpdatePlace, RelaunchRestartsTheUnitElseWaitsForThisProcess) {
  std::vector<std::vector<std::string>> started;
  Relauncher r;
  r.Program = "/opt/velmora-agent";
  r.Unit = "velmora-agent.service";
  r.Start = [&](std::vector<std::string> args) { started.push_back(std::move(args)); };
  r.UnderUnit = true;
  Relaunch(r);
  r.System = true;
  Relaunch(r);
  r.UnderUnit = false;
  Relaunch(r);
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"systemctl", "--user", "--no-block", "restart",
                                                  "velmora-agent.service"}));
  EXPECT_EQ(started[1], (std::vector<std::string>{"systemctl", "--no-block", "restart",
                                                  "velmora-agent.service"}));
  ASSERT_EQ(started[2].size(), 5u);
  EXPECT_EQ(started[2][3], "/opt/velmora-agent");
  EXPECT_EQ(started[2][4], std::to_string(::getpid()));
}

}  // namespace
}  // namespace update
