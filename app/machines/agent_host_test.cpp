#include "machines/agent_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>

#include "crypto/release_signature.h"
#include "fake_machines_admin.h"
#include "fake_releases.h"
#include "platform/state_error.h"
#include "state/app_state_test_fixture.h"

namespace machines {
namespace {

using namespace std::chrono_literals;

TEST(AgentHostWords, InstallArgumentsAndComputerName) {
  const QStringList head{"install", "--server", "wss://s", "--token-file", "-", "--name", "Box", "--grants"};
  struct Case {
    QStringList grants;
    bool elevated;
    QStringList tail;
  } cases[] = {
      {{}, true, {"none"}},
      {{"files", "admin"}, true, {"files,admin", "--elevated"}},
      {{"files", "admin"}, false, {"files,admin"}},
      {{"files"}, true, {"files"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SystemAgentHost::installArgs(c.grants, "Box", "wss://s", c.elevated), head + c.tail)
        << c.grants.join(',').toStdString();
  EXPECT_EQ(SystemAgentHost::computerName("Studio.LOCAL"), "Studio");
  EXPECT_EQ(SystemAgentHost::computerName("my.local.box"), "my.local.box");
  EXPECT_EQ(SystemAgentHost::computerName("a.local.local"), "a.local");
  EXPECT_EQ(SystemAgentHost::bundledProgramFor("/opt/velmora/Velmora"), "/opt/velmora/agent/velmora-agent");
}

TEST(AgentHostWords, LinesSplitAtEveryBreakAndKeepBadBytes) {
  LineSplitter s;
  QStringList got = s.feed("a\r\nb\rc\nd\r");
  got += s.feed("\nhalf \xd0");  // CR LF split across pieces; a split letter
  got += s.feed("\x96 \xff end\n\r\r");
  got += s.finish();
  EXPECT_EQ(got, (QStringList{"a", "b", "c", "d", u"half Ж \uFFFD end"_qs, "", ""}));

  LineSplitter tail;
  EXPECT_TRUE(tail.feed("no break \xd0").isEmpty());
  EXPECT_EQ(tail.finish(), QStringList{u"no break \uFFFD"_qs});

  LineSplitter huge;
  const QStringList lines = huge.feed(QByteArray(10 * 1024 * 1024, 'x') + "\nnext\n");
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].size(), LineSplitter::kMaxLine + 1);
  EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
  EXPECT_EQ(lines[1], "next");
}

class AgentHostTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    home = dir.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/.local/bin"));
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
  }
  void TearDown() override {
    server.stop();
    admin.reset();
    AppStateTest::TearDown();
  }
  SystemAgentHost host(const QString& exe = {}) {
    SystemAgentHost::Options o;
    o.home = home;
    o.executable = exe;
    o.clock = clock;
    return SystemAgentHost(o);
  }
  // A shell script standing in for the agent.
  QString script(const QString& path, const QByteArray& body) {
    QFile f(path);
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  QString installed() { return home + "/.local/bin/velmora-agent"; }
  QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString home;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
};

TEST_F(AgentHostTest, StatusReadsOnlyAJsonObject) {
  auto h = host();
  EXPECT_FALSE(apptest::runTask(h.status()).has_value());
  const Json installedOnly{{"installed", true}};
  struct Case {
    const char* what;
    QByteArray body;
    Json want;
  } cases[] = {
      {"object, exit 5", R"(echo '  {"installed":true,"running":false,"device":"m1"} '; exit 5)",
       Json{{"installed", true}, {"running", false}, {"device", "m1"}}},
      {"plain text", "echo running fine", installedOnly},
      {"a list", "echo '[1,2]'", installedOnly},
      {"10 MB", "head -c 10485760 /dev/zero | tr '\\0' ' '; echo '{}'", installedOnly},
      {"bad bytes", "printf '{\"v\":\"\\377\"}'", Json{{"v", "\uFFFD"}}},
  };
  for (const auto& c : cases) {
    script(installed(), QByteArray(c.body) + "\n");
    const auto got = apptest::runTask(h.status());
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
  // Given "status --json" and nothing on its standard input.
  script(installed(), "printf '{\"args\":\"%s %s\",\"in\":\"%s\"}' \"$1\" \"$2\" \"$(cat)\"\n");
  EXPECT_EQ(*apptest::runTask(h.status()), (Json{{"args", "status --json"}, {"in", ""}}));
  EXPECT_TRUE(clock->pending().empty());
}

TEST_F(AgentHostTest, HungStatusIsKilledWithItsGroupAtTheLimit) {
  const QString pids = dir.path() + "/pids";
  script(installed(), "sleep 300 &\necho \"$$ $!\" > '" + pids.toUtf8() + "'\nwait\n");
  auto h = host();
  std::optional<Json> answer;
  bool done = false;
  auto ask = [](SystemAgentHost* host, std::optional<Json>* out, bool* flag) -> QCoro::Task<> {
    *out = co_await host->status();
    *flag = true;
  };
  auto task = ask(&h, &answer, &done);
  ASSERT_TRUE(vtest::spinUntil([&] { return readFile(pids).trimmed().contains(' '); }));
  const QList<QByteArray> ids = readFile(pids).trimmed().split(' ');
  const pid_t shell = ids[0].toInt(), child = ids[1].toInt();
  clock->advance(14999ms);
  EXPECT_FALSE(done);
  clock->advance(1ms);
  ASSERT_TRUE(vtest::spinUntil([&] { return done; }));
  EXPECT_EQ(*answer, (Json{{"installed", true}}));
  EXPECT_EQ(h.statusKills(), 1);
  // The agent itself is reaped (no zombie left), its child is gone too.
  EXPECT_TRUE(vtest::spinUntil([&] { return ::kill(shell, 0) == -1 && errno == ESRCH; }));
  EXPECT_TRUE(vtest::spinUntil([&] {
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(child));
    return stat.isEmpty() || stat.contains(") Z ");
  }));
}

TEST_F(AgentHostTest, RunMergesBothStreamsAndTakesTheTokenOnStdin) {
  const QString input = dir.path() + "/stdin";
  const QString program = script(dir.path() + "/agent",
                                 "cat > '" + input.toUtf8() + "'\n"
                                 "printf 'one\\r\\ntwo\\rthree\\n'\n"
                                 "printf 'bad \\377 byte\\n' >&2\n"
                                 "printf 'last'\nexit 3\n");
  auto h = host();
  auto run = h.run(program, {"install"}, "kv_tok\n");
  ASSERT_TRUE(vtest::spinUntil([&] { return run->linesClosed(); }));
  QStringList lines;
  run->listen([&](const QString& l) { lines << l; });  // lines before listening are kept
  EXPECT_EQ(apptest::runTask(run->waitExit()), 3);
  EXPECT_EQ(readFile(input), "kv_tok\n");
  QStringList out = lines;
  out.removeAll(u"bad \uFFFD byte"_qs);
  EXPECT_EQ(out, (QStringList{"one", "two", "three", "last"}));
  EXPECT_TRUE(lines.contains(u"bad \uFFFD byte"_qs));

  // A program that cannot start ends its run with the reason.
  auto missing = h.run(dir.path() + "/missing", {}, "");
  EXPECT_THROW(apptest::runTask(missing->waitExit()), platform::StateError);
  EXPECT_TRUE(missing->linesClosed());
}

class AgentDownloadTest : public AgentHostTest {
 protected:
  // A temporary folder of its own: other tests running at the same time make theirs in /tmp.
  QTemporaryDir tmp;
  QByteArray oldTmp = qgetenv("TMPDIR");
  void SetUp() override {
    AgentHostTest::SetUp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("TMPDIR", tmp.path().toUtf8());
  }
  void TearDown() override {
    if (oldTmp.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmp);
    AgentHostTest::TearDown();
  }
  crypto::ReleaseKeyTableOverride keys{{{QString::fromStdString(vtest::sharedReleaseKey().keyId()),
                                        vtest::sharedReleaseKey().publicKeyBase64()}}};
  int leftovers() {
    return QDir(QDir::tempPath()).entryList({"velmora-agent-*"}, QDir::Dirs).size();
  }
};

TEST_F(AgentDownloadTest, ChecksSignatureSizeAndHashAndRemovesTheFolder) {
  const std::string bytes(300 * 1024, 'a');
  auto h = host();
  const int before = leftovers();
  admin->publishAgent(agentFileName().toStdString(), bytes);
  const QString path = apptest::runTask(downloadAgent(*api, h));
  EXPECT_EQ(readFile(path).size(), qsizetype(bytes.size()));
  EXPECT_TRUE(QFileInfo(path).dir().dirName().startsWith("velmora-agent-"));
  QDir(QFileInfo(path).absolutePath()).removeRecursively();

  struct Case {
    const char* what;
    std::function<void()> setUp;
    QString message;
  } cases[] = {
      {"no manifest", [&] { admin->setManifestBody(R"({"detail":"not_found"})", 404); },
       "На сервере нет сборки агента: её ещё не опубликовали"},
      {"no linux file", [&] { admin->setManifestBody(R"({"version":"1","files":{"x.exe":{}}})"); },
       "На сервере нет агента для Linux"},
      {"bad signature",
       [&] { admin->publishAgent(agentFileName().toStdString(), bytes, "1.4.2", "ed25519:t1:AAAA"); },
       "Подпись агента отсутствует или недействительна — установка отменена"},
      {"size 0", [&] { admin->publishAgent(agentFileName().toStdString(), bytes, "1.4.2", std::nullopt, 0); },
       "Подпись агента отсутствует или недействительна — установка отменена"},
      {"150 MiB + 1",
       [&] { admin->publishAgent(agentFileName().toStdString(), bytes, "1.4.2", std::nullopt, 157286401); },
       "Подпись агента отсутствует или недействительна — установка отменена"},
      {"size differs",
       [&] {
         admin->publishAgent(agentFileName().toStdString(), bytes, "1.4.2", std::nullopt, 1000);
       },
       "Размер агента не совпал с подписанным манифестом"},
      {"hash differs",
       [&] {
         admin->publishAgent(agentFileName().toStdString(), bytes);
         admin->tamperFile(std::string(bytes.size(), 'b'));
       },
       "Контрольная сумма velmora-agent-linux-amd64 не совпала с манифестом сервера"},
  };
  for (const auto& c : cases) {
    c.setUp();
    try {
      apptest::runTask(downloadAgent(*api, h));
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const platform::StateError& e) {
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
    EXPECT_EQ(leftovers(), before) << c.what;
    admin->tamperFile(std::nullopt);
  }
}

TEST_F(AgentDownloadTest, ShaAgreesWithSha256sum) {
  const QString file = dir.path() + "/blob";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  for (int i = 0; i < 3000; ++i) f.write(QByteArray::number(i).repeated(97));
  f.close();
  QProcess p;
  p.start("sha256sum", {file});
  ASSERT_TRUE(p.waitForFinished());
  const QByteArray want = p.readAllStandardOutput().left(64);
  EXPECT_EQ(sha256OfFile(file), want);
  apptest::runTask(verifySha256(file, QString::fromLatin1(want.toUpper())));
  EXPECT_THROW(apptest::runTask(verifySha256(file, QString(64, '0'))), platform::StateError);
}

TEST_F(AgentHostTest, InstallRegistersThenRunsTheShippedAgent) {
  const QString exe = dir.path() + "/app/Velmora";
  const QString input = dir.path() + "/stdin";
  const QString args = dir.path() + "/args";
  script(exe, "exit 0\n");
  script(dir.path() + "/app/agent/velmora-agent",
         "cat > '" + input.toUtf8() + "'\necho \"$@\" > '" + args.toUtf8() +
             "'\necho 'Нет прав администратора' >&2\nexit 3\n");
  auto h = host(exe);
  std::string token;  // set on the server's thread before it answers
  admin->onRegistered = [&token](const std::string&, const std::string& t) { token = t; };
  QStringList lines;
  const int code = apptest::runTask(installLocalAgent(*api, h, "Box", {"files", "admin"}, QStringLiteral("m7"),
                                                      [&](const QString& l) { lines << l; }));
  EXPECT_EQ(code, 3);
  ASSERT_EQ(admin->registrations().size(), 1u);
  EXPECT_EQ(admin->registrations()[0].dump(),
            R"({"name":"Box","platform":"linux","grants":["files","admin"],"device":"m7"})");
  EXPECT_EQ(token.rfind("kv_local_m7_", 0), 0u) << token;
  EXPECT_GE(token.size(), 19u);  // the agent's least token length
  EXPECT_EQ(readFile(input), QByteArray::fromStdString(token + "\n"));
  EXPECT_EQ(readFile(args).trimmed(),
            "install --server wss://127.0.0.1/agent --token-file - --name Box --grants files,admin --elevated");
  EXPECT_EQ(lines, (QStringList{"Регистрирую машину на сервере…",
                                "Агент из приложения: " + QFileInfo(dir.path() + "/app/agent/velmora-agent").canonicalFilePath(),
                                "Устанавливаю агента…", "Нет прав администратора"}));
}

}  // namespace
}  // namespace machines
