// velmora-fake-server as a program: it serves the seeded account over TLS
// with the authority it writes, and it ends on a signal or with its parent.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>

namespace {

const QString kServer = QStringLiteral(VELMORA_BIN_DIR "/velmora-fake-server");

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  nlohmann::json body;
};

Answer postJson(const std::string& url, const std::string& caPem, const nlohmann::json& body) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  std::string text = body.dump(), out;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  if (!caPem.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* s) -> size_t {
        static_cast<std::string*>(s)->append(p, size * n);
        return size * n;
      });
  Answer a;
  a.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = nlohmann::json::parse(out, nullptr, false);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return a;
}

// A GET without signing in; the status and the body.
std::pair<long, std::string> getText(const std::string& url, const std::string& caPem) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  std::string out;
  curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* s) -> size_t {
        static_cast<std::string*>(s)->append(p, size * n);
        return size * n;
      });
  long status = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return {status, out};
}

// Reads lines until one starts with `prefix`; empty when the output ends first.
// No time limit of its own: a seeded start takes long under the sanitizers on
// a busy machine; a server that never speaks is ended by the test's timeout.
QString lineStarting(QProcess& p, const QString& prefix) {
  for (;;) {
    while (!p.canReadLine())
      if (!p.waitForReadyRead(-1)) return {};
    const QString line = QString::fromUtf8(p.readLine()).trimmed();
    if (line.startsWith(prefix)) return line;
  }
}

TEST(FakeServerProgram, ServesTheSeededAccountOverTlsWithTheAuthorityItWrites) {
  QTemporaryDir dir;
  const QString ca = dir.filePath(QStringLiteral("ca.pem"));
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), ca});
  const QString url = lineStarting(p, QStringLiteral("https://127.0.0.1:"));
  ASSERT_FALSE(url.isEmpty()) << p.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(p.readLine()).trimmed(), QStringLiteral("CA: ") + ca);
  QFile file(ca);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string pem = file.readAll().toStdString();
  EXPECT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);

  const std::string base = url.toStdString();
  const Answer wrong =
      postJson(base + "/v1/auth/login", pem, {{"username", "anna"}, {"password", "nope"}});
  ASSERT_EQ(wrong.code, CURLE_OK) << curl_easy_strerror(wrong.code);
  EXPECT_EQ(wrong.status, 401);
  const Answer first =
      postJson(base + "/v1/auth/login", pem, {{"username", "anna"}, {"password", "secret"}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.value("second_factor", ""), "totp");
  const Answer second = postJson(base + "/v1/auth/login/totp", pem,
                                 {{"ticket", first.body.value("ticket", "")}, {"code", "123456"}});
  EXPECT_EQ(second.status, 200);
  EXPECT_FALSE(second.body.value("access_token", "").empty());

  // Without its authority the certificate is not trusted.
  const Answer stranger = postJson(base + "/v1/auth/login", "", {{"username", "anna"}});
  EXPECT_EQ(stranger.code, CURLE_PEER_FAILED_VERIFICATION);

  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

TEST(FakeServerProgram, TurnsEachInputLineIntoANotice) {
  QTemporaryDir dir;
  const QString ca = dir.filePath(QStringLiteral("ca.pem"));
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), ca});
  const QString url = lineStarting(p, QStringLiteral("https://127.0.0.1:"));
  ASSERT_FALSE(url.isEmpty());
  ASSERT_FALSE(lineStarting(p, QStringLiteral("CA: ")).isEmpty());
  p.write("Привет\n{\"kind\": \"card\", \"seq\": 40}\n  \n[1, 2]\n{\"kind\": 5}");
  EXPECT_EQ(lineStarting(p, QStringLiteral("notice ")), QStringLiteral("notice 1 test"));
  EXPECT_EQ(lineStarting(p, QStringLiteral("notice ")), QStringLiteral("notice 40 card"));
  EXPECT_EQ(lineStarting(p, QStringLiteral("notice ")), QStringLiteral("notice 41 test"));
  // The last line counts once the input ends; the server keeps serving.
  p.closeWriteChannel();
  EXPECT_EQ(lineStarting(p, QStringLiteral("notice ")), QStringLiteral("notice 42 5"));
  QFile file(ca);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Answer wrong = postJson(url.toStdString() + "/v1/auth/login", file.readAll().toStdString(),
                                {{"username", "anna"}, {"password", "nope"}});
  EXPECT_EQ(wrong.status, 401);

  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0);
}

// "/media-edit" changes a chat's media workspace as another device would; a
// line it cannot read prints its use and changes nothing.
TEST(FakeServerProgram, MediaEditLinesChangeTheChatsWorkspace) {
  QTemporaryDir dir;
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), dir.filePath(QStringLiteral("ca.pem"))});
  ASSERT_FALSE(lineStarting(p, QStringLiteral("https://127.0.0.1:")).isEmpty());
  p.write("/media-edit c1 {\"profiles\": {\"image\": {\"draft\": \"маяк\"}}}\n/media-edit c1 [1]\n"
          "/media-edit c1 {\"active\": \"image\"}\n");
  EXPECT_EQ(lineStarting(p, QStringLiteral("media")), QStringLiteral("media workspace of c1 now at revision 1"));
  EXPECT_TRUE(lineStarting(p, QStringLiteral("media")).startsWith(QStringLiteral("media-edit: /media-edit CHAT")));
  EXPECT_EQ(lineStarting(p, QStringLiteral("media")), QStringLiteral("media workspace of c1 now at revision 2"));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0);
}

TEST(FakeServerProgram, CallLinesBeginAndEndAPhoneCall) {
  QTemporaryDir dir;
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), dir.filePath(QStringLiteral("ca.pem"))});
  ASSERT_FALSE(lineStarting(p, QStringLiteral("https://127.0.0.1:")).isEmpty());
  p.write("/call 79250000000\n/call end\n/call end\n/call +7 925\n");
  EXPECT_EQ(lineStarting(p, QStringLiteral("call")), QStringLiteral("call to 79250000000 in progress"));
  EXPECT_EQ(lineStarting(p, QStringLiteral("call")), QStringLiteral("calls ended: 1"));
  EXPECT_EQ(lineStarting(p, QStringLiteral("call")), QStringLiteral("calls ended: 0"));
  EXPECT_TRUE(lineStarting(p, QStringLiteral("call")).startsWith(QStringLiteral("call: /call 79250000000")));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0);
}

// The docs' pause command names the server as its command line shows it: a
// process name is cut to 15 characters, so a bare "pkill NAME" misses it. The
// same pattern given to pgrep finds the server; the signal itself is not sent,
// as the servers of tests running beside this one would match too.
TEST(FakeServerProgram, TheDocsPauseCommandFindsTheServer) {
  QFile readme(QStringLiteral(VELMORA_SOURCE_DIR "/docs/local-server.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  static const QRegularExpression command(QStringLiteral("`pkill -USR1 ([^`]+)`"));
  const QRegularExpressionMatch m = command.match(QString::fromUtf8(readme.readAll()));
  ASSERT_TRUE(m.hasMatch()) << "the docs tell how to pause the server";
  QTemporaryDir dir;
  QProcess server;
  server.start(kServer, {QStringLiteral("--ca=") + dir.filePath(QStringLiteral("ca.pem"))});
  ASSERT_FALSE(lineStarting(server, QStringLiteral("CA: ")).isEmpty());
  QProcess pgrep;
  pgrep.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("pgrep ") + m.captured(1)});
  ASSERT_TRUE(pgrep.waitForFinished(-1));
  const QStringList pids = QString::fromUtf8(pgrep.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(pids.contains(QString::number(server.processId()))) << m.captured(0).toStdString();
  server.terminate();
  ASSERT_TRUE(server.waitForFinished(-1));
}

TEST(FakeServerProgram, EndsCleanlyOnEachStopSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    QTemporaryDir dir;
    QProcess p;
    p.start(kServer, {QStringLiteral("--ca=") + dir.filePath(QStringLiteral("ca.pem"))});
    ASSERT_FALSE(lineStarting(p, QStringLiteral("CA: ")).isEmpty());
    ::kill(static_cast<pid_t>(p.processId()), sig);
    ASSERT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
  }
}

TEST(FakeServerProgram, EndsWithItsParent) {
  // A shell starts the server as its child and is then killed outright.
  QTemporaryDir dir;
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"),
               QStringLiteral("\"$0\" --ca \"$1\" --parent $$ & echo \"pid $!\"; wait"), kServer,
               dir.filePath(QStringLiteral("ca.pem"))});
  const QString pidLine = lineStarting(shell, QStringLiteral("pid "));
  ASSERT_FALSE(pidLine.isEmpty());
  const auto pid = static_cast<pid_t>(pidLine.mid(4).toInt());
  ASSERT_GT(pid, 1);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_FALSE(lineStarting(shell, QStringLiteral("CA: ")).isEmpty());  // it is serving

  shell.kill();
  ASSERT_TRUE(shell.waitForFinished(-1));
  pollfd ended{pidfd, POLLIN, 0};
  if (::poll(&ended, 1, 20000) != 1) {
    ADD_FAILURE() << "the server outlived its parent";
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  }
  ::close(pidfd);
}

TEST(FakeServerProgram, RefusesUnknownArguments) {
  for (const QStringList& args : {QStringList{QStringLiteral("--port")},
                                  QStringList{QStringLiteral("--parent"), QStringLiteral("x")},
                                  QStringList{QStringLiteral("--ca")},
                                  QStringList{QStringLiteral("--many-chats"), QStringLiteral("x")},
                                  QStringList{QStringLiteral("--many-chats=100001")},
                                  QStringList{QStringLiteral("--many-chats=-5")},
                                  QStringList{QStringLiteral("--paged=yes")}}) {
    SCOPED_TRACE(args.join(u' ').toStdString());
    QProcess p;
    p.start(kServer, args);
    ASSERT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitCode(), 2);
  }
  // The same count from the environment scripts/run hands on.
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VELMORA_FAKE_MANY_CHATS"), QStringLiteral("lots"));
  p.setProcessEnvironment(env);
  p.start(kServer, {});
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 2);
}

TEST(FakeServerProgram, StartsWithManyChatsOnRequest) {
  QTemporaryDir dir;
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VELMORA_FAKE_PAGED"), QStringLiteral("1"));
  p.setProcessEnvironment(env);
  p.start(kServer, {QStringLiteral("--ca=") + dir.filePath(QStringLiteral("ca.pem")), QStringLiteral("--many-chats"),
                    QStringLiteral("10000")});
  ASSERT_FALSE(lineStarting(p, QStringLiteral("CA: ")).isEmpty()) << p.readAllStandardError().toStdString();
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0);
}

// With the device link, the agent that scripts/run installs links and says
// hello under its name, and the manual path's install script is served
// without signing in, aimed at that link.
TEST(FakeServerProgram, ServesTheDeviceLinkAndTheInstallScript) {
  QTemporaryDir dir;
  const QString ca = dir.filePath(QStringLiteral("ca.pem"));
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), ca, QStringLiteral("--agent-link")});
  const QString url = lineStarting(p, QStringLiteral("https://127.0.0.1:"));
  ASSERT_FALSE(url.isEmpty()) << p.readAllStandardError().toStdString();
  const QString line = lineStarting(p, QStringLiteral("Device link: "));
  const auto m = QRegularExpression(QStringLiteral("^Device link: (wss://\\S+) token (\\S+)$")).match(line);
  ASSERT_TRUE(m.hasMatch()) << line.toStdString();
  QFile file(ca);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string pem = file.readAll().toStdString();

  const auto [status, script] = getText(url.toStdString() + "/v1/machine-agent/install.sh", pem);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(script.rfind("#!/usr/bin/env bash\n", 0), 0u) << script.substr(0, 80);
  EXPECT_NE(script.find("link='" + m.captured(1).toStdString() + "'"), std::string::npos);

  QProcess agent;
  auto env = QProcessEnvironment::systemEnvironment();
  for (const char* gone : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    env.remove(QString::fromLatin1(gone));
  env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("agent-home")));
  env.insert(QStringLiteral("VELMORA_DEV_CA"), ca);
  agent.setProcessEnvironment(env);
  const QString program = QStringLiteral(VELMORA_BIN_DIR "/velmora-agent");
  agent.start(program, {"install", "--server", m.captured(1), "--token-file", "-", "--name", "Velmora local"});
  agent.write(m.captured(2).toUtf8() + "\n");
  agent.closeWriteChannel();
  ASSERT_TRUE(agent.waitForFinished(-1));
  EXPECT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().toStdString();
  EXPECT_TRUE(lineStarting(p, QStringLiteral("agent hello: ")).contains(QStringLiteral("name \"Velmora local\"")));

  agent.start(program, {"uninstall", "--purge"});
  ASSERT_TRUE(agent.waitForFinished(-1));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0);
}

// "/agent-update" publishes the next build of the agent beside the link,
// signed by the run's key, and the installed agent replaces itself with it:
// a real download, check, trial run and swap.
TEST(FakeServerProgram, UpdatesTheLinkedAgentToItsNextBuild) {
  QTemporaryDir dir;
  const QString ca = dir.filePath(QStringLiteral("ca.pem"));
  const QString program = QStringLiteral(VELMORA_BIN_DIR "/velmora-agent");
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), ca, QStringLiteral("--agent-link"),
                    QStringLiteral("--agent-program"), program});
  const auto m = QRegularExpression(QStringLiteral("^Device link: (wss://\\S+) token (\\S+)$"))
                     .match(lineStarting(p, QStringLiteral("Device link: ")));
  ASSERT_TRUE(m.hasMatch());
  const QString key = lineStarting(p, QStringLiteral("Agent release key: ")).mid(19);
  ASSERT_EQ(key.size(), 3 + 64) << key.toStdString();

  QProcess agent;
  auto env = QProcessEnvironment::systemEnvironment();
  for (const char* gone : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    env.remove(QString::fromLatin1(gone));
  env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("agent-home")));
  env.insert(QStringLiteral("VELMORA_DEV_CA"), ca);
  env.insert(QStringLiteral("VELMORA_DEV_RELEASE_KEY"), key);
  agent.setProcessEnvironment(env);
  agent.start(program, {"install", "--server", m.captured(1), "--token-file", "-"});
  agent.write(m.captured(2).toUtf8() + "\n");
  agent.closeWriteChannel();
  ASSERT_TRUE(agent.waitForFinished(-1));
  ASSERT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().toStdString();
  lineStarting(p, QStringLiteral("agent hello: "));

  p.write("/agent-update\n");
  const QString sent = lineStarting(p, QStringLiteral("agent-update: "));
  ASSERT_TRUE(sent.startsWith(QStringLiteral("agent-update: sent 2.0."))) << sent.toStdString();
  const QString next = sent.mid(19);
  const QString answer = lineStarting(p, QStringLiteral("agent answer: "));
  EXPECT_TRUE(answer.contains(QStringLiteral("\"version\":\"") + next)) << answer.toStdString();
  // The new build links again and reports itself.
  EXPECT_FALSE(lineStarting(p, QStringLiteral("agent hello: ")).isEmpty());
  QString json;
  for (int i = 0; i < 100; ++i) {
    agent.start(program, {"status", "--json"});
    ASSERT_TRUE(agent.waitForFinished(-1));
    json = QString::fromUtf8(agent.readAllStandardOutput());
    if (json.contains(QStringLiteral("\"version\":\"") + next) && json.contains(QStringLiteral("\"connected\":true")))
      break;
    QThread::msleep(200);
  }
  EXPECT_TRUE(json.contains(QStringLiteral("\"version\":\"") + next)) << json.toStdString();
  EXPECT_TRUE(json.contains(QStringLiteral("\"connected\":true"))) << json.toStdString();

  agent.start(program, {"uninstall", "--purge"});
  ASSERT_TRUE(agent.waitForFinished(-1));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
}

// Grants with ask from the local link: the installed agent runs the wizard,
// its status messages carry each step and the results, wizard.json ends
// finished, and the permissions command lists the system's states.
TEST(FakeServerProgram, GrantsWithAskRunTheWizardOfTheLinkedAgent) {
  QTemporaryDir dir;
  const QString ca = dir.filePath(QStringLiteral("ca.pem"));
  const QString program = QStringLiteral(VELMORA_BIN_DIR "/velmora-agent");
  QProcess p;
  p.start(kServer, {QStringLiteral("--ca"), ca, QStringLiteral("--agent-link")});
  const auto m = QRegularExpression(QStringLiteral("^Device link: (wss://\\S+) token (\\S+)$"))
                     .match(lineStarting(p, QStringLiteral("Device link: ")));
  ASSERT_TRUE(m.hasMatch());
  QProcess agent;
  auto env = QProcessEnvironment::systemEnvironment();
  for (const char* gone : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    env.remove(QString::fromLatin1(gone));
  const QString home = dir.filePath(QStringLiteral("agent-home"));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("VELMORA_DEV_CA"), ca);
  agent.setProcessEnvironment(env);
  agent.start(program, {"install", "--server", m.captured(1), "--token-file", "-"});
  agent.write(m.captured(2).toUtf8() + "\n");
  agent.closeWriteChannel();
  ASSERT_TRUE(agent.waitForFinished(-1));
  ASSERT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().toStdString();
  lineStarting(p, QStringLiteral("agent hello: "));

  p.write("/agent-grants files,terminal,browser ask\n");
  EXPECT_EQ(lineStarting(p, QStringLiteral("agent-grants: ")), QStringLiteral("agent-grants: sent"));
  // The files grant opens "disk": the agent links again, then reports.
  nlohmann::json last;
  for (;;) {
    const QString line = lineStarting(p, QStringLiteral("agent status: "));
    ASSERT_FALSE(line.isEmpty());
    last = nlohmann::json::parse(line.mid(14).toStdString(), nullptr, false);
    ASSERT_TRUE(last.is_object()) << line.toStdString();
    if (!last.contains("wizard")) continue;
    if (!last["wizard"].value("running", true)) break;
  }
  EXPECT_EQ(last["grants"], nlohmann::json::parse(R"(["files","terminal","browser"])"));
  EXPECT_EQ(last["wizard"]["results"],
            nlohmann::json::parse(R"({"browser":"granted","files":"granted","terminal":"granted"})"));
  EXPECT_GT(last["wizard"]["finished"].get<int64_t>(), 0);
  EXPECT_TRUE(last["permissions"].is_object() || last["permissions"].is_array()) << last.dump();
  QFile wizard(home + "/.local/state/velmora-agent/wizard.json");
  ASSERT_TRUE(wizard.open(QIODevice::ReadOnly));
  const auto stored = nlohmann::json::parse(wizard.readAll().toStdString(), nullptr, false);
  EXPECT_EQ(stored.value("running", true), false);
  EXPECT_EQ(stored["results"], last["wizard"]["results"]);

  agent.start(program, {"permissions"});
  ASSERT_TRUE(agent.waitForFinished(-1));
  const QString perms = QString::fromUtf8(agent.readAllStandardOutput());
  EXPECT_TRUE(perms.contains(QStringLiteral("(admin): "))) << perms.toStdString();
  EXPECT_TRUE(perms.contains(QStringLiteral("(desktop): "))) << perms.toStdString();

  agent.start(program, {"uninstall", "--purge"});
  ASSERT_TRUE(agent.waitForFinished(-1));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(-1));
}

}  // namespace
