#include "linked_agent.h"

#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include "fake_device_link.h"

namespace vtest {

namespace {

using namespace std::chrono_literals;

// Runs the link's loop until `done` holds or `limit` passes.
template <class F>
bool spinUntil(F done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QEventLoop loop;
    QTimer::singleShot(10ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace

LinkedAgent::LinkedAgent(FakeDeviceLink& link, QString program, std::string machine)
    : _link(link), _program(std::move(program)), _machine(std::move(machine)) {
  _env = QProcessEnvironment::systemEnvironment();
  for (const char* gone : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                           "XDG_DATA_HOME", "XDG_CACHE_HOME", "VELMORA_TOKEN"})
    _env.remove(gone);
  _env.insert("HOME", _home.path());
  QFile ca(_home.path() + "/link-ca.pem");
  if (ca.open(QIODevice::WriteOnly)) ca.write(link.caPem());
  _env.insert("VELMORA_DEV_CA", ca.fileName());
}

LinkedAgent::~LinkedAgent() { stop(); }

LinkedAgent::Ran LinkedAgent::run(const QStringList& args, const QByteArray& input, std::chrono::seconds limit) {
  QProcess p;
  p.setProcessEnvironment(_env);
  if (_as.isEmpty())
    p.start(_program, args);
  else
    p.start(QStringLiteral("setpriv"), _as + QStringList{_program} + args);
  p.write(input);
  p.closeWriteChannel();
  // The agent links through this loop, so spin it while the command waits.
  if (!spinUntil([&] { return p.state() == QProcess::NotRunning; }, limit)) {
    p.kill();
    p.waitForFinished(5000);
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

bool LinkedAgent::start(QString* why) {
  const std::string token = "kv_test_agent_" + _machine + "_0001";
  _link.allowToken(token, _machine);
  const QString name = QString::fromStdString(_machine);
  const Ran r = run({"install", "--server", _link.url().toString(), "--token-file", "-", "--name", name},
                    QByteArray::fromStdString(token) + "\n");
  _installed = true;
  if (r.code != 0) {
    if (why) *why = r.out + r.err;
    return false;
  }
  if (!spinUntil([&] { return _link.linkedDevice() == _machine; }, 60s)) {
    if (why) *why = QStringLiteral("the agent did not link: ") + r.out;
    return false;
  }
  return true;
}

void LinkedAgent::stop() {
  if (!_installed) return;
  _installed = false;
  run({"uninstall", "--purge"});
  spinUntil([&] { return _link.linkedDevice() != _machine; }, 30s);
}

bool LinkedAgent::runAs(uid_t uid, gid_t gid) {
  if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) return false;
  const QByteArray home = QFile::encodeName(_home.path());
  if (::chown(home.constData(), uid, gid) != 0) return false;
  for (const QString& name : QDir(_home.path()).entryList(QDir::Files | QDir::Hidden)) {
    const QByteArray file = QFile::encodeName(_home.filePath(name));
    if (::chown(file.constData(), uid, gid) != 0) return false;
  }
  _as = {QStringLiteral("--reuid"), QString::number(uid), QStringLiteral("--regid"), QString::number(gid),
         QStringLiteral("--clear-groups"), QStringLiteral("--")};
  return true;
}

QString LinkedAgent::stateDir() const { return _home.path() + "/.local/state/velmora-agent"; }

}  // namespace vtest
