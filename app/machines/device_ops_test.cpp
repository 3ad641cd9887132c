#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "machines/device_bridge.h"
#include "machines/device_search.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace machines {
namespace {

class DeviceOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    home = dir.path() + "/home";
    share = home + "/work";
    ASSERT_TRUE(QDir().mkpath(share));
    DeviceBridge::Options o;
    o.prefs = &prefs;
    o.secrets = secrets;
    o.home = home;
    o.clock = clock;
    o.startDetached = [this](const QString& program, const QStringList& args) {
      opened << program + " " + args.join(" ");
      return true;
    };
    bridge = std::make_unique<DeviceBridge>("http://127.0.0.1:1", "u1", o);
    vtest::runTask(bridge->addFolder(share));
  }
  void put(const QString& rel, const QByteArray& bytes) {
    const QString path = share + "/" + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray content(const QString& rel) {
    QFile f(share + "/" + rel);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // The answer, or {"error": text}.
  Json ask(Json m) {
    if (!m.contains("folder")) m["folder"] = "work";
    try {
      return vtest::runTask(bridge->handle(m, [] { return true; }));
    } catch (const std::exception& e) {
      return Json{{"error", e.what()}};
    }
  }
  QTemporaryDir dir;
  QString home, share;
  platform::MemoryPrefs prefs;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  QStringList opened;
  std::unique_ptr<DeviceBridge> bridge;
};

TEST_F(DeviceOpsTest, ReadWindows) {
  QByteArray ten;
  for (int i = 1; i <= 10; ++i) ten += "line" + QByteArray::number(i) + (i < 10 ? "\n" : "");
  put("ten.txt", ten);
  put("three.txt", "a\nb\nc\n");
  QByteArray many;
  for (int i = 1; i <= 3000; ++i) many += QByteArray::number(i) + "\n";
  put("many.txt", many);
  put("big.txt", QByteArray(5'000'000, 'x'));
  put("pic.PNG", "\x89PNG");

  auto r = ask({{"op", "read"}, {"path", "ten.txt"}, {"offset", 11}});
  EXPECT_EQ(r["raw"], "");
  EXPECT_EQ(r["lines"], 10);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(ask({{"op", "read"}, {"path", "three.txt"}})["lines"], 4);
  r = ask({{"op", "read"}, {"path", "many.txt"}, {"offset", 0}, {"limit", 5000}});
  EXPECT_EQ(r["start"], 1);
  EXPECT_TRUE(QString::fromStdString(r["raw"]).endsWith("\n2000"));
  EXPECT_EQ(r["truncated"], true);
  for (int limit : {0, -3}) {
    EXPECT_EQ(ask({{"op", "read"}, {"path", "ten.txt"}, {"offset", 2}, {"limit", limit}})["raw"], "line2");
  }
  r = ask({{"op", "read"}, {"path", "big.txt"}, {"limit", 1}});
  EXPECT_EQ(r["truncated"], true);
  r = ask({{"op", "read"}, {"path", "pic.PNG"}});
  EXPECT_EQ(r["mime"], "image/png");
  EXPECT_EQ(ask({{"op", "read"}, {"path", "ten.txt"}, {"offset", "2"}})["error"], "offset must be an integer");
}

TEST_F(DeviceOpsTest, ReadOfAFifoFailsAtOnce) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(share + "/pipe").constData(), 0600), 0);
  const auto r = ask({{"op", "read"}, {"path", "pipe"}});
  EXPECT_TRUE(QString::fromStdString(r.value("error", "")).startsWith("Not a regular file")) << r.dump();
}

TEST_F(DeviceOpsTest, ListSkipsAndCaps) {
  put("docs/a.md", "x");
  put("src/deep/b.md", "x");
  put("src/c.txt", "x");
  put(".git/config.md", "x");
  put("node_modules/m/x.md", "x");
  auto r = ask({{"op", "list"}, {"glob", "*.md"}});
  EXPECT_EQ(r["files"], (Json{"docs/a.md", "src/deep/b.md"}));
  r = ask({{"op", "list"}, {"glob", "src/*"}});
  EXPECT_EQ(r["files"], (Json{"src/c.txt", "src/deep/b.md"}));
  for (int i = 0; i < 498; ++i) put(QString("n/%1").arg(i, 3, 10, QChar('0')), "");
  r = ask({{"op", "list"}});
  EXPECT_EQ(r["files"].size(), 500u);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["files"][0], "docs/a.md");
}

TEST_F(DeviceOpsTest, DeepNestingIsWalkedWithoutRecursion) {
  QString rel = share;
  QDir().mkpath(share);
  // Built by chdir so no path exceeds PATH_MAX while making it.
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(QFile::encodeName(share).constData()), 0);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(::mkdir("d", 0700), 0);
    ASSERT_EQ(::chdir("d"), 0);
  }
  ASSERT_EQ(::chdir(cwd), 0);
  put("top.txt", "x");
  const auto r = ask({{"op", "list"}});
  EXPECT_EQ(r["files"], Json{"top.txt"});
  // Taken down the same way: the temporary folder's own removal stops at PATH_MAX.
  ASSERT_EQ(::chdir(QFile::encodeName(share).constData()), 0);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(::chdir("d"), 0);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::rmdir("d"), 0);
  }
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(DeviceOpsTest, SearchFindsSkipsAndSurvivesBacktracking) {
  put("a.txt", "alpha\nbeta\nalphabet\n");
  put("bin.dat", QByteArray("alpha\0", 6));
  put("evil.txt", QByteArray(40, 'a') + "!");
  auto r = ask({{"op", "search"}, {"pattern", "^alpha"}});
  EXPECT_EQ(r["matches"], (Json{"a.txt:1: alpha", "a.txt:3: alphabet"}));
  r = ask({{"op", "search"}, {"pattern", "BETA"}, {"ignore_case", true}});
  EXPECT_EQ(r["matches"], Json{"a.txt:2: beta"});
  // Catastrophic backtracking: the file that hits the limit is left out.
  r = ask({{"op", "search"}, {"pattern", "(a+)+$"}, {"glob", "evil.txt"}});
  EXPECT_EQ(r["matches"], Json::array());
  r = ask({{"op", "search"}, {"pattern", "("}});
  EXPECT_TRUE(QString::fromStdString(r.value("error", "")).contains("regular expression")) << r.dump();
  r = ask({{"op", "search"}, {"pattern", ""}, {"glob", "a.txt"}});
  EXPECT_EQ(r["matches"].size(), 4u);
}

TEST_F(DeviceOpsTest, WriteEditReplaceAtomically) {
  auto r = ask({{"op", "write"}, {"path", "x/y/new.txt"}, {"content", "привет"}});
  EXPECT_EQ(r["written"], 12);
  EXPECT_EQ(content("x/y/new.txt"), QByteArray("привет"));
  EXPECT_EQ(ask({{"op", "write"}, {"content", "x"}})["error"], "not a file path");
  put("run.sh", "old");
  ::chmod(QFile::encodeName(share + "/run.sh").constData(), 0750);
  r = ask({{"op", "put"}, {"path", "run.sh"}, {"content", QByteArray("new").toBase64().toStdString()}});
  EXPECT_EQ(r["written"], 3);
  struct stat st;
  ::stat(QFile::encodeName(share + "/run.sh").constData(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(ask({{"op", "put"}, {"path", "run.sh"}, {"content", "@@@"}})["error"], "Invalid base64-encoded string");
  EXPECT_EQ(content("run.sh"), "new");

  put("e.txt", "one two one");
  EXPECT_EQ(ask({{"op", "edit"}, {"path", "e.txt"}, {"old", "one"}, {"new", "1"}})["error"], "old text found 2 times");
  EXPECT_EQ(content("e.txt"), "one two one");
  EXPECT_EQ(ask({{"op", "edit"}, {"path", "e.txt"}, {"old", "three"}, {"new", "3"}})["error"], "old text not found");
  EXPECT_EQ(ask({{"op", "edit"}, {"path", "e.txt"}, {"old", "one"}, {"new", "1"}, {"all", true}})["replaced"], 2);
  EXPECT_EQ(content("e.txt"), "1 two 1");
  put("huge.txt", QByteArray(20'000'001, 'a'));
  EXPECT_EQ(ask({{"op", "edit"}, {"path", "huge.txt"}, {"old", "a"}, {"new", "b"}, {"all", true}})["error"],
            "not a file, or larger than 20 MB");
  // No temporary files are left beside the files.
  for (const auto& name : QDir(share).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
}

TEST_F(DeviceOpsTest, ACancelledWriteLeavesTheOldFile) {
  put("keep.txt", "old");
  EXPECT_THROW(writeFileReplacing(share + "/keep.txt", "new", [] { throw Refused("bridge stopped"); }), Refused);
  EXPECT_EQ(content("keep.txt"), "old");
  EXPECT_EQ(QDir(share).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
}

TEST_F(DeviceOpsTest, FoldersRootIdsAndRefusals) {
  const QString root = bridge->folderDescriptors()[0]["root_id"].get<std::string>().c_str();
  put("f.txt", "x");
  EXPECT_EQ(ask({{"op", "get"}, {"path", "f.txt"}, {"expected_root_id", root.toStdString()}})["data"], "eA==");
  EXPECT_EQ(ask({{"op", "get"}, {"path", "f.txt"}, {"expected_root_id", nullptr}})["error"],
            "permission_device_root_changed");
  EXPECT_EQ(ask({{"op", "get"}, {"folder", "nope"}})["error"], "unknown folder");
  EXPECT_EQ(ask({{"op", "get"}, {"folder", 3}})["error"], "unknown folder");
  EXPECT_EQ(ask({{"op", "frobnicate"}})["error"], "unknown op");
  EXPECT_EQ(ask({{"op", "get"}, {"path", "missing"}})["error"], "not a file, or larger than 20 MB");
  EXPECT_EQ(ask({{"op", "open"}, {"path", "a,b"}})["error"], "cannot open a path containing a comma on Windows");
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(ask({{"op", "read"}, {"path", "../x"}})["error"], "path outside the folder");
  EXPECT_THROW(vtest::runTask(bridge->addFolder(home + "/.ssh")), std::exception);
}

TEST(PowershellArgs, DecodesToThePrologueCommandAndEpilogue) {
  const QStringList args = powershellArgs(QString::fromUtf8("Write-Output 'ё'"));
  ASSERT_EQ(args.size(), 7);
  EXPECT_EQ(args.mid(0, 6), (QStringList{"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                         "Bypass", "-EncodedCommand"}));
  const QByteArray raw = QByteArray::fromBase64(args[6].toLatin1());
  const QString script = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
  EXPECT_TRUE(script.startsWith("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false;"));
  EXPECT_TRUE(script.contains(QString::fromUtf8("\nWrite-Output 'ё'\n")));
  EXPECT_TRUE(script.endsWith("if ($null -ne $LASTEXITCODE) { exit $LASTEXITCODE }"));
  // The system's decoders read the same script.
  QProcess peer;
  peer.start("sh", {"-c", "printf %s \"$1\" | base64 -d | iconv -f UTF-16LE -t UTF-8", "sh", args[6]});
  ASSERT_TRUE(peer.waitForFinished(-1));
  EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()), script);
}

TEST(OutputTailTest, KeepsTheLastBytes) {
  OutputTail tail(200'000);
  for (int i = 0; i < 300; ++i) tail.add(QByteArray(1000, char('a' + i % 26)));
  EXPECT_EQ(tail.text().size(), 200'000);
  EXPECT_LT(tail.keptBytes(), 201'000);
  EXPECT_TRUE(tail.text().endsWith(QString(1000, QChar('a' + 299 % 26))));
}

TEST(GlobTest, Table) {
  const std::vector<std::tuple<QString, QString, bool>> cases = {
      {"*", "a/b", true}, {"*.md", "x.md", true}, {"*.md", "x.mdx", false}, {"?.md", "ab.md", false},
      {"src/*", "src/a/b", true}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"", "", true},
  };
  for (const auto& [glob, text, want] : cases) EXPECT_EQ(globMatch(glob, text), want) << glob.toStdString();
}

}  // namespace
}  // namespace machines

namespace machines {
namespace {

using namespace std::chrono_literals;

bool goneOrZombie(const QString& pid) {
  QFile stat("/proc/" + pid + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close > 0 && line.mid(close + 2, 1) == "Z";
}

TEST_F(DeviceOpsTest, RunsCommandsInTheFolder) {
  put("f.txt", "x");
  auto r = ask({{"op", "run"}, {"id", "r1"}, {"path", "f.txt"}, {"command", "pwd; echo err >&2; exit 3"}});
  EXPECT_EQ(r["exit"], 3);
  EXPECT_EQ(r["end"], "exited");
  EXPECT_EQ(r["stdout"], (realPath(share) + "\n").toStdString());
  EXPECT_EQ(r["stderr"], "err\n");
  r = ask({{"op", "run"}, {"id", "r2"}, {"command", "head -c 300000 /dev/zero | tr '\\0' a"}});
  EXPECT_EQ(r["stdout"].get<std::string>().size(), 200000u);
  EXPECT_EQ(ask({{"op", "run"}, {"id", "r3"}, {"command", 5}})["error"], "command must be a string");
  EXPECT_EQ(bridge->trackedProcesses(), 0);
}

TEST_F(DeviceOpsTest, ATimeOutEndsTheWholeGroup) {
  Json first = {{"op", "run"}, {"folder", "work"}, {"id", "t1"}, {"timeout", 0},
                {"command", "sleep 600 & echo $! > bg.pid; sleep 600"}};
  auto running = platform::Completion::start([](DeviceBridge* b, Json m, Json* out) -> QCoro::Task<> {
    auto handling = b->handle(m, [] { return true; });
    *out = co_await std::move(handling);
  }(bridge.get(), first, &first));
  ASSERT_TRUE(vtest::spinUntil([&] { return bridge->trackedProcesses() == 1; }));
  // The same id again is refused at once; the first run goes on.
  EXPECT_EQ(ask({{"op", "run"}, {"id", "t1"}, {"command", "true"}})["error"], "request already running");
  EXPECT_EQ(clock->pending(), std::vector<std::chrono::milliseconds>{1000ms});
  // The time-out comes once the background child is known to run.
  QString background;
  ASSERT_TRUE(vtest::spinUntil([&] {
    QFile pid(share + "/bg.pid");
    if (pid.open(QIODevice::ReadOnly)) background = QString::fromLatin1(pid.readAll()).trimmed();
    return !background.isEmpty();
  }));
  clock->advance(1000ms);
  vtest::runTask(running->wait());
  EXPECT_EQ(first["end"], "timeout");
  EXPECT_TRUE(vtest::spinUntil([&] { return goneOrZombie(background); }));
}

TEST_F(DeviceOpsTest, AStartDoesNotHoldTheLoopAndTheFirstStartedWins) {
  // Both runs are asked before either process has started: each start waits
  // on the loop, and the one that starts second is refused and ended.
  auto runOne = [](DeviceBridge* b, Json* out) -> QCoro::Task<> {
    Json m = {{"op", "run"}, {"folder", "work"}, {"id", "twin"}, {"timeout", 1}, {"command", "sleep 600"}};
    try {
      auto handling = b->handle(m, [] { return true; });
      *out = co_await std::move(handling);
    } catch (const std::exception& e) {
      *out = Json{{"error", e.what()}};
    }
  };
  Json a, b;
  auto first = platform::Completion::start(runOne(bridge.get(), &a));
  auto second = platform::Completion::start(runOne(bridge.get(), &b));
  EXPECT_FALSE(first->finished());
  EXPECT_FALSE(second->finished());
  EXPECT_EQ(bridge->trackedProcesses(), 0) << "nothing is tracked before it started";
  ASSERT_TRUE(vtest::spinUntil([&] { return first->finished() || second->finished(); }));
  const Json& refused = first->finished() ? a : b;
  EXPECT_EQ(refused, (Json{{"error", "request already running"}}));
  EXPECT_EQ(bridge->trackedProcesses(), 1);
  clock->advance(1000ms);
  vtest::runTask(first->settle());
  vtest::runTask(second->settle());
  const Json& ran = &refused == &a ? b : a;
  EXPECT_EQ(ran["end"], "timeout");
  EXPECT_EQ(bridge->trackedProcesses(), 0);
}

}  // namespace
}  // namespace machines

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace machines {
namespace {

// The search patterns are ECMAScript: node's RegExp decides the same lines.
TEST(SearchPatternPeer, AgreesWithNode) {
  const std::vector<std::tuple<QString, bool>> patterns = {
      {"^def \\w+\\(", false}, {"colou?r", false}, {"ERROR|warn", true}, {"\\d{3}-\\d{4}", false},
      {"\\bcat\\b", false},    {"[а-я]+ый", false}, {"\\u0041", false},   {"^$", false},
      {"(a|b)\\1", false},     {"x$", false},       {"\\s+$", false},     {".", false}};
  const QStringList lines = {"def run(x):", "color and colour", "an error here", "WARN: low", "555-1234",
                             "concatenate", "the cat sat", "белый дом", "Aardvark", "", "aa bb ab", "fix",
                             "trailing  ", "x\r"};
  QJsonArray table;
  for (const auto& [p, ic] : patterns) table.append(QJsonArray{p, ic});
  const QString script = QStringLiteral(
      "const [t, lines] = JSON.parse(process.argv[1]);"
      "console.log(JSON.stringify(t.map(([p, ic]) => lines.map(l => new RegExp(p, ic ? 'i' : '').test(l)))));");
  QProcess node;
  node.start("node", {"-e", script, QString::fromUtf8(QJsonDocument(QJsonArray{table, QJsonArray::fromStringList(lines)})
                                                           .toJson(QJsonDocument::Compact))});
  ASSERT_TRUE(node.waitForFinished(-1));
  ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
  const QJsonArray want = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
  ASSERT_EQ(want.size(), qsizetype(patterns.size()));
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    SearchPattern pattern(std::get<0>(patterns[i]), std::get<1>(patterns[i]));
    for (qsizetype j = 0; j < lines.size(); ++j) {
      const QByteArray line = lines[j].toUtf8();
      const bool hit = pattern.find(line.constData(), std::size_t(line.size())) == SearchPattern::Hit::yes;
      EXPECT_EQ(hit, want[qsizetype(i)].toArray()[j].toBool())
          << std::get<0>(patterns[i]).toStdString() << " on " << lines[j].toStdString();
    }
  }
}

}  // namespace
}  // namespace machines
