// Snapshots, roll-backs and pruning against the real git.

#include "internal/checkpoint/checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "internal/info/machine.h"
#include "internal/paths/paths.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace checkpoint {
namespace {

namespace fs = std::filesystem;

std::string ReadOr(const std::string& path, const std::string& otherwise) {
  auto r = util::ReadFile(path);
  return r ? *r : otherwise;
}

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (info::LookPath("git", info::Environ()).empty()) GTEST_SKIP() << "no git";
    store = std::make_unique<Store>(state / "checkpoints");
  }

  void Put(const std::string& rel, const std::string& data) {
    const fs::path p = fs::path(work.path()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  }
  std::string Get(const std::string& rel) {
    auto r = util::ReadFile(work / rel);
    return r ? *r : "<missing>";
  }
  Git G() { return Git{store.get(), store->repoDir(work.path()), work.path(), ""}; }
  std::string RunGit(const std::vector<std::string>& args, const std::string* in = nullptr) {
    auto r = G().run(Clock::now() + std::chrono::seconds(60), in, args);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : "";
  }
  size_t Refs() {
    auto r = G().refs(Clock::now() + std::chrono::seconds(60));
    return r ? r->size() : 0;
  }
  std::string Snap(const std::string& label = "") {
    const SnapshotResult s = store->Snapshot(work.path(), label);
    EXPECT_EQ(s.skipped, "");
    return s.id;
  }
  // A new modification time, so that the fingerprint always sees the change.
  void Age(const std::string& rel, int seconds) {
    const auto t = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(fs::path(work.path()) / rel, t);
  }

  testutil::TempDir state, work;
  std::unique_ptr<Store> store;
};

TEST_F(CheckpointTest, UnchangedFolderKeepsItsSnapshot) {
  Put("a.txt", "one");
  Put("sub/b.txt", "two");
  Age("a.txt", 10);
  Age("sub/b.txt", 10);
  const SnapshotResult first = store->Snapshot(work.path(), "");
  ASSERT_EQ(first.skipped, "");
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.id.size(), 40u);

  const SnapshotResult again = store->Snapshot(work.path(), "other");
  EXPECT_EQ(again.id, first.id);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(Refs(), 1u);

  // The same bytes under a new time: staged again, the same tree, no new snapshot.
  Put("a.txt", "one");
  Age("a.txt", 5);
  const SnapshotResult same = store->Snapshot(work.path(), "");
  EXPECT_EQ(same.id, first.id);
  EXPECT_FALSE(same.created);
  EXPECT_EQ(Refs(), 1u);

  auto refs = G().refs(Clock::now() + std::chrono::seconds(20));
  ASSERT_TRUE(refs);
  EXPECT_TRUE(std::regex_match((*refs)[0].name, std::regex("refs/cp/[0-9]{13}-[0-9a-f]{12}")));
  EXPECT_EQ((*refs)[0].name.substr(22), first.id.substr(0, 12));
  EXPECT_EQ((*refs)[0].label, "snapshot");
  EXPECT_EQ(RunGit({"ls-tree", "-r", "--name-only", first.id}), "a.txt\nsub/b.txt\n");

  // The store is the user's alone, and git finds nothing wrong in it.
  struct ::stat st {};
  ASSERT_EQ(::stat(G().dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* f : {"workdir", "used", "index", "HEAD"}) {
    ASSERT_EQ(::stat((G().dir + "/" + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0077, 0u) << f;
  }
  EXPECT_EQ(ReadOr(G().dir + "/workdir", ""), work.path() + "\n");
  RunGit({"fsck", "--strict", "--no-progress"});
}

TEST_F(CheckpointTest, ADamagedHeadIsRewrittenAndTheSnapshotsStay) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"garbage", [](const std::string& h) { std::ofstream(h, std::ios::trunc) << "\x01\x02zz\n"; }},
      {"empty", [](const std::string& h) { std::ofstream(h, std::ios::trunc); }},
      {"two lines",
       [](const std::string& h) {
         std::ofstream(h, std::ios::trunc) << "ref: refs/heads/main\nref: refs/heads/x\n";
       }},
      {"missing", [](const std::string& h) { fs::remove(h); }},
      {"a folder", [](const std::string& h) {
         fs::remove(h);
         fs::create_directories(h + "/x");
       }}};
  int round = 0;
  for (const Case& c : cases) {
    Put("a.txt", "before " + std::to_string(round));
    Age("a.txt", 10);
    const std::string first = Snap("first");
    ASSERT_FALSE(first.empty()) << c.name;
    auto listed = store->List(work.path());
    ASSERT_TRUE(listed) << c.name;
    const size_t had = listed->size();

    c.damage(G().dir + "/HEAD");
    listed = store->List(work.path());
    ASSERT_TRUE(listed) << c.name << ": " << listed.error().message();
    ASSERT_EQ(listed->size(), had) << c.name;
    EXPECT_EQ(listed->front().ID, first) << c.name;

    c.damage(G().dir + "/HEAD");
    Put("a.txt", "after " + std::to_string(round));
    Age("a.txt", 5);
    const SnapshotResult next = store->Snapshot(work.path(), "next");
    EXPECT_EQ(next.skipped, "") << c.name;
    EXPECT_TRUE(next.created) << c.name;
    EXPECT_EQ(Refs(), had + 1) << c.name;

    c.damage(G().dir + "/HEAD");
    auto back = store->restore(work.path(), first, false);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message();
    EXPECT_EQ(Get("a.txt"), "before " + std::to_string(round)) << c.name;
    RunGit({"fsck", "--no-progress"});
    ++round;
  }
}

TEST_F(CheckpointTest, LabelsBecomeOneLineMessages) {
  std::string cyr = "ёж";
  for (int i = 0; i < 250; ++i) cyr += "я";
  std::string cut = "ёж";
  for (int i = 0; i < 198; ++i) cut += "я";
  const struct {
    std::string label, subject;
  } cases[] = {
      {"", "snapshot"},
      {"  edit\tthe\n\nfile  ", "edit the file"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(150, ' ') + cyr, cut},
  };
  int n = 0;
  for (const auto& k : cases) {
    Put("f.txt", std::to_string(++n));
    // Whole seconds apart: git trusts a same-size file whose times fall in
    // the second it already knows.
    Age("f.txt", 10 + 10 * n);
    const std::string id = Snap(k.label);
    EXPECT_EQ(RunGit({"cat-file", "commit", id}).substr(RunGit({"cat-file", "commit", id}).find("\n\n") + 2),
              k.subject + "\n")
        << k.label;
  }
}

TEST_F(CheckpointTest, RecentFilesAreStagedAgain) {
  Put("a.txt", "one");
  const std::string id = Snap();
  // Written within 2 s of the scan: the cache proves nothing, so staging runs
  // and finds a change that keeps size and time.
  const auto t = fs::last_write_time(fs::path(work.path()) / "a.txt");
  Put("a.txt", "two");
  fs::last_write_time(fs::path(work.path()) / "a.txt", t);
  const SnapshotResult s = store->Snapshot(work.path(), "");
  EXPECT_TRUE(s.created);
  EXPECT_NE(s.id, id);
}

TEST_F(CheckpointTest, RollBackWritesDeletesAndCanBeUndone) {
  Put("a.txt", "old a");
  Put("sub/b.txt", "old b");
  Put("keep/k.txt", "k");
  Put("node_modules/dep.js", "dep");
  const std::string first = Snap("first");

  Put("a.txt", "new a");
  fs::remove(fs::path(work.path()) / "sub/b.txt");
  Put("new/deep/c.txt", "c");
  Put("keep/extra.txt", "x");
  Put("node_modules/later.js", "later");
  Age("a.txt", 30);

  // A dry run counts and changes nothing.
  const size_t refsBefore = Refs();
  auto dry = store->restore(work.path(), first, true);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(dry->restored, 2);
  EXPECT_EQ(dry->removed, 2);
  EXPECT_EQ(dry->undo, "");
  EXPECT_EQ(Get("a.txt"), "new a");
  EXPECT_EQ(Get("new/deep/c.txt"), "c");
  EXPECT_EQ(Refs(), refsBefore);

  auto r = store->restore(work.path(), "  " + first.substr(0, 10) + " ", false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->restored, 2);
  EXPECT_EQ(r->removed, 2);
  EXPECT_EQ(Get("a.txt"), "old a");
  EXPECT_EQ(Get("sub/b.txt"), "old b");
  EXPECT_FALSE(fs::exists(fs::path(work.path()) / "new"));
  EXPECT_FALSE(fs::exists(fs::path(work.path()) / "keep/extra.txt"));
  EXPECT_EQ(Get("keep/k.txt"), "k");
  // Left out of snapshots, so never deleted.
  EXPECT_EQ(Get("node_modules/later.js"), "later");
  EXPECT_NE(r->undo, first);

  auto list = store->List(work.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, r->undo);
  EXPECT_EQ((*list)[0].Label, "перед откатом к " + first.substr(0, 8));
  EXPECT_EQ((*list)[1].ID, first);
  EXPECT_EQ((*list)[1].Label, "first");
  EXPECT_GT((*list)[1].At, 1600000000);

  // Back to the state before the roll-back.
  auto undo = store->restore(work.path(), r->undo, false);
  ASSERT_TRUE(undo) << undo.error().message();
  EXPECT_EQ(Get("a.txt"), "new a");
  EXPECT_EQ(Get("new/deep/c.txt"), "c");
  EXPECT_EQ(Get("keep/extra.txt"), "x");
  EXPECT_FALSE(fs::exists(fs::path(work.path()) / "sub/b.txt"));
  EXPECT_TRUE(fs::is_directory(work.path()));

  // Nothing changed since the newest snapshot: nothing to do, the same undo id.
  const std::string newest = Snap();
  auto none = store->restore(work.path(), newest, false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->restored, 0);
  EXPECT_EQ(none->removed, 0);
  EXPECT_EQ(none->undo, newest);

  // Deleting the last file of the folder keeps the folder itself.
  testutil::TempDir other;
  std::ofstream(other / "only.txt") << "x";
  const SnapshotResult empty = store->Snapshot(other.path(), "");
  ASSERT_EQ(empty.skipped, "");
  fs::remove(other / "only.txt");
  std::ofstream(other / "late.txt") << "y";
  auto back = store->restore(other.path(), empty.id, false);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->removed, 1);
  EXPECT_TRUE(fs::is_directory(other.path()));
  EXPECT_TRUE(fs::exists(other / "only.txt"));
  RunGit({"fsck", "--strict", "--no-progress"});
}

TEST_F(CheckpointTest, RestoreRefusesBadIds) {
  testutil::TempDir never;
  auto list = store->List(never.path());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(store->restore(never.path(), "abcdef1", false).error().message(),
            "снимков этой папки нет");

  Put("a.txt", "a");
  const std::string id = Snap();
  const struct {
    std::string id, error;
  } cases[] = {
      {"abcdef", "плохой номер снимка"},
      {"abcdefg", "плохой номер снимка"},
      {"", "плохой номер снимка"},
      {id.substr(0, 6), "плохой номер снимка"},
      {id == std::string(40, '0') ? "1111111" : "0000000", "снимок не найден (старые снимки стираются)"},
  };
  for (const auto& k : cases) {
    auto r = store->restore(work.path(), k.id, true);
    ASSERT_FALSE(r) << k.id;
    EXPECT_EQ(r.error().message(), k.error) << k.id;
  }
  // Letter case and blanks do not matter.
  std::string upper = id.substr(0, 7);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  EXPECT_TRUE(store->restore(work.path(), " " + upper + "\t", true));
  EXPECT_EQ(store->restore(fs::path(work.path()) / "missing", id, true).error().message(),
            "нет такой папки");
}

// Two commits whose ids share their first 7 digits, found by hashing
// candidate objects here, then written into the store.
TEST_F(CheckpointTest, SharedPrefixIsAmbiguous) {
  Put("a.txt", "a");
  const std::string id = Snap();
  const std::string tree(util::TrimSpace(RunGit({"rev-parse", id + "^{tree}"})));
  const auto body = [&](int n) {
    return "tree " + tree + "\nauthor A <a@b> 1 +0000\ncommitter A <a@b> 1 +0000\n\nm" +
           std::to_string(n) + "\n";
  };
  std::map<std::string, int> seen;
  std::pair<int, int> pair{-1, -1};
  for (int n = 0; pair.first < 0 && n < 2000000; ++n) {
    const std::string b = body(n);
    const std::string obj = "commit " + std::to_string(b.size()) + std::string(1, '\0') + b;
    unsigned char sum[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(obj.data()), obj.size(), sum);
    const std::string prefix =
        util::HexLower(std::string_view(reinterpret_cast<const char*>(sum), 4)).substr(0, 7);
    auto [it, fresh] = seen.emplace(prefix, n);
    if (!fresh) pair = {it->second, n};
  }
  ASSERT_GE(pair.first, 0);
  std::string ids[2];
  int i = 0;
  for (int n : {pair.first, pair.second}) {
    const std::string b = body(n);
    ids[i] = std::string(util::TrimSpace(RunGit({"hash-object", "-t", "commit", "-w", "--stdin"}, &b)));
    RunGit({"update-ref", "refs/cp/000000000000" + std::to_string(i) + "-" + ids[i].substr(0, 12),
            ids[i]});
    ++i;
  }
  ASSERT_EQ(ids[0].substr(0, 7), ids[1].substr(0, 7));
  EXPECT_EQ(store->restore(work.path(), ids[0].substr(0, 7), true).error().message(),
            "номер снимка неоднозначен");
  EXPECT_TRUE(store->restore(work.path(), ids[0], true));
  EXPECT_TRUE(store->restore(work.path(), ids[1], true));
  // Two refs of one commit are one match.
  RunGit({"update-ref", "refs/cp/0000000000009-" + id.substr(0, 12), id});
  EXPECT_TRUE(store->restore(work.path(), id.substr(0, 7), true));
}

TEST_F(CheckpointTest, OldSnapshotsAreDroppedAndCollected) {
  std::string oldest;
  for (int i = 1; i <= 75; ++i) {
    Put("n.txt", std::to_string(i));
    Age("n.txt", 1000 - i);
    const std::string id = Snap();
    if (i == 1) oldest = id;
    if (i == 50) {
      EXPECT_EQ(Refs(), 50u);
      EXPECT_FALSE(fs::exists(G().dir + "/dropped"));
    }
    if (i == 51) {
      auto list = store->List(work.path());
      ASSERT_TRUE(list);
      EXPECT_EQ(list->size(), 50u);
      EXPECT_NE(list->back().ID, oldest);
    }
    if (i == 74) {
      EXPECT_EQ(ReadOr(G().dir + "/dropped", ""), "24");
      EXPECT_EQ(store->GcStarted(), 0);
    }
  }
  EXPECT_EQ(Refs(), 50u);
  EXPECT_EQ(ReadOr(G().dir + "/dropped", ""), "0");
  EXPECT_EQ(store->GcStarted(), 1);
  store->WaitIdle();
  RunGit({"fsck", "--strict", "--no-progress"});
}

TEST_F(CheckpointTest, OwnRepositoryAndHooksStayOut) {
  // The folder's own repository, with hooks that leave a mark.
  Put("a.txt", "a");
  const std::string mark = state / "hook-ran";
  const std::string hook = "#!/bin/sh\necho ran >> " + mark + "\n";
  ASSERT_EQ(std::system(("git -C '" + work.path() + "' init -q").c_str()), 0);
  for (const char* name : {"post-index-change", "pre-commit", "post-commit", "reference-transaction",
                           "post-checkout"}) {
    Put(std::string(".git/hooks/") + name, hook);
    ::chmod((work / (std::string(".git/hooks/") + name)).c_str(), 0755);
  }
  const auto ownFiles = [&] {
    std::map<std::string, std::string> m;
    for (auto& e : fs::recursive_directory_iterator(work / ".git"))
      if (e.is_regular_file()) m[e.path().string()] = ReadOr(e.path().string(), "");
    return m;
  };
  const auto before = ownFiles();
  const std::string first = Snap();
  // Hooks planted in the store itself never run either.
  for (const char* name : {"post-index-change", "reference-transaction", "post-checkout"}) {
    fs::create_directories(G().dir + "/hooks");
    std::ofstream(G().dir + "/hooks/" + name) << hook;
    ::chmod((G().dir + "/hooks/" + name).c_str(), 0755);
  }
  Put("b.txt", "b");
  Age("b.txt", 10);
  Snap();
  ASSERT_TRUE(store->restore(work.path(), first, false));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(ownFiles(), before);
  EXPECT_EQ(RunGit({"ls-tree", "-r", "--name-only", first}), "a.txt\n");
}

TEST_F(CheckpointTest, ExcludedNamesMatchOnlyThemselves) {
  store->MaxFile = 4;
  // Large files are left out; their small neighbours must not be.
  const std::vector<std::string> large = {"#list", "a[1].txt", "x*y", " lead", "trail ",
                                          "line\nfeed", "!bang", "back\\slash", "q?", "d/in*"};
  const std::vector<std::string> small = {"trail", "xzy", "a1.txt", "lead", "linexfeed",
                                          "d/inner", "qq", "bang"};
  for (const std::string& n : large) Put(n, "too large");
  for (const std::string& n : small) Put(n, "ok");
  // Places of the agent's own, closed to it by the path policy.
  Put("#secret", "s");
  Put("x y/inner.txt", "s");
  store->Guarded = {work / "#secret", work / "x y"};
  paths::Protect(store->Guarded);
  Snap();
  const std::string exclude = ReadOr(G().dir + "/info/exclude", "");
  EXPECT_NE(exclude.find("\n/\\#list\n"), std::string::npos) << exclude;
  EXPECT_NE(exclude.find("\n/a\\[1\\].txt\n"), std::string::npos) << exclude;
  EXPECT_NE(exclude.find("\nnode_modules/\n"), std::string::npos) << exclude;
  EXPECT_NE(exclude.find("\n/\\#secret\n"), std::string::npos) << exclude;
  EXPECT_NE(exclude.find("\n/x y/\n"), std::string::npos) << exclude;

  std::string names;
  for (const std::string& n : large) names += n + '\0';
  for (const std::string& n : small) names += n + '\0';
  // Exit status 1 when nothing is ignored: take the output either way.
  std::string out;
  (void)G().run(Clock::now() + std::chrono::seconds(30), &names,
                {"check-ignore", "--no-index", "-z", "--stdin"}, &out);
  std::set<std::string> ignored;
  for (size_t i = 0; i < out.size();) {
    const size_t z = out.find('\0', i);
    ignored.insert(out.substr(i, z - i));
    i = z + 1;
  }
  // A name with a line feed has no pattern; it only leaves the index.
  std::set<std::string> wantIgnored(large.begin(), large.end());
  wantIgnored.erase("line\nfeed");
  EXPECT_EQ(ignored, wantIgnored);
  std::string staged = RunGit({"ls-files", "-z"});
  std::set<std::string> inIndex;
  for (size_t i = 0; i < staged.size();) {
    const size_t z = staged.find('\0', i);
    inIndex.insert(staged.substr(i, z - i));
    i = z + 1;
  }
  for (const std::string& n : large) EXPECT_FALSE(inIndex.contains(n)) << n;
  EXPECT_FALSE(inIndex.contains("#secret"));
  EXPECT_FALSE(inIndex.contains("x y/inner.txt"));
  for (const std::string& n : small) EXPECT_TRUE(inIndex.contains(n)) << n;
}

TEST_F(CheckpointTest, ExcludedFileLeavesTheIndexButIsRestored) {
  Put("big.bin", "0123456789");
  const std::string first = Snap();
  store->MaxFile = 4;
  Put("big.bin", "abcdefghijkl");
  Put("x.txt", "x");
  Age("big.bin", 20);
  const SnapshotResult second = store->Snapshot(work.path(), "");
  ASSERT_TRUE(second.created);
  EXPECT_EQ(RunGit({"ls-tree", "-r", "--name-only", second.id}), "x.txt\n");
  auto r = store->restore(work.path(), first, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(Get("big.bin"), "0123456789");
  EXPECT_FALSE(fs::exists(work / "x.txt"));
}

TEST_F(CheckpointTest, LinksOutOfTheFolderAreNeverFollowed) {
  testutil::TempDir outside;
  std::ofstream(outside / "x.txt") << "outside";
  Put("d/x.txt", "inside");
  const std::string first = Snap();
  // The folder becomes a link to a place outside.
  fs::remove_all(fs::path(work.path()) / "d");
  fs::create_directory_symlink(outside.path(), fs::path(work.path()) / "d");
  fs::create_symlink(outside / "x.txt", fs::path(work.path()) / "l");
  auto r = store->restore(work.path(), first, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ReadOr(outside / "x.txt", ""), "outside");
  EXPECT_FALSE(fs::is_symlink(fs::path(work.path()) / "d"));
  EXPECT_EQ(Get("d/x.txt"), "inside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(work.path()) / "l")));

  EXPECT_FALSE(safeUnder(work.path(), outside / "x.txt"));
  fs::create_directory_symlink(outside.path(), fs::path(work.path()) / "out");
  EXPECT_FALSE(safeUnder(work.path(), work / "out/x.txt"));
  EXPECT_FALSE(safeUnder(work.path(), work / "d"));
  EXPECT_TRUE(safeUnder(work.path(), work / "out"));
}

TEST_F(CheckpointTest, FolderChecks) {
  const auto home = state / "home";
  fs::create_directories(home + "/inner");
  store->Home = home;
  const struct {
    std::string folder, reason;
  } cases[] = {
      {work / "missing", "нет такой папки"},
      {home, "папка слишком широкая (домашняя или выше)"},
      {state.path(), "папка слишком широкая (домашняя или выше)"},
      {state / "checkpoints", "папка содержит состояние агента"},
      {"/proc", "папка закрыта для агента"},
  };
  fs::create_directories(state / "checkpoints/x");
  for (const auto& k : cases)
    EXPECT_EQ(store->Snapshot(k.folder, "").skipped, k.reason) << k.folder;
  EXPECT_EQ(store->Snapshot(state / "checkpoints/x", "").skipped, "папка содержит состояние агента");
  EXPECT_EQ(store->Snapshot(home + "/inner", "").skipped, "");

  Store off("");
  EXPECT_EQ(off.Snapshot(work.path(), "").skipped, "снимки выключены");
  store->GitProgram = "no-such-git-program";
  EXPECT_EQ(store->Snapshot(work.path(), "").skipped, "git не найден на этой машине");
}

TEST_F(CheckpointTest, BusyFolderIsSkipped) {
  Put("a.txt", "a");
  store->Budget = std::chrono::milliseconds(200);
  Slot& slot = store->lock(work.path());
  ASSERT_TRUE(slot.acquire(std::chrono::seconds(1)));
  EXPECT_EQ(store->Snapshot(work.path(), "").skipped, "снимок занят");
  slot.release();
  EXPECT_EQ(store->Snapshot(work.path(), "").skipped, "");
}

TEST_F(CheckpointTest, TooManyEntries) {
  // A clock that stands still unless moved: no budget runs out here.
  const Clock::time_point base = Clock::now();
  auto moved = std::make_shared<std::atomic<int64_t>>(0);
  store->Now = [base, moved] { return base + std::chrono::minutes(moved->load()); };
  fs::create_directories(work / "many");
  for (int i = 0; i < 150000; ++i) {
    const int fd = ::open((work / ("many/" + std::to_string(i))).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string want = "ошибка снимка: в папке больше 150000 файлов";
  EXPECT_EQ(store->Snapshot(work.path(), "").skipped, want);
  // Remembered: no scan for 10 minutes, even once the folder is small.
  fs::rename(work / "many", work / "node_modules");
  EXPECT_EQ(store->Snapshot(work.path(), "").skipped, want);
  *moved = 10;
  const SnapshotResult s = store->Snapshot(work.path(), "");
  EXPECT_EQ(s.skipped, "");
  EXPECT_TRUE(s.created);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(work / "node_modules")) ++files;
  EXPECT_EQ(files, 150000u);
}

TEST_F(CheckpointTest, ScanIsStableAndInWalkOrder) {
  store->MaxFile = 2;
  for (const char* f : {"z-big", "m/big", "b/c/big", "a/big", "a/ok", "b/x/y/ok", "node_modules/big"})
    Put(f, std::string(f).ends_with("ok") ? "1" : "large");
  const auto far = Clock::now() + std::chrono::seconds(60);
  const ScanResult one = store->scanFP(far, work.path());
  const ScanResult two = store->scanFP(far, work.path());
  EXPECT_EQ(one.reason, "");
  EXPECT_EQ(one.excluded, (std::vector<std::string>{"a/big", "b/c/big", "m/big", "z-big"}));
  EXPECT_EQ(one.excluded, two.excluded);
  EXPECT_EQ(one.fp, two.fp);
  Put("a/ok", "2");
  Age("a/ok", 100);
  EXPECT_NE(store->scanFP(far, work.path()).fp, one.fp);
}

TEST_F(CheckpointTest, BudgetRunsOutOnTheStoreClock) {
  for (int i = 0; i < 300; ++i) Put("f" + std::to_string(i), "x");
  ASSERT_EQ(store->Snapshot(work.path(), "").skipped, "");
  store->WaitIdle();
  // Every look at the clock moves it a second on.
  const Clock::time_point base = Clock::now();
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  store->Now = [base, ticks] { return base + std::chrono::seconds(++*ticks); };
  Put("new.txt", "n");
  EXPECT_EQ(store->Snapshot(work.path(), "").skipped, "снимок дольше 3s: пропущен");
  EXPECT_EQ(store->scanFP(base, work.path()).reason, "не успели просмотреть папку за 3s");
  store->WaitIdle();
  store->Now = [] { return Clock::now(); };
  EXPECT_EQ(Refs(), 1u);
  EXPECT_FALSE(fs::exists(G().dir + "/index.lock"));
}

TEST_F(CheckpointTest, TrimDropsLeastRecentlyUsedOthers) {
  testutil::TempDir a, b, c;
  for (auto* d : {&a, &b, &c}) std::ofstream(*d / "f.bin") << std::string(200000, 'z');
  for (auto* d : {&a, &b, &c}) ASSERT_EQ(store->Snapshot(d->path(), "").skipped, "");
  store->WaitIdle();
  const auto dirOf = [&](testutil::TempDir& d) { return store->repoDir(d.path()); };
  // a used long ago, b a while ago; c started the trim.
  const auto age = [&](testutil::TempDir& d, int s) {
    fs::last_write_time(dirOf(d) + "/used", fs::file_time_type::clock::now() - std::chrono::seconds(s));
  };
  age(a, 3000);
  age(b, 2000);
  age(c, 4000);
  const int64_t each = dirSize(dirOf(a));
  ASSERT_GT(each, 0);
  store->MaxTotal = dirSize(state / "checkpoints") - each / 2;
  store->trim(c.path());
  EXPECT_FALSE(fs::exists(dirOf(a)));
  EXPECT_TRUE(fs::exists(dirOf(b)));
  EXPECT_TRUE(fs::exists(dirOf(c)));
  // The folder that started it stays even alone over the budget.
  store->MaxTotal = 1;
  store->trim(c.path());
  EXPECT_FALSE(fs::exists(dirOf(b)));
  EXPECT_TRUE(fs::exists(dirOf(c)));
}

TEST(CheckpointUnits, GlobEscapeAndRefTimes) {
  const struct {
    std::string in, out;
  } esc[] = {{"#list", "\\#list"},   {"a[1].txt", "a\\[1\\].txt"}, {"x y/", "x y/"},
             {"!x", "\\!x"},         {" x", "\\ x"},               {"a#b!", "a#b!"},
             {"a\\b*?", "a\\\\b\\*\\?"}, {"t  ", "t\\ \\ "},       {"a\nb", "a?b"}};
  for (const auto& k : esc) EXPECT_EQ(globEscape(k.in), k.out) << k.in;
  const struct {
    std::string name;
    int64_t at;
  } refs[] = {{"refs/cp/1700000000123-abc", 1700000000},
              {"refs/cp/0000000000999-abc", 0},
              {"refs/cp/-abc", 0},
              {"refs/cp/12x4-abc", 0},
              {"refs/cp/17000", 0},
              {"refs/cp/99999999999999999999999-a", 0}};
  for (const auto& k : refs) EXPECT_EQ((Ref{k.name, "", ""}.at()), k.at) << k.name;
  EXPECT_TRUE(within("/a/b", "/a"));
  EXPECT_TRUE(within("/a", "/a"));
  EXPECT_FALSE(within("/ab", "/a"));
  EXPECT_FALSE(within("/a", "/a/b"));
}

}  // namespace
}  // namespace checkpoint
