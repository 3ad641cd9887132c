#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/paths/paths.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/fs.h"
#include "internal/util/json.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}
std::string Text(const util::Error& e) { return e.message(); }
bool IsErrno(const util::Error& e, int err) {
  return e.code() == std::error_code(err, std::generic_category());
}

// ---- request paths ----

TEST(ResolveInFolder, Table) {
  testutil::TempHome home;
  testutil::TempDir outside;
  const std::string h = home.path();
  fs::create_directories(h + "/sub");
  fs::create_directories(h + "/.ssh");
  Put(h + "/sub/b.txt", "b");
  fs::create_directory_symlink(outside.path(), h + "/abs-out");
  fs::create_directory_symlink("../" + fs::path(outside.path()).filename().string(),
                               h + "/rel-out");
  fs::create_directory_symlink("sub", h + "/in");

  const std::string deep(3000, 'a');
  std::string many;
  for (int i = 0; i < 600; ++i) many += "d/";
  struct Case {
    std::string path;
    std::string want;  // a path under the root ("=" prefix) or a refusal's text
  } cases[] = {
      {"", "="},
      {".", "="},
      {"/x", "=/x"},
      {"sub\\b.txt", "=/sub/b.txt"},
      {"sub/../x", "=/x"},
      {"in/b.txt", "=/sub/b.txt"},
      {"missing/deeper", "=/missing/deeper"},
      {"bad\xff\xfe.txt", "=/bad\xff\xfe.txt"},
      {"..\\other", "path outside the folder"},
      {"sub\\..\\..\\x", "path outside the folder"},
      {"C:\\Windows", "path outside the folder"},
      {"C:foo", "path outside the folder"},
      {"\\\\srv\\share\\x", "path outside the folder"},
      {"//srv/share/x", "path outside the folder"},
      {"\\x", "path outside the folder"},
      {"\\\\?\\C:\\x", "path outside the folder"},
      {"abs-out/x", "path outside the folder"},
      {"rel-out/x", "path outside the folder"},
      {".ssh/id_rsa", "this location is never shared"},
      {".SSH/id_rsa", "this location is never shared"},
      {"AppData\\Roaming\\MICROSOFT\\Protect\\x", "this location is never shared"},
      {"notes.txt.", "a name must not end with a dot or a space"},
      {"aux.c", "reserved device name"},
      {"data~1.bin", "8.3 short names are not allowed"},
      {std::string("a\0b", 3), "invalid character in a name"},
      {"x/a:b", "a colon (alternate data stream) is not allowed in a name"},
      {deep + "/" + deep, "path too long"},
      {many, "path too long"},
  };
  for (const Case& c : cases) {
    auto r = Resolve(h, c.path);
    if (c.want.starts_with("=")) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << Text(r.error());
      EXPECT_EQ(*r, h + c.want.substr(1)) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path << " gave " << *r;
      EXPECT_EQ(Text(r.error()), c.want) << c.path;
      EXPECT_TRUE(r.error().Is(Errc::kRefused)) << c.path;
    }
  }
}

// Targets through chains of links, against Python's realpath.
TEST(ResolveInFolder, AgreesWithRealpath) {
  if (std::system("python3 -c 'import os' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  testutil::TempDir dir;
  const std::string root = dir / "share";
  fs::create_directories(root + "/sub/deep");
  fs::create_directories(dir / "outside/inner");
  fs::create_directory_symlink("sub", root + "/in");
  fs::create_directory_symlink("in/deep", root + "/chain");
  fs::create_directory_symlink("../outside", root + "/rel-out");
  fs::create_directory_symlink(dir / "outside", root + "/abs-out");
  fs::create_directory_symlink("../share/sub", dir / "outside/back");
  fs::create_directory_symlink("../..", root + "/sub/deep/up2");
  fs::create_directory_symlink("../../..", root + "/sub/deep/up3");
  const std::vector<std::string> requests = {
      ".", "in", "in/deep/x", "chain", "chain/../y", "chain/up2/sub", "chain/up3",
      "chain/up3/share/in", "sub/deep/up2/chain/up2/in/z", "rel-out", "rel-out/back",
      "rel-out/back/deep", "abs-out/inner", "abs-out/back/deep/up2", "in/../rel-out/x",
      "sub/deep/up3/outside", "missing/../in/deep",
  };
  util::Json list = util::Json::array();
  for (const auto& r : requests) list.push_back(r);
  Put(dir / "in.json", list.dump());
  const std::string cmd =
      "python3 -c 'import json,os,sys\n"
      "root=sys.argv[1]\n"
      "out=[]\n"
      "for p in json.load(open(sys.argv[2])):\n"
      "  t=os.path.realpath(os.path.normpath(root+\"/\"+p))\n"
      "  out.append(t if t==root or t.startswith(root+\"/\") else None)\n"
      "json.dump(out,open(sys.argv[3],\"w\"))' " +
      root + " " + dir / "in.json" + " " + dir / "out.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const util::Json want = util::Json::parse(Slurp(dir / "out.json"));
  ASSERT_EQ(want.size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    auto got = Resolve(root, requests[i]);
    if (want[i].is_null()) {
      ASSERT_FALSE(got.ok()) << requests[i] << " gave " << *got;
      EXPECT_EQ(Text(got.error()), "path outside the folder") << requests[i];
    } else {
      ASSERT_TRUE(got.ok()) << requests[i] << ": " << Text(got.error());
      EXPECT_EQ(*got, want[i].get<std::string>()) << requests[i];
    }
  }
}

TEST(ResolveInFolder, WholeDriveKeepsSystemPlacesOut) {
  auto r = Resolve("/", "etc/shadow");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Text(r.error()), "this location is never shared");
  EXPECT_TRUE(Resolve("/", "etc/hostname").ok());
}

TEST(UnsafeWindowsName, Table) {
  struct Case {
    std::string rel;
    std::string want;  // "" when allowed
  } cases[] = {
      {"\\\\?\\C:\\x", "device paths are not allowed"},
      {"\\\\.\\pipe\\x", "device paths are not allowed"},
      {"//?/c:/x", "device paths are not allowed"},
      {"//./x", "device paths are not allowed"},
      {"a/./../b", ""},
      {"x/file:stream", "a colon (alternate data stream) is not allowed in a name"},
      {"a<b", "invalid character in a name"},
      {"a|b", "invalid character in a name"},
      {"what?", "invalid character in a name"},
      {"tab\there", "invalid character in a name"},
      {"q\"", "invalid character in a name"},
      {"notes.txt.", "a name must not end with a dot or a space"},
      {"dir /x", "a name must not end with a dot or a space"},
      {"CON", "reserved device name"},
      {"con.txt", "reserved device name"},
      {"sub\\Com1.tar.gz", "reserved device name"},
      {"LPT\xC2\xB9", "reserved device name"},
      {"com\xC2\xB3.log", "reserved device name"},
      {"nul .txt", "reserved device name"},
      {"CONOUT$", "reserved device name"},
      {"com0", "reserved device name"},
      {"com10", ""},
      {"console", ""},
      {"lpt", ""},
      {"PROGRA~1", "8.3 short names are not allowed"},
      {"REPORT~12.TXT", "8.3 short names are not allowed"},
      {"~1", "8.3 short names are not allowed"},
      {"data~x.bin", ""},
      {"a~", ""},
      {"a~1b", ""},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", ""},
      {"\xff\xfe", ""},
  };
  for (const Case& c : cases) {
    auto r = unsafeWindowsName(c.rel);
    EXPECT_EQ(r.ok() ? std::string() : Text(r.error()), c.want) << c.rel;
  }
}

TEST(Rel, Table) {
  testutil::TempDir dir;
  const std::string d = dir.path();
  EXPECT_EQ(*Rel(d, d), ".");
  EXPECT_EQ(*Rel(d, d + "/a/b"), "a/b");
  EXPECT_EQ(*Rel("/", "/etc/x"), "etc/x");
  for (const std::string& t : {d + "x/y", fs::path(d).parent_path().string(), std::string("a/b"),
                               d + "/../q"}) {
    auto r = Rel(d, t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(Text(r.error()), "path outside the folder") << t;
  }
}

// ---- the rooted handle, through openat2 and through the element walk ----

class Rooted : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SetWalkOnly(GetParam());
    share = dir / "share";
    out = dir / "outside";
    fs::create_directories(share + "/sub/deep");
    fs::create_directories(out);
    Put(share + "/a.txt", "inside a");
    Put(share + "/sub/b.txt", "inside b");
    Put(out + "/secret.txt", "outside secret");
    fs::create_directory_symlink(out, share + "/abs-out");
    fs::create_directory_symlink(share + "/sub", share + "/abs-in");
    fs::create_directory_symlink("../outside", share + "/rel-out");
    fs::create_directory_symlink("sub/deep/../..", share + "/self");
    fs::create_symlink("sub/../a.txt", share + "/to-a");
    fs::create_symlink("loop", share + "/loop");
    auto r = OpenRoot(share);
    ASSERT_TRUE(r.ok()) << Text(r.error());
    root = std::move(*r);
  }
  void TearDown() override { SetWalkOnly(false); }

  testutil::TempDir dir;
  std::string share, out;
  Root root;
};

INSTANTIATE_TEST_SUITE_P(Both, Rooted, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

TEST_P(Rooted, OpenStaysBeneath) {
  struct Case {
    std::string rel;
    int flags;
    int err;  // 0: opens, reading `content`
    std::string content;
  } cases[] = {
      {"a.txt", O_RDONLY, 0, "inside a"},
      {"sub/b.txt", O_RDONLY, 0, "inside b"},
      {"sub/./deep/../b.txt", O_RDONLY, 0, "inside b"},
      {"self/self/a.txt", O_RDONLY, 0, "inside a"},
      {"to-a", O_RDONLY, 0, "inside a"},
      {"", O_RDONLY | O_DIRECTORY, 0, ""},
      {"sub/", O_RDONLY | O_DIRECTORY, 0, ""},
      {"to-a", O_RDONLY | O_NOFOLLOW, ELOOP, ""},
      {"../outside/secret.txt", O_RDONLY, EXDEV, ""},
      {"sub/../../outside/secret.txt", O_RDONLY, EXDEV, ""},
      {"rel-out/secret.txt", O_RDONLY, EXDEV, ""},
      {"abs-out/secret.txt", O_RDONLY, EXDEV, ""},
      {"abs-in/b.txt", O_RDONLY, EXDEV, ""},
      {"..", O_RDONLY | O_DIRECTORY, EXDEV, ""},
      {share + "/a.txt", O_RDONLY, EXDEV, ""},
      {"missing", O_RDONLY, ENOENT, ""},
      {"a.txt/x", O_RDONLY, ENOTDIR, ""},
      {"loop", O_RDONLY, ELOOP, ""},
      {"rel-out/new.txt", O_WRONLY | O_CREAT, EXDEV, ""},
      {std::string("a.txt\0x", 7), O_RDONLY, EINVAL, ""},
  };
  for (const Case& c : cases) {
    auto fd = root.Open(c.rel, c.flags);
    if (c.err != 0) {
      ASSERT_FALSE(fd.ok()) << c.rel;
      EXPECT_TRUE(IsErrno(fd.error(), c.err)) << c.rel << ": " << Text(fd.error());
      continue;
    }
    ASSERT_TRUE(fd.ok()) << c.rel << ": " << Text(fd.error());
    if (c.flags & O_DIRECTORY) continue;
    char buf[64];
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), c.content) << c.rel;
  }
  EXPECT_FALSE(fs::exists(out + "/new.txt"));
}

TEST_P(Rooted, EntryOperationsKeepFinalLinks) {
  auto st = root.Lstat("rel-out");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_TRUE(S_ISDIR(root.Stat("self")->st_mode));
  EXPECT_TRUE(IsErrno(root.Stat("rel-out").error(), EXDEV));
  EXPECT_TRUE(IsErrno(root.Lstat("rel-out/secret.txt").error(), EXDEV));
  EXPECT_TRUE(IsErrno(root.Lstat("..").error(), EXDEV));
  EXPECT_TRUE(S_ISDIR(root.Lstat("")->st_mode));

  // A link named as the target of a rename is replaced, not followed.
  ASSERT_TRUE(root.Rename("a.txt", "rel-out").ok());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(share + "/rel-out")));
  EXPECT_TRUE(IsErrno(root.Rename("sub/b.txt", "abs-out/b.txt").error(), EXDEV));
  // A removed link takes nothing of its target with it.
  ASSERT_TRUE(root.Remove("abs-out").ok());
  fs::create_directory(share + "/sub/empty");
  ASSERT_TRUE(root.Remove("sub/empty").ok());
  EXPECT_FALSE(fs::exists(share + "/sub/empty"));
  EXPECT_FALSE(root.Remove("sub").ok());  // not empty
  EXPECT_TRUE(IsErrno(root.Remove("missing").error(), ENOENT));
  EXPECT_EQ(Slurp(out + "/secret.txt"), "outside secret");

  ::umask(022);
  ASSERT_TRUE(root.MkdirAll("n1/n2/n3", 0700).ok());
  EXPECT_EQ(root.Lstat("n1/n2/n3")->st_mode & 0777, 0700u);
  ASSERT_TRUE(root.MkdirAll("self/n1/../n1/n2/n4", 0777).ok());
  EXPECT_EQ(root.Lstat("n1/n2/n4")->st_mode & 0777, 0777u);
  EXPECT_TRUE(root.MkdirAll("n1", 0755).ok());
  EXPECT_TRUE(IsErrno(root.MkdirAll("sub/b.txt/x", 0755).error(), ENOTDIR));
  EXPECT_TRUE(IsErrno(root.MkdirAll("../escape", 0755).error(), EXDEV));
  EXPECT_FALSE(root.MkdirAll("rel-out/x", 0755).ok());
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists(out + "/x"));
}

TEST_P(Rooted, DeepFoldersStayIterative) {
  // Deeper than the kernel's path limit and the open descriptors a walk keeps.
  std::string rel;
  for (int i = 0; i < 5000; ++i) rel += "d/";
  ASSERT_TRUE(root.MkdirAll(rel, 0755).ok());
  // Climbing further than the open descriptors reach.
  std::string up;
  for (int i = 0; i < 100; ++i) up += "../";
  ASSERT_TRUE(root.MkdirAll(rel + up + "e", 0755).ok());
  int depth = 0;
  util::UniqueFd cur(::dup(root.Fd()));
  for (;;) {
    util::UniqueFd next(::openat(cur.get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!next) break;
    cur = std::move(next);
    ++depth;
  }
  EXPECT_EQ(depth, 5000);
  EXPECT_TRUE(IsErrno(root.Open(rel, O_RDONLY | O_DIRECTORY).error(), ENAMETOOLONG));
  EXPECT_EQ(Text(Resolve(share, rel).error()), "path too long");
  // Taken apart from the top, so that removing it needs no deep walk.
  int level = 1, e_at = 0;
  for (;; ++level) {
    if (::unlinkat(root.Fd(), "d/e", AT_REMOVEDIR) == 0) e_at = level;
    if (::renameat(root.Fd(), "d/d", root.Fd(), "t") != 0) break;
    ASSERT_EQ(::unlinkat(root.Fd(), "d", AT_REMOVEDIR), 0);
    ASSERT_EQ(::renameat(root.Fd(), "t", root.Fd(), "d"), 0);
  }
  EXPECT_EQ(::unlinkat(root.Fd(), "d", AT_REMOVEDIR), 0);
  EXPECT_EQ(level, 5000);
  EXPECT_EQ(e_at, 4900);
}

TEST_P(Rooted, OpenRegularRefusesOtherKinds) {
  ASSERT_EQ(::mkfifo((share + "/fifo").c_str(), 0600), 0);
  const std::string sock = share + "/sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const char* rel : {"fifo", "sock", "sub", "to-a", "self"}) {
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
      auto r = OpenRegular(root, rel, flags);
      ASSERT_FALSE(r.ok()) << rel;
      EXPECT_EQ(Text(r.error()), "not a regular file") << rel;
      EXPECT_TRUE(r.error().Is(Errc::kRefused));
    }
  }
  ::close(s);
  EXPECT_TRUE(IsErrno(OpenRegular(root, "missing", O_RDONLY).error(), ENOENT));
  EXPECT_TRUE(IsErrno(OpenRegular(root, "rel-out/secret.txt", O_RDONLY).error(), EXDEV));
  auto fd = OpenRegular(root, "sub/b.txt", O_RDWR);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_P(Rooted, SingleLinkAndReadFile) {
  ASSERT_EQ(::link((share + "/a.txt").c_str(), (share + "/a2.txt").c_str()), 0);
  auto fd = OpenRegular(root, "a.txt", O_RDONLY);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(Text(SingleLink(fd->get()).error()), "file has several hard links");
  EXPECT_TRUE(SingleLink(OpenRegular(root, "sub/b.txt", O_RDONLY)->get()).ok());
  EXPECT_FALSE(SingleLink(-1).ok());

  Put(share + "/empty", "");
  const std::string too_big = "not a file, or larger than the limit";
  EXPECT_EQ(*ReadFile(root, "empty", 0), "");
  EXPECT_EQ(Text(ReadFile(root, "sub/b.txt", 0).error()), too_big);
  EXPECT_EQ(Text(ReadFile(root, "sub/b.txt", 7).error()), too_big);
  EXPECT_EQ(*ReadFile(root, "sub/b.txt", 8), "inside b");
  EXPECT_EQ(*ReadFile(root, "sub/b.txt", -1), "inside b");
  EXPECT_EQ(Text(ReadFile(root, "sub", -1).error()), "not a regular file");
  EXPECT_TRUE(IsErrno(ReadFile(root, "abs-out/secret.txt", -1).error(), EXDEV));
}

TEST_P(Rooted, ReadDirSortsByBytes) {
  Put(share + "/sub/B", "");
  Put(share + "/sub/a", "");
  fs::create_symlink("a", share + "/sub/L");
  ASSERT_EQ(::mkfifo((share + "/sub/p").c_str(), 0600), 0);
  auto list = ReadDir(root, "self\\sub\\");
  ASSERT_TRUE(list.ok()) << Text(list.error());
  std::vector<std::pair<std::string, DirEntry::Type>> got;
  for (const DirEntry& e : *list) got.emplace_back(e.Name, e.Kind);
  using T = DirEntry::Type;
  const std::vector<std::pair<std::string, DirEntry::Type>> want = {
      {"B", T::kFile}, {"L", T::kLink}, {"a", T::kFile},
      {"b.txt", T::kFile}, {"deep", T::kDir}, {"p", T::kOther}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(IsErrno(ReadDir(root, "rel-out").error(), EXDEV));
  EXPECT_TRUE(IsErrno(ReadDir(root, "a.txt").error(), ENOTDIR));
}

util::Result<std::string> FixedRandom(size_t n) { return std::string(n, '\x5a'); }

TEST_P(Rooted, WriteFileAtomic) {
  ::umask(022);
  // New files take the caller's bits, parents 0755.
  ASSERT_TRUE(WriteFileAtomic(root, "new/dir/f.txt", "one", 0640).ok());
  EXPECT_EQ(Slurp(share + "/new/dir/f.txt"), "one");
  EXPECT_EQ(fs::status(share + "/new/dir/f.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(share + "/new").permissions(), fs::perms(0755));
  // An existing file lends its bits.
  ::chmod((share + "/a.txt").c_str(), 0604);
  ASSERT_TRUE(WriteFileAtomic(root, "a.txt", "two", 0777).ok());
  EXPECT_EQ(Slurp(share + "/a.txt"), "two");
  EXPECT_EQ(fs::status(share + "/a.txt").permissions(), fs::perms(0604));
  // ... and, where the agent may give it, its owner.
  if (::geteuid() == 0 && ::chown((share + "/a.txt").c_str(), 1234, 4321) == 0) {
    ASSERT_TRUE(WriteFileAtomic(root, "a.txt", "three", 0644).ok());
    struct stat st;
    ASSERT_EQ(::stat((share + "/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // Mode bits beyond the nine permission bits are never set.
  ASSERT_TRUE(WriteFileAtomic(root, "suid", "x", 04755).ok());
  EXPECT_EQ(fs::status(share + "/suid").permissions(), fs::perms(0755));
  // A link at the name is replaced; its target stays as it was.
  fs::create_symlink(out + "/secret.txt", share + "/link");
  ASSERT_TRUE(WriteFileAtomic(root, "link", "mine", 0600).ok());
  EXPECT_FALSE(fs::is_symlink(share + "/link"));
  EXPECT_EQ(Slurp(out + "/secret.txt"), "outside secret");

  EXPECT_EQ(Text(WriteFileAtomic(root, "sub", "x", 0644).error()), "not a file path");
  EXPECT_EQ(Text(WriteFileAtomic(root, "", "x", 0644).error()), "not a file path");
  EXPECT_EQ(Text(WriteFileAtomic(root, "x/CON", "x", 0644).error()), "reserved device name");
  EXPECT_FALSE(fs::exists(share + "/x"));
  EXPECT_TRUE(IsErrno(WriteFileAtomic(root, "rel-out/w", "x", 0644).error(), EXDEV));
  EXPECT_TRUE(IsErrno(WriteFileAtomic(root, "../w", "x", 0644).error(), EXDEV));
  EXPECT_FALSE(fs::exists(out + "/w"));
  EXPECT_FALSE(fs::exists(dir / "w"));
  // A name at the file system's limit still finds room for its temporary name.
  const std::string longest(255, 'n');
  EXPECT_TRUE(WriteFileAtomic(root, longest, "x", 0644).ok());

  // Eight clashes in a row.
  SetTempRandom(FixedRandom);
  Put(share + "/.c.txt.5a5a5a5a5a5a5a5a.tmp", "");
  auto r = WriteFileAtomic(root, "c.txt", "x", 0644);
  SetTempRandom(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(Text(r.error()), "cannot create a temporary file");
  EXPECT_FALSE(r.error().Is(Errc::kRefused));
  EXPECT_FALSE(fs::exists(share + "/c.txt"));

  for (const auto& e : fs::recursive_directory_iterator(share)) {
    const std::string name = e.path().filename().string();
    if (name != ".c.txt.5a5a5a5a5a5a5a5a.tmp") {
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
  }
}

TEST(WriteFileAtomicFull, LeavesOldFileAndNoTemporary) {
  testutil::TempDir dir;
  const std::string m = dir / "mnt";
  fs::create_directory(m);
  if (::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    Put(m + "/f", "old content");
    auto root = OpenRoot(m);
    ASSERT_TRUE(root.ok());
    auto r = WriteFileAtomic(*root, "f", std::string(1 << 20, 'x'), 0644);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsErrno(r.error(), ENOSPC)) << Text(r.error());
    EXPECT_EQ(Slurp(m + "/f"), "old content");
    auto list = ReadDir(*root, ".");
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].Name, "f");
  }
  ASSERT_EQ(::umount(m.c_str()), 0);
}

// A link flipped between a folder inside and places outside while another
// thread reads and writes through it.
TEST_P(Rooted, FlippedLinkNeverLeads) {
  Put(share + "/sub/secret.txt", "inside secret");
  fs::create_directory_symlink("sub", share + "/flip-in");
  fs::create_directory_symlink("../outside", share + "/flip-rel");
  fs::create_directory_symlink(out, share + "/flip-abs");
  fs::create_directory_symlink("sub", share + "/flip");
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, escapes{0};
  std::thread user([&] {
    // The last round runs after the flips, with the link pointing inside.
    for (bool last = false; !last;) {
      last = done.load();
      auto data = ReadFile(root, "flip/secret.txt", -1);
      if (data.ok()) {
        ++reads;
        if (*data != "inside secret") ++escapes;
      }
      (void)WriteFileAtomic(root, "flip/written.txt", "w", 0644);
      auto fd = root.Open("flip/created.txt", O_WRONLY | O_CREAT, 0644);
      (void)root.MkdirAll("flip/made", 0755);
    }
  });
  const char* sources[] = {"flip-rel", "flip-in", "flip-abs", "flip-in"};
  for (int i = 0; i < 3000; ++i) {
    // Swapped in atomically: a copy of one of the prepared links renamed over.
    const std::string from = share + "/" + sources[i % 4];
    fs::copy_symlink(from, share + "/flip.next");
    ::rename((share + "/flip.next").c_str(), (share + "/flip").c_str());
  }
  done = true;
  user.join();
  EXPECT_EQ(escapes.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(Slurp(out + "/secret.txt"), "outside secret");
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(out)) outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"secret.txt"});
}

// ---- globs ----

TEST(Match, Table) {
  struct Case {
    std::string pattern, name;
    bool want;
  } cases[] = {
      {"*.PY", "main.py", true},
      {"*.py", "src/app/main.py", true},
      {"*.py", "src\\app\\main.py", true},
      {"[!a]*", "abc", false},
      {"[!a]*", "bcd", true},
      {"[]]x", "]x", true},
      {"[^x]", "^", true},
      {"[^x]", "x", true},
      {"[^x]", "y", false},
      {"a[b", "a[b", true},
      {"[\\]", "\\", true},
      {"[a\\]", "\\", true},
      {"x\\*", "x\\yz", true},
      {"?", "\xD0\xAF", true},  // one character of two bytes
      {"\xD0\xAF*", "\xD1\x8F\xD0\xBC", true},
      {"*", "line\nbreak", true},
      {"a?c", "a\nc", true},
      {"*", "bad\xff", true},
      {"b?d", "b\xfe" "d", true},
      {"a.c", "abc", false},
      {"(x)|y", "y", false},
      {"[z-a]", "q", false},  // a range the expression refuses
      {"[[:alpha:]]", "a", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
  EXPECT_EQ(GlobExpression("a*[!b]?"), "(?is)^(?:a.*[^b].)$");
}

TEST(Match, AgreesWithFnmatch) {
  if (std::system("python3 -c 'import fnmatch' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3";
  const std::vector<std::string> patterns = {
      "*", "?", "*.py", "*.PY", "[abc]", "[!a]", "[!a]*", "[]]x", "[^x]", "a[b", "a[b]",
      "[a-c]?", "src/*", "*/main.py", "?a*", "[!]]", "[!a-c]x", "a*b*c", "**", "*.[ch]",
      "x[?]", "[*]", "a[", "[", "]", "[]", "[!]", "[]a]", "\\*", "a\\b", "(x)", "a.b",
      "a+b", "{a,b}", "$x^", "A*", "*B", "[A-C]*", "*/*", "s?c/*/m*", "[\\]", "[a\\]x",
      "[\\]]", "[z-a]",
  };
  const std::vector<std::string> names = {
      "", "a", "b", "abc", "ABC", "main.py", "src/app/main.py", "x", "]x", "^", "a[b", "ab",
      "a.c", "a.h", "x?", "*", "[", "]", "a\\b", "\\x", "(x)", "a+b", "{a,b}", "$x^",
      "aXbYc", "a\nb", "bc", "Za", "dx", "[]", "a/b", "b]", "\\", "\\]", "q",
  };
  util::Json table = util::Json::array();
  for (const auto& p : patterns) {
    for (const auto& n : names) table.push_back({p, n});
  }
  testutil::TempDir dir;
  Put(dir / "in.json", table.dump());
  const std::string cmd =
      "python3 -c 'import fnmatch,json,sys\n"
      "t=json.load(open(sys.argv[1]))\n"
      "json.dump([fnmatch.fnmatchcase(n.lower(),p.lower()) for p,n in t],open(sys.argv[2],\"w\"))' " +
      dir / "in.json" + " " + dir / "out.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const util::Json got = util::Json::parse(Slurp(dir / "out.json"));
  ASSERT_EQ(got.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string p = table[i][0], n = table[i][1];
    EXPECT_EQ(Match(p, n), got[i].get<bool>()) << "pattern " << p << " name " << n;
  }
}

}  // namespace
}  // namespace paths
