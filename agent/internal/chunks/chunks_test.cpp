#include "internal/chunks/chunks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/testutil/agent_fixture.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace chunks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string B64(std::string_view data) { return util::Base64Encode(data, util::B64::kStd); }
std::string Unb64(const Json& v) {
  return *util::Base64Decode(v.get<std::string>(), util::B64::kStd);
}

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

void Write(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The answer's error text, or "" for a success.
template <class R>
std::string Err(const R& r) {
  return r ? "" : r.error().message();
}

class Chunks : public ::testing::Test {
 protected:
  util::Result<Json> Put(const std::string& path, int64_t offset, std::string_view data,
                         Json extra = Json::object()) {
    Json req = {{"path", path}, {"offset", offset}, {"data", B64(data)}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return chunks::Put(dir.path(), req);
  }
  bool Exists(const std::string& rel) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(dir / rel, ec));
  }

  testutil::TempDir dir;
};

TEST(PartPath, IsHiddenBesideTheTarget) {
  EXPECT_EQ(PartPath("docs/report.pdf"), "docs/.report.pdf.velmora-part");
  EXPECT_EQ(PartPath("a.txt"), ".a.txt.velmora-part");
  EXPECT_EQ(PartPath("a/b/c.txt"), "a/b/.c.txt.velmora-part");
}

TEST_F(Chunks, GetReadsPiecesAndHashesAtTheEnd) {
  const std::string ten = "0123456789";
  const std::string big = Bytes(1500000, 1);
  Write(dir / "ten", ten);
  Write(dir / "big", big);
  Write(dir / "empty", "");
  fs::create_directories(dir / "sub");
  const double nan = std::nan("");
  struct Case {
    const char* name;
    Json req;
    std::string error;  // "" for a success with the fields below
    std::string data = {};
    bool eof = false;
  } cases[] = {
      {"empty file", {{"path", "empty"}}, "", "", true},
      {"whole small file", {{"path", "ten"}}, "", ten, true},
      {"offset at the end", {{"path", "ten"}, {"offset", 10}}, "", "", true},
      {"offset past the end",
       {{"path", "ten"}, {"offset", 11}},
       "offset 11 is past the end of the file (10 bytes)"},
      {"largest offset",
       {{"path", "ten"}, {"offset", INT64_MAX}},
       "offset 9223372036854775807 is past the end of the file (10 bytes)"},
      {"offset text with blanks", {{"path", "ten"}, {"offset", " 4 "}}, "", "456789", true},
      {"empty offset text", {{"path", "ten"}, {"offset", ""}, {"size", 2}}, "", "01"},
      {"real offset cut", {{"path", "ten"}, {"offset", 8.9}}, "", "89", true},
      {"offset text 4x2", {{"path", "ten"}, {"offset", "4x2"}}, "bad offset"},
      {"negative offset", {{"path", "ten"}, {"offset", -1}}, "bad offset"},
      {"negative offset text", {{"path", "ten"}, {"offset", "-1"}}, "bad offset"},
      {"huge offset", {{"path", "ten"}, {"offset", 1e300}}, "bad offset"},
      {"NaN offset", {{"path", "ten"}, {"offset", nan}}, "bad offset"},
      {"offset beyond 64 bits", {{"path", "ten"}, {"offset", "9223372036854775808"}}, "bad offset"},
      {"offset of another type", {{"path", "ten"}, {"offset", true}}, "bad offset"},
      {"size 5", {{"path", "ten"}, {"size", 5}}, "", "01234"},
      {"size text", {{"path", "ten"}, {"size", " 3 "}}, "", "012"},
      {"size -3", {{"path", "ten"}, {"size", -3}}, "", "0"},
      {"size -0.5", {{"path", "ten"}, {"size", -0.5}}, "", "0"},
      {"size huge text", {{"path", "ten"}, {"size", "-99999999999999999999"}}, "", "0"},
      {"folder", {{"path", "sub"}}, "not a file"},
      {"folder itself", Json::object(), "not a file"},
      {"missing file", {{"path", "nope.txt"}}, "not a file"},
      {"under a file", {{"path", "ten/x"}}, "not a file"},
      {"path of another type", {{"path", 5}}, "path must be a string"},
      {"outside", {{"path", "../x"}}, "path outside the folder"},
  };
  std::vector<std::pair<const Case*, Json>> runs;
  for (const Case& c : cases) {
    runs.emplace_back(&c, c.req);
    // The same request as it comes off the wire, where whole numbers are unsigned.
    const std::string text = c.req.dump();
    if (text.find("null") == std::string::npos) runs.emplace_back(&c, Json::parse(text));
  }
  for (const auto& [cp, req] : runs) {
    const Case& c = *cp;
    SCOPED_TRACE(std::string(c.name) + " " + req.dump());
    auto r = Get(dir.path(), req);
    ASSERT_EQ(Err(r), c.error);
    if (!r) continue;
    EXPECT_EQ(Unb64((*r)["data"]), c.data);
    EXPECT_EQ((*r)["eof"], c.eof);
    const std::string whole = Slurp(dir / c.req.value("path", std::string()));
    EXPECT_EQ((*r)["size"], whole.size());
    if (c.eof) {
      EXPECT_EQ((*r)["sha256"], Sha256(whole));
    } else {
      EXPECT_FALSE(r->contains("sha256"));
    }
  }
  EXPECT_EQ(Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Sizes that mean a full piece.
  for (const Json& size : {Json(), Json(0), Json(2000000), Json(1e300), Json(nan), Json("abc"),
                           Json(true), Json("99999999999999999999")}) {
    SCOPED_TRACE(size.dump());
    Json req = {{"path", "big"}};
    if (!size.is_null()) req["size"] = size;
    auto r = Get(dir.path(), req);
    ASSERT_TRUE(r) << Err(r);
    EXPECT_EQ(Unb64((*r)["data"]), big.substr(0, kMaxChunk));
    EXPECT_EQ((*r)["eof"], false);
  }
  auto rest = Get(dir.path(), {{"path", "big"}, {"offset", kMaxChunk}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(Unb64((*rest)["data"]), big.substr(kMaxChunk));
  EXPECT_EQ((*rest)["sha256"], Sha256(big));
}

TEST_F(Chunks, GetHashAgreesWithSha256sum) {
  if (::access("/usr/bin/sha256sum", X_OK) != 0) GTEST_SKIP() << "no sha256sum";
  Write(dir / "data.bin", Bytes(2500000, 7));
  Json last;
  for (int64_t off = 0;;) {
    auto r = Get(dir.path(), {{"path", "data.bin"}, {"offset", off}});
    ASSERT_TRUE(r) << Err(r);
    off += static_cast<int64_t>(Unb64((*r)["data"]).size());
    if ((*r)["eof"]) {
      last = *r;
      break;
    }
  }
  FILE* p = ::popen(("/usr/bin/sha256sum " + (dir / "data.bin")).c_str(), "r");
  ASSERT_TRUE(p);
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, p));
  ::pclose(p);
  EXPECT_EQ(last["sha256"], std::string(line, 64));
}

TEST_F(Chunks, PutGathersPiecesAndFinishes) {
  // An old part is discarded by a piece at offset 0.
  Write(dir / PartPath("out.txt"), "stale bytes from before");
  auto r = Put("out.txt", 0, "abcdef");
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(*r, (Json{{"written", 6}, {"size", 6}}));
  EXPECT_EQ(Slurp(dir / ".out.txt.velmora-part"), "abcdef");
  struct stat st;
  ASSERT_EQ(::stat((dir / ".out.txt.velmora-part").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A piece again at an earlier offset cuts what followed it.
  r = Put("out.txt", 2, "XY");
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ((*r)["size"], 4);
  EXPECT_EQ(Slurp(dir / ".out.txt.velmora-part"), "abXY");
  EXPECT_FALSE(Exists("out.txt"));

  // The final piece without a hash is refused and the part kept; a later
  // empty final piece with the hash finishes.
  r = Put("out.txt", 4, "Z", {{"final", true}});
  EXPECT_EQ(Err(r), "sha256 is required with final");
  EXPECT_EQ(Slurp(dir / ".out.txt.velmora-part"), "abXYZ");
  r = Put("out.txt", 5, "",
          {{"final", "yes"}, {"sha256", "  " + util::ToLower(Sha256("abXYZ")) + " "}});
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(*r, (Json{{"written", 0}, {"size", 5}}));
  EXPECT_EQ(Slurp(dir / "out.txt"), "abXYZ");
  EXPECT_FALSE(Exists(".out.txt.velmora-part"));
}

TEST_F(Chunks, PutHashIgnoresCaseAndReplacesTheTarget) {
  Write(dir / "t.txt", "old");
  std::string upper = Sha256("new");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = Put("t.txt", 0, "new", {{"final", 1}, {"sha256", upper}});
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(Slurp(dir / "t.txt"), "new");
}

TEST_F(Chunks, PutWithAWrongHashSavesNothing) {
  Write(dir / "t.txt", "original");
  auto r = Put("t.txt", 0, "replacement", {{"final", true}, {"sha256", Sha256("other")}});
  EXPECT_EQ(Err(r), "sha256 mismatch: the file was not saved, send it again from offset 0");
  EXPECT_EQ(Slurp(dir / "t.txt"), "original");
  EXPECT_FALSE(Exists(".t.txt.velmora-part"));
}

TEST_F(Chunks, PutRefusals) {
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(Put("r.bin", 0, std::string(1000, 'x')));
  struct Case {
    const char* name;
    Json req;
    std::string error;
  } cases[] = {
      {"past the received bytes",
       {{"path", "r.bin"}, {"offset", 1048576}, {"data", "eA=="}},
       "offset 1048576 is past the 1000 bytes received so far"},
      {"no part yet",
       {{"path", "new.bin"}, {"offset", 5}, {"data", "eA=="}},
       "offset 5 is past the 0 bytes received so far"},
      {"the folder itself", {{"path", ""}, {"data", "eA=="}}, "not a file path"},
      {"dot", {{"path", "."}, {"data", "eA=="}}, "not a file path"},
      {"a subfolder", {{"path", "sub"}, {"data", "eA=="}}, "not a file path"},
      {"bad base64", {{"path", "r.bin"}, {"data", "@@@@"}}, "bad base64"},
      {"unpadded base64", {{"path", "r.bin"}, {"data", "eA"}}, "bad base64"},
      {"too large",
       {{"path", "r.bin"}, {"data", B64(std::string(kMaxChunk + 1, 'x'))}},
       "chunk larger than 1 MiB"},
      {"bad offset", {{"path", "r.bin"}, {"offset", "-3"}, {"data", "eA=="}}, "bad offset"},
      {"path of another type", {{"path", Json::array()}}, "path must be a string"},
      {"outside", {{"path", "../x"}, {"data", "eA=="}}, "path outside the folder"},
      {"reserved name", {{"path", "a/con.txt"}, {"data", "eA=="}}, "reserved device name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Err(chunks::Put(dir.path(), c.req)), c.error);
  }
  EXPECT_EQ(Slurp(dir / ".r.bin.velmora-part"), std::string(1000, 'x'));
  EXPECT_FALSE(Exists("a"));
  // Data that is not a text is an empty piece.
  auto r = chunks::Put(dir.path(), {{"path", "r.bin"}, {"offset", 1000}, {"data", 17}});
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(*r, (Json{{"written", 0}, {"size", 1000}}));
}

TEST_F(Chunks, PutMakesTheFolders) {
  auto r = Put("a/b/c.txt", 0, "hello");
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(Slurp(dir / "a/b/.c.txt.velmora-part"), "hello");
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  r = Put("a/b/c.txt", 5, "", {{"final", true}, {"sha256", Sha256("hello")}});
  ASSERT_TRUE(r) << Err(r);
  EXPECT_EQ(Slurp(dir / "a/b/c.txt"), "hello");
}

TEST_F(Chunks, PartFileSwappedForALinkIsRefusedAndRemoved) {
  testutil::TempDir outside;
  Write(outside / "victim", "keep me");
  ASSERT_TRUE(Put("f.bin", 0, "1234"));
  fs::remove(dir / ".f.bin.velmora-part");
  fs::create_symlink(outside / "victim", dir / ".f.bin.velmora-part");
  EXPECT_EQ(Err(Put("f.bin", 4, "evil")), "not a regular file");
  EXPECT_FALSE(Exists(".f.bin.velmora-part"));
  EXPECT_EQ(Slurp(outside / "victim"), "keep me");

  // A hard link to the part file: removed and refused, the other name untouched.
  ASSERT_TRUE(Put("g.bin", 0, "1234"));
  fs::create_hard_link(dir / ".g.bin.velmora-part", dir / "other");
  EXPECT_EQ(Err(Put("g.bin", 4, "evil")), "file has several hard links");
  EXPECT_FALSE(Exists(".g.bin.velmora-part"));
  EXPECT_EQ(Slurp(dir / "other"), "1234");

  // The same when the link appears just before the final piece's check.
  ASSERT_TRUE(Put("h.bin", 0, "1234"));
  auto r = Put("h.bin", 4, "5678");
  ASSERT_TRUE(r) << Err(r);
  fs::create_hard_link(dir / ".h.bin.velmora-part", dir / "other2");
  EXPECT_EQ(Err(Put("h.bin", 8, "", {{"final", true}, {"sha256", Sha256("12345678")}})),
            "file has several hard links");
  EXPECT_FALSE(Exists(".h.bin.velmora-part"));
  EXPECT_FALSE(Exists("h.bin"));
}

// Through the link: uploads and downloads as the server makes them.
class ChunksLink : public testutil::AgentFixture {
 protected:
  std::shared_ptr<testutil::ServerConn> Connect() {
    Bound(server, "dev-1", server.ServerKey());
    // Uncompressed: compressing megabytes under the sanitizers outlasts the
    // tests' short write limit.
    testutil::Plan plan;
    plan.deflate = false;
    server.SetPlans({plan});
    Start(Runtime(server));
    auto c = server.Conn(0);
    EXPECT_TRUE(c);
    EXPECT_TRUE(WaitLog("connected to "));
    return c;
  }
  std::optional<Json> Ask(testutil::ServerConn& c, Json req) {
    const std::string id = "r" + std::to_string(++n_);
    req["id"] = id;
    c.Send(req);
    return c.Answer(id, 30s);
  }

  testutil::LinkServer server;
  int n_ = 0;
};

TEST_F(ChunksLink, UploadResumesAfterABreakAndDownloadsBack) {
  auto c = Connect();
  ASSERT_TRUE(c);
  const std::string data = Bytes(3 * kMaxChunk + 12345, 3);
  int64_t size = 0;
  // Two pieces, then the link drops.
  for (int i = 0; i < 2; ++i) {
    auto a = Ask(*c, {{"op", "put_chunk"},
                      {"path", "up/big.bin"},
                      {"offset", size},
                      {"data", B64(data.substr(size, kMaxChunk))}});
    ASSERT_TRUE(a);
    ASSERT_EQ((*a)["ok"], true) << a->dump();
    size = (*a)["size"];
  }
  EXPECT_EQ(size, 2 * kMaxChunk);
  c->Close(1001, "going away");
  auto c2 = server.Conn(1, 30s);
  ASSERT_TRUE(c2);
  // A piece beyond what arrived is refused with the count so far.
  auto skip =
      Ask(*c2,
          {{"op", "put_chunk"}, {"path", "up/big.bin"}, {"offset", size + 10}, {"data", B64("x")}});
  ASSERT_TRUE(skip);
  EXPECT_EQ((*skip)["error"], "Refused: offset 2097162 is past the 2097152 bytes received so far");
  while (size < static_cast<int64_t>(data.size())) {
    const std::string piece = data.substr(size, kMaxChunk);
    const bool last =
        size + static_cast<int64_t>(piece.size()) == static_cast<int64_t>(data.size());
    Json req = {{"op", "put_chunk"},
                {"path", "up/big.bin"},
                {"offset", std::to_string(size)},
                {"data", B64(piece)},
                {"final", last}};
    if (last) req["sha256"] = Sha256(data);
    auto a = Ask(*c2, req);
    ASSERT_TRUE(a);
    ASSERT_EQ((*a)["ok"], true) << a->dump();
    size = (*a)["size"];
  }
  EXPECT_EQ(Slurp(dir / "work/up/big.bin"), data);
  EXPECT_FALSE(fs::exists(dir / "work/up/.big.bin.velmora-part"));

  std::string back;
  Json last;
  while (true) {
    auto a = Ask(*c2, {{"op", "get_chunk"},
                       {"folder", "work"},
                       {"path", "up\\big.bin"},
                       {"offset", static_cast<double>(back.size())}});
    ASSERT_TRUE(a);
    ASSERT_EQ((*a)["ok"], true) << a->dump();
    back += Unb64((*a)["data"]);
    if ((*a)["eof"]) {
      last = *a;
      break;
    }
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(last["size"], data.size());
  EXPECT_EQ(last["sha256"], Sha256(data));

  auto missing = Ask(*c2, {{"op", "get_chunk"}, {"path", "nope"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"], "Refused: not a file");
  auto bad = Ask(*c2, {{"op", "put_chunk"}, {"path", "x"}, {"folder", "elsewhere"}, {"data", ""}});
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)["error"], "Refused: unknown folder");
}

}  // namespace
}  // namespace chunks
