// The file operations on a real folder: windows, walks, searches, changes,
// command runs and hostile input.

#include "internal/bridge/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "internal/bridge/errors.h"
#include "internal/paths/paths.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

class FilesTest : public ::testing::Test {
 protected:
  util::Result<Json> Do(Json req) {
    if (!req.contains("folder")) req["folder"] = "work";
    return Handle(folders, req, running);
  }
  // The answer, or the error's text.
  Json Answer(const Json& req) {
    auto r = Do(req);
    return r ? *r : Json(ErrorText(r.error()));
  }
  void Put(const std::string& rel, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << data;
  }
  std::string Get(const std::string& rel) { return *util::ReadFile(dir / rel); }

  template <class F>
  static bool Eventually(F pred, std::chrono::milliseconds wait = 20s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  testutil::TempDir dir;
  std::map<std::string, std::string> folders{{"work", dir.path()}};
  Running running;
};

TEST_F(FilesTest, RequestsRefusedBeforeAnyAccess) {
  const struct {
    const char* name;
    Json req;
    std::string want;
  } cases[] = {
      {"no folder", {{"op", "read"}, {"folder", nullptr}}, "Refused: unknown folder"},
      {"folder not a text", {{"op", "read"}, {"folder", 1}}, "Refused: unknown folder"},
      {"unknown alias", {{"op", "read"}, {"folder", "other"}}, "Refused: unknown folder"},
      {"path not a text", {{"op", "read"}, {"path", 5}}, "Refused: path must be a string"},
      {"unknown op", {{"op", "nope"}}, "Refused: unknown op"},
      {"op not a text", {{"op", 3}}, "Refused: unknown op"},
      {"bad path before unknown op",
       {{"op", "nope"}, {"path", "..\\other"}},
       "Refused: path outside the folder"},
      {"NUL in a name",
       {{"op", "read"}, {"path", std::string("a\0b", 3)}},
       "Refused: invalid character in a name"},
      {"device path",
       {{"op", "read"}, {"path", "\\\\?\\C:\\x"}},
       "Refused: path outside the folder"},
      {"device path with slashes",
       {{"op", "read"}, {"path", "//./pipe/x"}},
       "Refused: path outside the folder"},
      {"trailing dot",
       {{"op", "write"}, {"path", "notes.txt."}, {"content", "x"}},
       "Refused: a name must not end with a dot or a space"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Answer(k.req), Json(k.want));
  }
  // "work" is only a name: a map without it knows no folder.
  std::map<std::string, std::string> none{{"docs", dir.path()}};
  auto r = Handle(none, Json{{"op", "list"}, {"folder", "work"}}, running);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorText(r.error()), "Refused: unknown folder");
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt."));
}

TEST(Int, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t lo = std::numeric_limits<int64_t>::min();
  const struct {
    Json value;  // null: the key is absent
    bool absent;
    int64_t want;
    std::string error;
  } cases[] = {
      {nullptr, true, 7, ""},
      {nullptr, false, 7, ""},
      {true, false, 1, ""},
      {false, false, 7, ""},
      {0, false, 7, ""},
      {0.0, false, 7, ""},
      {12, false, 12, ""},
      {2.9, false, 2, ""},
      {-2.9, false, -2, ""},
      {0.5, false, 0, ""},
      {-9223372036854775808.0, false, lo, ""},
      {9.3e18, false, 0, "bad number"},
      {1e300, false, 0, "bad number"},
      {-1e300, false, 0, "bad number"},
      {nan, false, 0, "bad number"},
      {inf, false, 0, "bad number"},
      {std::numeric_limits<uint64_t>::max(), false, 0, "bad number"},
      {"", false, 7, ""},
      {" 12\n", false, 12, ""},
      {"+5", false, 5, ""},
      {"-0", false, 7, ""},
      {"0", false, 7, ""},
      {"-9223372036854775808", false, lo, ""},
      {"9223372036854775808", false, 0, R"(invalid literal for int(): "9223372036854775808")"},
      {"x", false, 0, R"(invalid literal for int(): "x")"},
      {"+-5", false, 0, R"(invalid literal for int(): "+-5")"},
      {"1.5", false, 0, R"(invalid literal for int(): "1.5")"},
      {"  ", false, 0, R"(invalid literal for int(): "  ")"},
      {"a\"\\\x01", false, 0, R"(invalid literal for int(): "a\"\\\x01")"},
      {Json::array({1}), false, 0, "bad number"},
      {Json::object(), false, 0, "bad number"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value.dump());
    Json req = Json::object();
    if (!k.absent) req["n"] = k.value;
    auto r = Int(req, "n", 7);
    if (k.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, k.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(ErrorText(r.error()), "Refused: " + k.error);
    }
  }
}

TEST_F(FilesTest, ReadWindows) {
  Put("three.txt", "a\nb\nc\n");
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "three.txt"}}),
            (Json{{"raw", "a\nb\nc\n"}, {"start", 1}, {"lines", 4}, {"truncated", false}}));

  std::string many;
  for (int i = 1; i <= 3000; ++i) many += std::to_string(i) + "\n";
  Put("many.txt", many);
  const struct {
    Json offset, limit;
    int64_t start;
    std::string first, last;  // of "raw"
    int64_t count;
  } cases[] = {
      {0, nullptr, 1, "1", "2000", 2000}, {-3, 1, 1, "1", "1", 1},
      {5, 0, 5, "5", "2004", 2000},       {1, 5000, 1, "1", "2000", 2000},
      {"12", 2, 12, "12", "13", 2},       {2999, 10, 2999, "2999", "", 3},
      {5000, 10, 5000, "", "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.offset.dump() + " " + k.limit.dump());
    const Json a =
        Answer({{"op", "read"}, {"path", "many.txt"}, {"offset", k.offset}, {"limit", k.limit}});
    ASSERT_TRUE(a.is_object()) << a;
    EXPECT_EQ(a["start"], k.start);
    EXPECT_EQ(a["lines"], 3001);
    const std::string raw = a["raw"];
    const int64_t n = raw.empty() ? 0 : std::count(raw.begin(), raw.end(), '\n') + 1;
    EXPECT_EQ(n, k.count);
    EXPECT_EQ(raw.substr(0, raw.find('\n')), k.first);
    EXPECT_EQ(raw.substr(raw.rfind('\n') == std::string::npos ? 0 : raw.rfind('\n') + 1), k.last);
    EXPECT_EQ(a["truncated"], k.start + k.count - 1 < 3001);
  }
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "many.txt"}, {"offset", "x"}}),
            Json(R"(Refused: invalid literal for int(): "x")"));
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "many.txt"}, {"limit", 1e300}}),
            Json("Refused: bad number"));
}

TEST_F(FilesTest, ReadLargeTextAndImages) {
  // A character cut at the 4 MiB boundary becomes replacement characters.
  std::string big(4194303, 'a');
  big += "\xC3\xA9";
  big += std::string(1000000, 'b');
  Put("big.txt", big);
  Json a = Answer({{"op", "read"}, {"path", "big.txt"}});
  ASSERT_TRUE(a.is_object()) << a;
  EXPECT_EQ(a["lines"], 1);
  EXPECT_EQ(a["truncated"], true);
  const std::string raw = a["raw"];
  EXPECT_EQ(raw.size(), 4194303u + 3);
  EXPECT_EQ(raw.substr(raw.size() - 4), "a\xEF\xBF\xBD");

  Put("photo.JPG", std::string(3500000, 'p'));
  a = Answer({{"op", "read"}, {"path", "photo.JPG"}, {"offset", "x"}});
  ASSERT_TRUE(a.is_object()) << a;
  EXPECT_EQ(a["mime"], "image/jpeg");
  EXPECT_EQ(util::Base64Decode(a["image"].get<std::string>(), util::B64::kStd)->size(), 3500000u);
  Put("photo.JPG", std::string(3500001, 'p'));
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "photo.JPG"}}), Json("Refused: image too large"));
  // A dot in a folder's name is no extension.
  Put("pics.png/notes", "hello");
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "pics.png/notes"}})["raw"], "hello");
}

TEST_F(FilesTest, GetAndReadOfWhatIsNoFile) {
  Put("x.bin", std::string("\0\1\2", 3));
  EXPECT_EQ(Answer({{"op", "get"}, {"path", "x.bin"}}), (Json{{"data", "AAEC"}}));
  std::filesystem::create_directories(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* path : {"missing.txt", "sub", "fifo"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Answer({{"op", "get"}, {"path", path}}),
              Json("Refused: not a file, or larger than 20 MB"));
  }
  const Json missing = Answer({{"op", "read"}, {"path", "missing.txt"}});
  EXPECT_EQ(missing.get<std::string>().rfind("FileNotFoundError: ", 0), 0u) << missing;
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "fifo"}}), Json("Refused: not a regular file"));
}

TEST_F(FilesTest, ListWalksInNameOrderAndSkipsFolders) {
  for (const char* f : {"README.MD", "a.txt", "docs/guide.md", "docs/z.md", "docs/deep/c.md",
                        ".git/x.md", "node_modules/y.md", "venv/v.md", "__pycache__/p.md",
                        ".venv/w.md", ".GIT/z.md", "sub/b.md"})
    Put(f, "x");
  std::filesystem::create_symlink("docs", dir / "dirlink");
  std::filesystem::create_symlink("a.txt", dir / "filelink.md");
  std::filesystem::create_symlink("/etc/hostname", dir / "outside.md");
  EXPECT_EQ(Answer({{"op", "list"}, {"glob", "*.md"}}),
            (Json{{"files",
                   {"README.MD", "filelink.md", ".GIT/z.md", "docs/guide.md", "docs/z.md",
                    "docs/deep/c.md", "sub/b.md"}},
                  {"truncated", false}}));
  // Paths are relative to the folder walked; a file walks nothing.
  EXPECT_EQ(Answer({{"op", "list"}, {"path", "docs"}, {"glob", ""}}),
            (Json{{"files", {"guide.md", "z.md", "deep/c.md"}}, {"truncated", false}}));
  EXPECT_EQ(Answer({{"op", "list"}, {"glob", "deep/*"}, {"path", "docs"}})["files"],
            Json({"deep/c.md"}));
  EXPECT_EQ(Answer({{"op", "list"}, {"path", "a.txt"}}),
            (Json{{"files", Json::array()}, {"truncated", false}}));
}

TEST_F(FilesTest, ListStopsAtFiveHundred) {
  for (int i = 0; i < 500; ++i) Put("f/" + std::to_string(1000 + i), "");
  Json a = Answer({{"op", "list"}});
  EXPECT_EQ(a["files"].size(), 500u);
  EXPECT_EQ(a["truncated"], true);
  Put("f/2000", "");
  a = Answer({{"op", "list"}});
  EXPECT_EQ(a["files"].size(), 500u);
  EXPECT_EQ(a["files"].back(), "f/1499");
  EXPECT_EQ(Answer({{"op", "list"}, {"glob", "*9"}})["truncated"], false);
}

TEST_F(FilesTest, AFolderPastTheListingLimitIsCut) {
  struct Limit {
    Limit() { paths::SetDirLimit(4); }
    ~Limit() { paths::SetDirLimit(0); }
  } limit;
  // Six names in a folder taking four: the first four by name, and the cut told.
  for (const char* f : {"big/f", "big/e", "big/d", "big/c", "big/b", "big/a", "small/x"})
    Put(f, "needle");
  EXPECT_EQ(Answer({{"op", "list"}, {"path", "big"}}),
            (Json{{"files", {"a", "b", "c", "d"}}, {"truncated", true}}));
  EXPECT_EQ(Answer({{"op", "list"}, {"path", "big"}, {"glob", "f"}}),
            (Json{{"files", Json::array()}, {"truncated", true}}));
  EXPECT_EQ(Answer({{"op", "search"}, {"path", "big"}, {"pattern", "needle"}, {"glob", "f"}}),
            (Json{{"matches", Json::array()}, {"truncated", true}}));
  EXPECT_EQ(Answer({{"op", "list"}, {"path", "small"}}),
            (Json{{"files", {"x"}}, {"truncated", false}}));
  auto root = paths::OpenRoot(dir.path());
  ASSERT_TRUE(root);
  bool cut = false;
  auto four = paths::ReadDir(*root, "small", &cut);
  ASSERT_TRUE(four);
  EXPECT_FALSE(cut);
  four = paths::ReadDir(*root, "big", &cut);
  ASSERT_TRUE(four);
  EXPECT_TRUE(cut);
  ASSERT_EQ(four->size(), 4u);
  EXPECT_EQ(four->back().Name, "d");
}

TEST_F(FilesTest, ListAndSearchFollowLinksOnlyToFilesInside) {
  Put("plain.txt", "needle\n");
  Put("sub/inner.txt", "needle\n");
  Put("kept.txt", "needle\n");
  paths::Protect({dir / "kept.txt"});
  const std::string outside = dir.path() + "-outside.txt";
  std::ofstream(outside) << "needle\n";
  const struct {
    const char* name;
    std::string target;
    bool listed;
  } cases[] = {
      {"in-file-link", "plain.txt", true},
      {"in-sub-link", "sub/inner.txt", true},
      {"chain-link", "in-file-link", true},
      {"dir-link", "sub", false},
      {"up-link", "../" + std::filesystem::path(outside).filename().string(), false},
      {"abs-link", outside, false},
      {"kept-link", "kept.txt", false},
      {"dangling-link", "missing.txt", false},
  };
  for (const auto& k : cases) std::filesystem::create_symlink(k.target, dir / k.name);
  std::vector<std::string> files{"plain.txt"}, matches{"plain.txt:1: needle"};
  for (const auto& k : cases) {
    if (!k.listed) continue;
    files.push_back(k.name);
    matches.push_back(std::string(k.name) + ":1: needle");
  }
  std::sort(files.begin(), files.end());
  std::sort(matches.begin(), matches.end());
  files.push_back("sub/inner.txt");
  matches.push_back("sub/inner.txt:1: needle");
  EXPECT_EQ(Answer({{"op", "list"}}), (Json{{"files", files}, {"truncated", false}}));
  EXPECT_EQ(Answer({{"op", "search"}, {"pattern", "needle"}}),
            (Json{{"matches", matches}, {"truncated", false}}));
  std::filesystem::remove(outside);
}

TEST_F(FilesTest, PipesAndSocketsNeverHang) {
  Put("plain.txt", "needle\n");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir / "sock";
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(Answer({{"op", "list"}})["files"], Json({"pipe", "plain.txt", "sock"}));
  // A name that is not UTF-8 is still a name.
  const std::string latin = "l\xE4tin.txt";
  EXPECT_EQ(Answer({{"op", "write"}, {"path", latin}, {"content", "x"}}), (Json{{"written", 1}}));
  EXPECT_EQ(Answer({{"op", "list"}, {"glob", "l*"}})["files"], Json({latin}));
  EXPECT_EQ(Answer({{"op", "read"}, {"path", latin}})["raw"], "x");
  std::filesystem::remove(dir / latin);
  EXPECT_EQ(Answer({{"op", "search"}, {"pattern", ""}})["matches"],
            Json({"plain.txt:1: needle", "plain.txt:2: "}));
  EXPECT_EQ(Answer({{"op", "read"}, {"path", "sock"}}), Json("Refused: not a regular file"));
  EXPECT_EQ(Answer({{"op", "get"}, {"path", "pipe"}}),
            Json("Refused: not a file, or larger than 20 MB"));
  ::close(s);
}

TEST_F(FilesTest, DeepNestingCostsNoStack) {
  // 5,000 nested folders, made through descriptors: the path is far longer
  // than the system takes in one call.
  util::UniqueFd cur(::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(cur);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(::mkdirat(cur.get(), "d", 0755), 0) << i;
    if (i == 2) {
      util::UniqueFd f(::openat(cur.get(), "d/found.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      ASSERT_TRUE(f);
    }
    cur = util::UniqueFd(::openat(cur.get(), "d", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(cur);
  }
  cur.reset();
  const Json a = Answer({{"op", "list"}});
  EXPECT_EQ(a["files"], Json({"d/d/d/found.txt"}));
  EXPECT_EQ(a["truncated"], false);
  if (::access("/bin/rm", X_OK) == 0) {
    EXPECT_EQ(std::system(("/bin/rm -rf '" + (dir / "d") + "'").c_str()), 0);
  }
}

TEST_F(FilesTest, Search) {
  Put("notes.txt", "a NOTE here\nnote: lower\nnothing\n");
  Put("sub/more.md", "x\n\nNOTE again");
  Put("bin.dat", std::string("NOTE\0", 5));
  Put("long.txt", std::string(10000, 'L') + "\n");
  Put("node_modules/m.txt", "NOTE");
  const struct {
    Json req;
    Json matches;
  } cases[] = {
      {{{"pattern", "NOTE"}}, {"notes.txt:1: a NOTE here", "sub/more.md:3: NOTE again"}},
      {{{"pattern", "NOTE"}, {"ignore_case", true}},
       {"notes.txt:1: a NOTE here", "notes.txt:2: note: lower", "sub/more.md:3: NOTE again"}},
      {{{"pattern", "note"}, {"ignore_case", "yes"}, {"glob", "*.md"}},
       {"sub/more.md:3: NOTE again"}},
      {{{"pattern", "^$"}, {"path", "sub"}}, {"more.md:2: "}},
      {{{"pattern", "^x$"}, {"ignore_case", 0}, {"glob", "sub/*"}}, {"sub/more.md:1: x"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.req.dump());
    Json req = k.req;
    req["op"] = "search";
    EXPECT_EQ(Answer(req), (Json{{"matches", k.matches}, {"truncated", false}}));
  }
  const Json a = Answer({{"op", "search"}, {"pattern", "^L"}});
  ASSERT_EQ(a["matches"].size(), 1u);
  EXPECT_EQ(a["matches"][0], "long.txt:1: " + std::string(4000, 'L'));

  const Json bad = Answer({{"op", "search"}, {"pattern", "("}});
  ASSERT_TRUE(bad.is_string());
  EXPECT_EQ(bad.get<std::string>().rfind("Refused: bad pattern: ", 0), 0u) << bad;
  EXPECT_GT(bad.get<std::string>().size(), std::string("Refused: bad pattern: ").size());
}

TEST_F(FilesTest, SearchStopsAtThreeHundredAndCutsByCharacter) {
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "hit\n";
  Put("a.txt", lines);
  Put("b.txt", std::string(3999, 'x') + "\xD0\x96\xD0\x96\n");
  Json a = Answer({{"op", "search"}, {"pattern", "hit"}});
  EXPECT_EQ(a["matches"].size(), 300u);
  EXPECT_EQ(a["truncated"], true);
  a = Answer({{"op", "search"}, {"pattern", "x"}, {"glob", "b.txt"}});
  EXPECT_EQ(a["matches"][0], "b.txt:1: " + std::string(3999, 'x') + "\xD0\x96");
}

TEST_F(FilesTest, WriteAndPut) {
  const struct {
    Json req;
    Json want;
    const char* file;  // checked when the answer is an object
    std::string data;
  } cases[] = {
      {{{"op", "write"}, {"path", "empty.txt"}, {"content", ""}},
       {{"written", 0}},
       "empty.txt",
       ""},
      {{{"op", "write"}, {"path", "new/dir/file.txt"}, {"content", "héllo"}},
       {{"written", 6}},
       "new/dir/file.txt",
       "héllo"},
      {{{"op", "put"}, {"path", "hi.bin"}, {"content", "aGk="}}, {{"written", 2}}, "hi.bin", "hi"},
      {{{"op", "write"}, {"path", "."}, {"content", "x"}}, "Refused: not a file path", "", ""},
      {{{"op", "write"}, {"path", "new"}, {"content", "x"}}, "Refused: not a file path", "", ""},
      {{{"op", "write"}, {"path", "x.txt"}}, "Refused: KeyError: 'content'", "", ""},
      {{{"op", "put"}, {"path", "x.txt"}, {"content", 5}}, "Refused: KeyError: 'content'", "", ""},
      {{{"op", "put"}, {"path", "x.txt"}, {"content", "%%"}}, "Refused: bad base64", "", ""},
      {{{"op", "put"}, {"path", "x.txt"}, {"content", "aG k="}}, "Refused: bad base64", "", ""},
      {{{"op", "put"}, {"path", "x.txt"}, {"content", "aGk"}}, "Refused: bad base64", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.req.dump());
    EXPECT_EQ(Answer(k.req), k.want);
    if (k.want.is_object()) {
      EXPECT_EQ(Get(k.file), k.data);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.txt"));
  // A replaced file keeps its mode.
  ::chmod((dir / "hi.bin").c_str(), 0600);
  EXPECT_EQ(Answer({{"op", "write"}, {"path", "hi.bin"}, {"content", "again"}}),
            (Json{{"written", 5}}));
  struct ::stat st {};
  ASSERT_EQ(::stat((dir / "hi.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, Edit) {
  const struct {
    const char* name;
    std::string before;
    Json req;
    Json want;
    std::string after;
  } cases[] = {
      {"one", "say hi", {{"old", "hi"}, {"new", "bye"}}, {{"replaced", 1}}, "say bye"},
      {"CRLF fallback",
       "x\r\na\r\nb\r\n",
       {{"old", "a\nb"}, {"new", "c\nd"}},
       {{"replaced", 1}},
       "x\r\nc\r\nd\r\n"},
      {"three without all",
       "a a a",
       {{"old", "a"}, {"new", "b"}},
       "Refused: old text found 3 times",
       "a a a"},
      {"three with all",
       "a a a",
       {{"old", "a"}, {"new", "b"}, {"all", true}},
       {{"replaced", 3}},
       "b b b"},
      {"no overlaps", "aaaa", {{"old", "aa"}, {"new", "b"}, {"all", 1}}, {{"replaced", 2}}, "bb"},
      {"same text", "keep", {{"old", "keep"}, {"new", "keep"}}, {{"replaced", 1}}, "keep"},
      {"not found", "abc", {{"old", "z"}, {"new", "y"}}, "Refused: old text not found", "abc"},
      {"empty old", "abc", {{"old", ""}, {"new", "y"}}, "Refused: old text not found", "abc"},
      {"no new", "abc", {{"old", "a"}}, "Refused: KeyError: 'old'/'new'", "abc"},
      {"old not text", "abc", {{"old", 1}, {"new", "y"}}, "Refused: KeyError: 'old'/'new'", "abc"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Put("e.txt", k.before);
    Json req = k.req;
    req["op"] = "edit";
    req["path"] = "e.txt";
    EXPECT_EQ(Answer(req), k.want);
    EXPECT_EQ(Get("e.txt"), k.after);
  }
  const Json missing = Answer({{"op", "edit"}, {"path", "none.txt"}, {"old", "a"}, {"new", "b"}});
  EXPECT_EQ(missing.get<std::string>().rfind("FileNotFoundError: ", 0), 0u) << missing;
  std::filesystem::create_directories(dir / "d");
  EXPECT_EQ(Answer({{"op", "edit"}, {"path", "d"}, {"old", "a"}, {"new", "b"}}),
            Json("Refused: not a regular file"));
}

TEST_F(FilesTest, EditRefusesFilesOverTheWholeFileLimit) {
  Put("huge.txt", "old");
  ASSERT_EQ(::truncate((dir / "huge.txt").c_str(), kMaxWholeFile + 1), 0);
  struct ::stat before {};
  ASSERT_EQ(::stat((dir / "huge.txt").c_str(), &before), 0);
  EXPECT_EQ(Answer({{"op", "edit"}, {"path", "huge.txt"}, {"old", "old"}, {"new", "new"}}),
            Json("Refused: not a file, or larger than 20 MB"));
  struct ::stat after {};
  ASSERT_EQ(::stat((dir / "huge.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Nor may an edit grow a file past it.
  Put("grow.txt", std::string(1000, 'a'));
  EXPECT_EQ(Answer({{"op", "edit"},
                    {"path", "grow.txt"},
                    {"old", "a"},
                    {"new", std::string(30000, 'b')},
                    {"all", true}}),
            Json("Refused: the edited file would be larger than 20 MB"));
  EXPECT_EQ(Get("grow.txt"), std::string(1000, 'a'));
}

TEST_F(FilesTest, RunAnswersExitEndAndTails) {
  Put("sub/file.txt", "");
  ::setenv("VELMORA_SECRET_TEST", "hidden", 1);
  const struct {
    const char* name;
    Json req;
    int exit;
    std::string end, out, err;
  } cases[] = {
      {"exit code", {{"command", "echo out; echo err >&2; exit 3"}}, 3, "exited", "out\n", "err\n"},
      {"in a subfolder",
       {{"command", "basename \"$PWD\""}, {"path", "sub"}},
       0,
       "exited",
       "sub\n",
       ""},
      {"a file runs in the folder",
       {{"command", "pwd"}, {"path", "sub/file.txt"}},
       0,
       "exited",
       dir.path() + "\n",
       ""},
      {"agent variables removed",
       {{"command", "echo \"[$VELMORA_SECRET_TEST]\""}},
       0,
       "exited",
       "[]\n",
       ""},
      {"no input", {{"command", "cat; echo done"}}, 0, "exited", "done\n", ""},
      {"time limit", {{"command", "sleep 10"}, {"timeout", 1}}, -1, "timeout", "", ""},
      {"time limit below one", {{"command", "sleep 10"}, {"timeout", -5}}, -1, "timeout", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Json req = k.req;
    req["op"] = "run";
    EXPECT_EQ(Answer(req),
              (Json{{"exit", k.exit}, {"end", k.end}, {"stdout", k.out}, {"stderr", k.err}}));
  }
  ::unsetenv("VELMORA_SECRET_TEST");
  EXPECT_EQ(Answer({{"op", "run"}}), Json("Refused: KeyError: 'command'"));
  EXPECT_EQ(Answer({{"op", "run"}, {"command", "true"}, {"timeout", "soon"}}),
            Json(R"(Refused: invalid literal for int(): "soon")"));
}

TEST_F(FilesTest, RunKeepsOnlyTheTails) {
  const Json a = Answer({{"op", "run"},
                         {"command",
                          "head -c 100000 /dev/zero | tr '\\0' z; printf '\\303\\251'; "
                          "head -c 199999 /dev/zero | tr '\\0' o; "
                          "head -c 60000 /dev/zero | tr '\\0' e >&2; echo E >&2"}});
  ASSERT_TRUE(a.is_object()) << a;
  const std::string out = a["stdout"], err = a["stderr"];
  // The tail starts inside the two-byte character: a replacement character.
  EXPECT_EQ(out, "\xEF\xBF\xBD" + std::string(199999, 'o'));
  EXPECT_EQ(err.size(), 50000u);
  EXPECT_EQ(err.substr(err.size() - 3), "eE\n");
}

TEST_F(FilesTest, RunDoesNotWaitForPipesHeldByLeftovers) {
  // The command ends at once; a child it left behind keeps both pipes open.
  EXPECT_EQ(Answer({{"op", "run"}, {"command", "sleep 60 & echo $! > left.pid; echo hi"}}),
            (Json{{"exit", 0}, {"end", "exited"}, {"stdout", "hi\n"}, {"stderr", ""}}));
  const pid_t left = std::stoi(Get("left.pid"));
  ASSERT_GT(left, 1);
  ::kill(left, SIGKILL);
}

TEST_F(FilesTest, RunStopsOnKill) {
  EXPECT_FALSE(running.Kill("r-1"));
  Json answer;
  std::thread t([&] {
    answer = Answer({{"op", "run"}, {"id", "r-1"}, {"command", "sleep 30 & wait"}});
  });
  EXPECT_TRUE(Eventually([&] { return running.Kill("r-1"); }));
  t.join();
  EXPECT_EQ(answer, (Json{{"exit", -1}, {"end", "exited"}, {"stdout", ""}, {"stderr", ""}}));
  EXPECT_FALSE(running.Kill("r-1"));
}

TEST_F(FilesTest, OpenStartsTheOpenerAndAnswersAtOnce) {
  const std::string opener = dir / "opener.sh";
  Put("opener.sh", "#!/bin/sh\necho \"$1 [$VELMORA_SECRET_TEST]\" > \"$1.log\"\n");
  ::chmod(opener.c_str(), 0755);
  Put("doc.txt", "x");
  running.Opener = opener;
  ::setenv("VELMORA_SECRET_TEST", "hidden", 1);
  EXPECT_EQ(Answer({{"op", "open"}, {"path", "doc.txt"}}), (Json{{"opened", true}}));
  // Nothing is checked beyond the policy: a missing target is handed over too.
  EXPECT_EQ(Answer({{"op", "open"}, {"path", "later.txt"}}), (Json{{"opened", true}}));
  ::unsetenv("VELMORA_SECRET_TEST");
  EXPECT_TRUE(Eventually([&] { return running.Reaping() == 0; }));
  EXPECT_EQ(Get("doc.txt.log"), dir / "doc.txt []\n");
  EXPECT_EQ(Get("later.txt.log"), dir / "later.txt []\n");

  running.Opener = dir / "no-such-opener";
  const Json a = Answer({{"op", "open"}, {"path", "doc.txt"}});
  EXPECT_EQ(a.get<std::string>().rfind("FileNotFoundError: ", 0), 0u) << a;
  // A program still running when the registry goes is let go.
  Put("slow.sh", "#!/bin/sh\nsleep 2\n");
  ::chmod((dir / "slow.sh").c_str(), 0755);
  running.Opener = dir / "slow.sh";
  EXPECT_EQ(Answer({{"op", "open"}, {"path", "doc.txt"}}), (Json{{"opened", true}}));
}

TEST_F(FilesTest, OpenReapsAProgramThatOutlivesItsWait) {
  const std::string gate = dir / "gate", pidFile = dir / "opener.pid";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  Put("opener.sh", "#!/bin/sh\necho $$ > '" + pidFile + "'\nread x < '" + gate + "'\n");
  ::chmod((dir / "opener.sh").c_str(), 0755);
  running.Opener = dir / "opener.sh";
  running.OpenWait = 0s;  // let go at once
  EXPECT_EQ(Answer({{"op", "open"}, {"path", "."}}), (Json{{"opened", true}}));
  EXPECT_EQ(running.Reaping(), 0u);
  {
    // Opening the gate waits for the program, which has written its id by then.
    std::ofstream(gate) << "go\n";
  }
  const std::string proc = "/proc/" + std::to_string(std::stoi(Get("opener.pid")));
  // Ended past its wait, and reaped all the same: no zombie is left.
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(proc); })) << proc;
}

}  // namespace
}  // namespace bridge
