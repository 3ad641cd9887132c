#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/temp_dir.h"

namespace config {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Places, FollowTheXdgFolders) {
  testutil::TempHome home;
  Paths p = Current();
  EXPECT_EQ(p.Mode, "user");
  EXPECT_EQ(p.ConfigDir, home / ".config/velmora-agent");
  EXPECT_EQ(p.StateDir, home / ".local/state/velmora-agent");
  EXPECT_EQ(p.LogDir, home / ".local/state/velmora-agent/logs");
  EXPECT_EQ(p.Config(), home / ".config/velmora-agent/config.json");
  EXPECT_EQ(p.Token(), home / ".config/velmora-agent/token");
  EXPECT_EQ(p.Jobs(), home / ".local/state/velmora-agent/jobs");
  EXPECT_EQ(p.Log(), home / ".local/state/velmora-agent/logs/agent.log");

  setenv("XDG_CONFIG_HOME", "/xdg/cfg/", 1);
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  p = For("other");
  EXPECT_EQ(p.Mode, "user");
  EXPECT_EQ(p.ConfigDir, "/xdg/cfg/velmora-agent");
  EXPECT_EQ(p.StateDir, home / ".local/state/velmora-agent");

  // The machine-wide agent's places follow no user's variables.
  p = For("system");
  EXPECT_EQ(p.Mode, "system");
  EXPECT_EQ(p.ConfigDir, "/etc/velmora-agent");
  EXPECT_EQ(p.StateDir, "/var/lib/velmora-agent");
  EXPECT_EQ(p.Log(), "/var/log/velmora-agent/agent.log");
}

TEST(Settings, LoadMatchesKeysInAnyCase) {
  testutil::TempDir dir;
  const std::string path = dir / "config.json";
  WriteText(path, R"({"SERVER": "https://a.example", "Root": "~/w", "unknown": [1, 2],
    "FOLDERS": [{"ALIAS": "docs", "Path": "/srv/docs"}, null],
    "name": null, "Slots_Quick": 4, "slots_long": 16, "ELEVATED": true,
    "server": "https://b.example"})");
  auto f = Load(path);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Server, "https://b.example");  // the later key wins
  EXPECT_EQ(f->Root, "~/w");
  EXPECT_EQ(f->Folders, (std::vector<Folder>{{"docs", "/srv/docs"}, {}}));
  EXPECT_EQ(f->Name, "");
  EXPECT_EQ(f->SlotsQuick, 4);
  EXPECT_EQ(f->SlotsLong, 16);
  EXPECT_TRUE(f->Elevated);
}

TEST(Settings, LoadErrors) {
  testutil::TempDir dir;
  auto missing = Load(dir / "config.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));

  struct Case {
    const char* text;
    const char* want_start;
  } cases[] = {
      {"{\"server\": ", ": json: "},
      {"[1]", ": json: cannot unmarshal array into value of type config.File"},
      {R"({"slots_quick": "8"})", ": json: cannot unmarshal string into field File.slots_quick"},
      {R"({"slots_quick": 1.5})", ": json: cannot unmarshal number into field File.slots_quick"},
      {R"({"folders": {"alias": "x"}})", ": json: cannot unmarshal object into field File.folders"},
      {R"({"folders": [{"alias": 1}]})", ": json: cannot unmarshal number into field Folder.alias"},
  };
  for (const Case& c : cases) {
    WriteText(dir / "config.json", c.text);
    auto f = Load(dir / "config.json");
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().message().rfind(dir / "config.json" + c.want_start, 0), 0u)
        << f.error().message();
  }
}

TEST(Settings, SaveWritesFieldsInOrderAndLeavesOutEmptyOnes) {
  testutil::TempDir dir;
  const std::string path = dir / "cfg/config.json";
  File f;
  f.Server = "https://a.example";
  ASSERT_TRUE(Save(path, f));
  EXPECT_EQ(Encode(f), "{\n  \"server\": \"https://a.example\"\n}\n");

  f.Root = "/r";
  f.Folders = {{"docs", "/d"}};
  f.Name = "Мой ноутбук";
  f.SlotsQuick = 2;
  f.SlotsLong = 3;
  f.Elevated = true;
  EXPECT_EQ(Encode(f), R"({
  "server": "https://a.example",
  "root": "/r",
  "folders": [
    {
      "alias": "docs",
      "path": "/d"
    }
  ],
  "name": "Мой ноутбук",
  "slots_quick": 2,
  "slots_long": 3,
  "elevated": true
}
)");
  ASSERT_TRUE(Save(path, f));
  auto back = Load(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, f);
}

TEST(Resolve, SlotsDefaultsAndBounds) {
  testutil::TempHome home;
  const Paths p = Current();
  struct Case {
    int64_t quick, slow;
    bool ok;
    int64_t want_quick, want_long;
  } cases[] = {
      {0, 0, true, 8, 8},
      {1, 64, true, 1, 64},
      {65, 0, false, 0, 0},
      {0, -1, false, 0, 0},
  };
  for (const Case& c : cases) {
    File f;
    f.Server = "https://a.example";
    f.SlotsQuick = c.quick;
    f.SlotsLong = c.slow;
    auto rt = f.Resolve(p);
    ASSERT_EQ(rt.ok(), c.ok) << c.quick << "/" << c.slow;
    if (!c.ok) {
      EXPECT_EQ(rt.error().message(), "slots_quick / slots_long: 1–64");
      continue;
    }
    EXPECT_EQ(rt->Quick, c.want_quick);
    EXPECT_EQ(rt->Long, c.want_long);
  }
}

TEST(Resolve, FillsTheRuntime) {
  testutil::TempHome home;
  File f;
  f.Server = "https://a.example/";
  f.Name = "box";
  auto rt = f.Resolve(Current());
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_EQ(rt->URL, "wss://a.example/v1/devices/connect");
  EXPECT_EQ(rt->Folders, (std::vector<Folder>{{"work", home / "Velmora"}}));
  EXPECT_TRUE(fs::is_directory(home / "Velmora"));
  EXPECT_EQ(fs::status(home / "Velmora").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(rt->TokenFile, home / ".config/velmora-agent/token");
  EXPECT_EQ(rt->JobsDir, home / ".local/state/velmora-agent/jobs");
  EXPECT_EQ(rt->LogFile, home / ".local/state/velmora-agent/logs/agent.log");
  EXPECT_EQ(rt->Name, "box");
  EXPECT_EQ(rt->FolderMap(), (std::map<std::string, std::string>{{"work", home / "Velmora"}}));

  f.Server = "ftp://a.example";
  EXPECT_FALSE(f.Resolve(Current()));
}

TEST(MakeFolders, AliasRules) {
  testutil::TempHome home;
  fs::create_directories(home / "docs");
  const std::string docs = home / "docs";
  const std::string alias_err = "alias must be 1–40 characters, unique, not `work`";
  struct Case {
    const char* name;
    std::vector<Folder> folders;
    std::string want;  // the error, or "" for success
  } cases[] = {
      {"40 letters", {{std::string(40, 'a'), docs}}, ""},
      {"41 letters",
       {{std::string(41, 'a'), docs}},
       "--folder " + std::string(41, 'a') + "=" + docs + ": " + alias_err},
      {"21 cyrillic letters are 42 bytes",
       {{"жжжжжжжжжжжжжжжжжжжжж", docs}},
       "--folder жжжжжжжжжжжжжжжжжжжжж=" + docs + ": " + alias_err},
      {"blank alias", {{"  ", docs}}, "--folder   =" + docs + ": " + alias_err},
      {"work", {{"work", docs}}, "--folder work=" + docs + ": " + alias_err},
      {"slash", {{"a/b", docs}}, "--folder a/b=" + docs + ": " + alias_err},
      {"backslash", {{"a\\b", docs}}, "--folder a\\b=" + docs + ": " + alias_err},
      {"duplicate after trimming",
       {{"docs", docs}, {" docs ", docs}},
       "--folder  docs =" + docs + ": " + alias_err},
      {"missing folder",
       {{"x", home / "nope"}},
       "--folder x=" + home / "nope" + ": no such folder"},
      {"a file is no folder",
       {{"x", home / "file"}},
       "--folder x=" + home / "file" + ": no such folder"},
      {"empty path", {{"x", " "}}, "--folder x= : no such folder"},
  };
  WriteText(home / "file", "x");
  for (const Case& c : cases) {
    auto got = MakeFolders("", c.folders);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(MakeFolders, TrimsAndMakesReal) {
  testutil::TempHome home;
  fs::create_directories(home / "real");
  fs::create_directory_symlink(home / "real", home / "link");
  auto got = MakeFolders(home / "link", {{" docs ", " " + home / "link" + " "}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<Folder>{{"work", home / "real"}, {"docs", home / "real"}}));
}

TEST(MakeFolders, NeverSharedPlacesFail) {
  testutil::TempHome home;
  auto root = MakeFolders("~/.ssh", {});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(),
            "folder work (" + home / ".ssh" + ") is a place that is never shared");

  fs::create_directories(home / ".aws/sso");
  auto extra = MakeFolders("", {{"keys", home / ".aws/sso"}});
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(),
            "folder keys (" + home / ".aws/sso" + ") is a place that is never shared");

  // A root that cannot be created gives the creation error.
  WriteText(home / "plain", "x");
  auto blocked = MakeFolders(home / "plain/sub", {});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Is(std::errc::not_a_directory)) << blocked.error().message();
}

TEST(ParseFolder, SplitsAtTheFirstEquals) {
  auto f = ParseFolder(" docs =/a=b ");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (Folder{" docs ", "/a=b "}));
  for (const char* bad : {"docs", "=/x", "docs=", "="}) {
    auto got = ParseFolder(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), std::string("--folder must be alias=path (got ") + bad + ")");
  }
}

TEST(Own, ListsTheAgentsPlacesInOrder) {
  Runtime rt;
  rt.TokenFile = "/elsewhere/token";
  rt.JobsDir = "/s/jobs";
  rt.ConfigDir = "/c";
  rt.StateDir = "/s";
  rt.LogDir = "/s/logs";
  rt.LogFile = "/s/logs/agent.log";
  EXPECT_EQ(rt.Own(),
            (std::vector<std::string>{
                "/elsewhere/token", "/s/jobs", "/c", "/s", "/s/logs", "/c/credentials.enc",
                "/c/credentials.dpapi", "/c/.machine_id", "/elsewhere/credentials.enc",
                "/elsewhere/credentials.dpapi", "/elsewhere/.machine_id", "/s/logs/agent.log",
                "/s/logs/agent.log.1", "/s/logs/agent.log.2", "/s/logs/agent.log.3"}));
  rt.TokenFile = "/c/token";
  rt.LogFile.clear();
  EXPECT_EQ(rt.Own(), (std::vector<std::string>{"/c/token", "/s/jobs", "/c", "/s", "/s/logs",
                                                "/c/credentials.enc", "/c/credentials.dpapi",
                                                "/c/.machine_id"}));
}

TEST(Tokens, ReadAndValidate) {
  testutil::TempDir dir;
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"kv_abc\n", "kv_abc"},
      {"\r\n  kv_abc \t", "kv_abc"},
      {"two words\n", ""},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    WriteText(dir / "token", c.content);
    EXPECT_EQ(ReadToken(dir / "token"), c.want) << c.content;
  }
  EXPECT_EQ(ReadToken(dir / "missing"), "");

  EXPECT_TRUE(ValidToken("kv_0123456789abcdef"));  // 19 bytes
  EXPECT_FALSE(ValidToken("kv_0123456789abcde"));
  EXPECT_FALSE(ValidToken("xx_0123456789abcdef"));
  EXPECT_FALSE(ValidToken("kv_0123456789 abcdef"));
  EXPECT_FALSE(ValidToken("kv_0123456789abcdef\n"));
}

TEST(DisplayPath, ShortensTheHomeFolder) {
  testutil::TempHome home;
  const std::string h = home.path();
  EXPECT_EQ(DisplayPath(h), "~");
  EXPECT_EQ(DisplayPath(h + "/a/b"), "~/a/b");
  EXPECT_EQ(DisplayPath(h + "sibling/x"), h + "sibling/x");
  EXPECT_EQ(DisplayPath("/etc"), "/etc");
}

}  // namespace
}  // namespace config
