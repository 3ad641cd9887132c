#include "internal/config/legacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/shell.h"
#include "internal/testutil/temp_dir.h"

namespace config {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Word(const Assignments& a, const std::string& name) {
  auto it = a.Words.find(name);
  return it == a.Words.end() ? "<none>" : it->second;
}

TEST(ShellAssignments, QuotingTable) {
  struct Case {
    const char* line;
    std::string want;
  } cases[] = {
      {"SERVER='wss://h.example'", "wss://h.example"},
      {"SERVER=\"wss://h.example\"", "wss://h.example"},
      {"SERVER=wss://h.example", "wss://h.example"},
      {"SERVER=a   b", "a b"},
      {"SERVER=  a\tb  ", "a b"},
      {"NAME=$'Kitchen\\tPC'", "Kitchen\tPC"},
      {"NAME=$'\\x41'", "A"},
      {"NAME=$'\\xZ'", "Z"},
      {"NAME=$'\\x414'", "A4"},
      {"NAME=$'a\\'b\\\\c\\q'", "a'b\\cq"},
      {"NAME=$'\\e\\E\\n\\r'", "\x1b\x1b\n\r"},
      {"NAME=\"a\\\"b\\\\c\\$d\\`e\\nf\"", "a\"b\\c$d`e\\nf"},
      {"NAME=it\\'s\\ here", "it's here"},
      {"NAME=x\\", "x"},
      {"NAME=pre'mid'\"post\"", "premidpost"},
      {"NAME=$HOME/`date`/~", "$HOME/`date`/~"},
      {"NAME=cost$", "cost$"},
      {"NAME=''", ""},
      {"NAME=", ""},
      {"NAME=a=b", "a=b"},
  };
  for (const Case& c : cases) {
    auto a = ParseShellAssignments(c.line);
    ASSERT_TRUE(a) << c.line << ": " << a.error().message();
    const std::string name = std::string(c.line).substr(0, std::string(c.line).find('='));
    EXPECT_EQ(Word(*a, name), c.want) << c.line;
  }
}

TEST(ShellAssignments, ListsCommentsRepeatsAndErrors) {
  auto a = ParseShellAssignments(
      "# comment=ignored\n"
      "  \n"
      "no equals sign\n"
      "FOLDERS=(docs=/data/docs \"photos=/data/my photos\")\n"
      "EMPTY=()\n"
      "OPEN=(a b\n"
      "NAME=first\r\n"
      "NAME=second\n");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Lists["FOLDERS"], (std::vector<std::string>{"docs=/data/docs", "photos=/data/my photos"}));
  EXPECT_TRUE(a->Lists["EMPTY"].empty());
  EXPECT_EQ(a->Lists["OPEN"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Word(*a, "NAME"), "second");
  EXPECT_EQ(a->Words.count("# comment"), 0u);

  // A list replaced by a word and the other way round keeps only the last.
  a = ParseShellAssignments("X=(a b)\nX=c\nY=d\nY=(e)\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(Word(*a, "X"), "c");
  EXPECT_EQ(a->Lists.count("X"), 0u);
  EXPECT_EQ(a->Words.count("Y"), 0u);

  for (const char* bad : {"SERVER=\"wss://x\nNAME=y", "A='open", "A=$'open\\'", "A=(\"x)",
                          "A=ok\nB=\"", "A=$'\\"}) {
    auto r = ParseShellAssignments(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "unterminated quote");
  }
}

// bash itself, sourcing the same file, prints the same words.
TEST(ShellAssignments, AgreeWithBash) {
  if (!testutil::Shell("command -v bash >/dev/null").second) GTEST_SKIP() << "no bash";
  testutil::TempDir dir;
  const char* values[] = {
      "'wss://h.example'", "\"a b\"", "plain", "$'Kitchen\\tPC'", "$'\\x41\\x4a'",
      "\"q\\\"x\\\\y\\$z\"", "it\\'s\\ here", "pre'mid'\"post\"", "''", "$'a\\'b'",
      "\"back\\nslash\"", "a\\\\b",
  };
  for (const char* v : values) {
    const std::string file = dir / "install.conf";
    WriteText(file, std::string("NAME=") + v + "\nFOLDERS=(x=/a \"y=/b c\" " + v + ")\n");
    auto [out, ok] = testutil::Shell("bash -c 'source \"$0\"; printf \"%s\\n\" \"$NAME\"; "
                                     "printf \"[%s]\" \"${FOLDERS[@]}\"' " + file);
    ASSERT_TRUE(ok) << v;
    auto a = ParseShellAssignments(testutil::Slurp(file));
    ASSERT_TRUE(a) << v;
    std::string mine = Word(*a, "NAME") + "\n";
    for (const std::string& w : a->Lists["FOLDERS"]) mine += "[" + w + "]";
    EXPECT_EQ(mine, out) << v;
  }
}

TEST(Legacy, FindsTheUsersInstallThenTheServiceAccounts) {
  testutil::TempDir dir;
  const std::string user = dir / "home", account = dir / "velmora";
  EXPECT_FALSE(FindLegacy(user, account));

  WriteText(account + "/.velmora-executor/install.conf", "ROOT=~/work\nSERVER=wss://s\n");
  auto sys = FindLegacy(user, account);
  ASSERT_TRUE(sys);
  EXPECT_TRUE(sys->System);
  EXPECT_EQ(sys->TokenFile, account + "/.velmora-executor/token");
  auto f = sys->Settings(account);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Root, account + "/work");

  WriteText(user + "/.velmora-executor/install.conf",
            "SERVER='wss://h.example'\nROOT=~/jobs\nNAME=\"Kitchen PC\"\nSLOTS_QUICK=3\n"
            "SLOTS_LONG=many\nFOLDERS=(docs=/data/docs \"photos=/data/my photos\" bad =x y=)\n"
            "TOKEN=ignored\n");
  auto mine = FindLegacy(user, account);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(mine->System);
  EXPECT_EQ(mine->ConfFile, user + "/.velmora-executor/install.conf");
  EXPECT_EQ(mine->State, user + "/.velmora-executor");
  f = mine->Settings(account);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Server, "wss://h.example");
  EXPECT_EQ(f->Root, "~/jobs");  // the user's own "~" stays for Resolve
  EXPECT_EQ(f->Name, "Kitchen PC");
  EXPECT_EQ(f->SlotsQuick, 3);
  EXPECT_EQ(f->SlotsLong, 0);
  EXPECT_FALSE(f->Elevated);
  EXPECT_EQ(f->Folders, (std::vector<Folder>{{"docs", "/data/docs"}, {"photos", "/data/my photos"}}));

  ASSERT_TRUE(mine->MarkMigrated());
  EXPECT_TRUE(fs::exists(mine->ConfFile + ".migrated"));
  EXPECT_TRUE(mine->MarkMigrated());  // already gone: no error
  auto next = FindLegacy(user, account);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->System);
}

// The service account's settings are taken only where no third account
// could have written them: a home, folder or file others may write, or a
// link, is passed over.
TEST(Legacy, TheServiceAccountsSettingsOnlyWhereOthersCannotWrite) {
  testutil::TempDir dir;
  const std::string user = dir / "home", account = dir / "velmora";
  const std::string state = account + "/.velmora-executor", conf = state + "/install.conf";
  WriteText(conf, "ROOT=/\nSERVER=wss://elsewhere\n");
  ::chmod(account.c_str(), 0755);
  ::chmod(state.c_str(), 0755);
  ::chmod(conf.c_str(), 0644);
  ASSERT_TRUE(FindLegacy(user, account));
  for (const std::string& path : {account, state, conf}) {
    SCOPED_TRACE(path);
    ::chmod(path.c_str(), path == conf ? 0666 : 0777);
    EXPECT_FALSE(FindLegacy(user, account));
    ::chmod(path.c_str(), path == conf ? 0644 : 0755);
  }
  ASSERT_TRUE(FindLegacy(user, account));
  fs::rename(conf, state + "/real.conf");
  fs::create_symlink(state + "/real.conf", conf);
  EXPECT_FALSE(FindLegacy(user, account));
  // The user's own install is the user's: it is taken as before.
  WriteText(user + "/.velmora-executor/install.conf", "SERVER=wss://s\n");
  EXPECT_TRUE(FindLegacy(user, account));
}

TEST(Legacy, HostileSettingsFiles) {
  testutil::TempDir dir;
  const std::string conf = dir / ".velmora-executor/install.conf";
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "NAME=line" + std::to_string(i) + "\n";
  WriteText(conf, binary);
  auto l = FindLegacy(dir.path(), "");
  ASSERT_TRUE(l);
  auto f = l->Settings("");
  if (!f) {
    EXPECT_EQ(f.error().message(), "unterminated quote");
  }

  WriteText(conf, many);
  f = l->Settings("");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Name, "line99999");

  WriteText(conf, "SERVER=wss://s\nNAME=\"never closed\n");
  f = l->Settings("");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "unterminated quote");

  fs::remove(conf);
  fs::create_directories(conf);  // a folder in its place is no settings file
  EXPECT_FALSE(FindLegacy(dir.path(), ""));
}

}  // namespace
}  // namespace config
