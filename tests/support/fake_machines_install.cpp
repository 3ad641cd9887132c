#include "fake_machines_install.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <regex>

#include "fake_reply.h"

namespace vtest {

namespace {

const char* const kSteps[] = {"connect", "system", "install", "start", "online"};
constexpr int kStepCount = 5;
constexpr std::size_t kLogLimit = 64 * 1024;

// What the install puts on the machine: answers status like the agent.
const char* const kAgentStub =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  status) echo '{\"installed\": true, \"running\": true}' ;;\n"
    "  *) exit 0 ;;\n"
    "esac\n";

std::optional<FakeJson> bodyOf(const RecordedRequest& req) {
  FakeJson body = FakeJson::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

std::string lastSegment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool vaultName(const std::string& s) {
  static const std::regex re("^[a-z][a-z0-9_]{0,39}$");
  return std::regex_match(s, re);
}

void appendLog(std::string& log, const std::string& more) {
  if (log.size() >= kLogLimit) return;
  log += more.substr(0, kLogLimit - log.size());
  if (!log.empty() && log.back() != '\n') log += '\n';
}

}  // namespace

FakeMachineInstalls::FakeMachineInstalls(FakeAuth& auth, FakeVaultList& vault, FakeMachinesAdmin& admin)
    : _vault(vault), _admin(admin) {
  auto gated = [this, &auth](const std::string& route,
                             std::function<Reply(const RecordedRequest&, const std::string&)> handle) {
    const auto space = route.find(' ');
    auth.protectedRoute(route.substr(0, space), route.substr(space + 1),
                        [this, route, handle](const RecordedRequest& req, const std::string& user) {
                          enter(route);
                          if (auto f = failure(route)) return finish(route, *f);
                          return finish(route, handle(req, user));
                        });
  };
  gated(kKeygen, [this](const RecordedRequest& r, const std::string& u) { return keygen(r, u); });
  gated(kStart, [this](const RecordedRequest& r, const std::string& u) { return start(r, u); });
  gated(kPoll, [this](const RecordedRequest& r, const std::string&) { return poll(r); });
}

void FakeMachineInstalls::failOn(const std::string& host, std::string step, std::string error, std::string log) {
  std::lock_guard lock(_mu);
  _failOn[host] = {std::move(step), std::move(error), std::move(log)};
}

void FakeMachineInstalls::useSsh(std::string knownHosts) {
  std::lock_guard lock(_mu);
  _knownHosts = std::move(knownHosts);
}

void FakeMachineInstalls::forgetAll() {
  std::lock_guard lock(_mu);
  _installs.clear();
}

std::vector<FakeJson> FakeMachineInstalls::starts() const {
  std::lock_guard lock(_mu);
  return _starts;
}

std::vector<std::string> FakeMachineInstalls::madeKeys() const {
  std::lock_guard lock(_mu);
  return _made;
}

Reply FakeMachineInstalls::keygen(const RecordedRequest& req, const std::string& user) {
  const auto body = bodyOf(req);
  if (!body || !(*body)["name"].is_string()) return jsonReply(400, {{"detail", "bad_request"}});
  const std::string name = (*body)["name"].get<std::string>();
  if (!vaultName(name)) return jsonReply(400, {{"detail", "bad_name"}});
  if (_vault.taken(user, name)) return jsonReply(409, {{"detail", "name_taken"}});
  QTemporaryDir dir;
  if (!dir.isValid()) return jsonReply(500, {{"detail", "keygen_failed"}});
  const QString file = dir.filePath(QStringLiteral("key"));
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                         QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                                         QStringLiteral("velmora-") + QString::fromStdString(name),
                                         QStringLiteral("-f"), file});
  p.closeWriteChannel();
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return jsonReply(500, {{"detail", "keygen_failed"}});
  QFile priv(file), pub(file + QStringLiteral(".pub"));
  if (!priv.open(QIODevice::ReadOnly) || !pub.open(QIODevice::ReadOnly))
    return jsonReply(500, {{"detail", "keygen_failed"}});
  const std::string secret = priv.readAll().toStdString();
  std::string publicKey = pub.readAll().trimmed().toStdString();
  _vault.add(user, {{"name", name}, {"kind", "ssh_key"}, {"note", "ключ, созданный сервером"}}, secret);
  {
    std::lock_guard lock(_mu);
    _made.push_back(publicKey);
  }
  return jsonReply(200, {{"public", publicKey}});
}

Reply FakeMachineInstalls::start(const RecordedRequest& req, const std::string& user) {
  const auto body = bodyOf(req);
  if (!body || !(*body)["server"].is_string()) return jsonReply(400, {{"detail", "bad_request"}});
  {
    std::lock_guard lock(_mu);
    _starts.push_back(*body);
  }
  const auto server = _vault.entry(user, (*body)["server"].get<std::string>());
  if (!server || server->value("kind", "") != "server") return jsonReply(404, {{"detail", "not_found"}});
  Install in;
  in.user = user;
  in.server = *server;
  const FakeJson meta = server->value("meta", FakeJson::object());
  in.host = meta.is_object() && meta.value("host", FakeJson()).is_string() ? meta["host"].get<std::string>() : "";
  FakeJson machines = _admin.machines();
  if (body->contains("device")) {
    if (!(*body)["device"].is_string()) return jsonReply(400, {{"detail", "bad_request"}});
    in.device = (*body)["device"].get<std::string>();
    bool found = false;
    for (const auto& m : machines) found = found || (m.is_object() && m.value("id", "") == in.device);
    if (!found) return jsonReply(404, {{"detail", "not_found"}});
  } else {
    const std::string name = body->value("name", FakeJson("")).is_string() ? body->value("name", "") : "";
    if (name.empty()) return jsonReply(400, {{"detail", "name_required"}});
    std::lock_guard lock(_mu);
    in.device = "m-ssh-" + std::to_string(_next);
    machines.push_back({{"id", in.device}, {"name", name}, {"platform", "linux"}, {"status", "offline"},
                        {"kind", "executor"}, {"grants", body->value("grants", FakeJson::array())}});
  }
  if (!body->contains("device")) _admin.setMachines(machines);
  std::lock_guard lock(_mu);
  const std::string id = "inst-" + std::to_string(_next++);
  _installs[id] = std::move(in);
  return jsonReply(200, {{"install", id}});
}

bool FakeMachineInstalls::sshStep(Install& in, const std::string& step, std::string& why) {
  const FakeJson meta = in.server.value("meta", FakeJson::object());
  const std::string login = meta.value("user", FakeJson("")).is_string() ? meta.value("user", "") : "";
  const int port = meta.value("port", FakeJson(22)).is_number_integer() ? meta.value("port", 22) : 22;
  const std::string keyName = meta.value("key", FakeJson("")).is_string() ? meta.value("key", "") : "";
  const auto secret = _vault.value(in.user, keyName);
  if (!secret) {
    why = "ключ «" + keyName + "» не найден в хранилище";
    return false;
  }
  // The key goes to a private file that ssh reads; never onto a command line.
  QTemporaryDir dir;
  QFile key(dir.filePath(QStringLiteral("id")));
  if (!dir.isValid() || !key.open(QIODevice::WriteOnly) ||
      !key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    why = "не удалось подготовить ключ";
    return false;
  }
  key.write(secret->data(), qint64(secret->size()));
  key.close();
  std::string knownHosts;
  {
    std::lock_guard lock(_mu);
    knownHosts = _knownHosts;
  }
  std::string command, input;
  if (step == "connect") command = "true";
  if (step == "system") command = "uname -sm";
  if (step == "install") {
    command = "mkdir -p ~/.local/bin && cat > ~/.local/bin/velmora-agent && chmod 755 ~/.local/bin/velmora-agent";
    input = kAgentStub;
  }
  if (step == "start") command = "~/.local/bin/velmora-agent status --json";
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("ssh"),
          {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
           QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-o"),
           QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"),
           QStringLiteral("UserKnownHostsFile=") + QString::fromStdString(knownHosts), QStringLiteral("-o"),
           QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
           QStringLiteral("-i"), key.fileName(), QStringLiteral("-p"), QString::number(port), QStringLiteral("-l"),
           QString::fromStdString(login), QStringLiteral("--"), QString::fromStdString(in.host),
           QString::fromStdString(command)});
  p.write(input.data(), qint64(input.size()));
  p.closeWriteChannel();
  const bool ended = p.waitForFinished(60000);
  appendLog(in.log, "$ " + command + "\n" + p.readAll().toStdString());
  if (!ended) p.kill(), p.waitForFinished();
  if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    why = step == "connect" ? "не удалось подключиться по SSH" : "шаг «" + step + "» не выполнен";
    return false;
  }
  if (step == "start" && in.log.find("\"installed\": true") == std::string::npos) {
    why = "агент не ответил";
    return false;
  }
  return true;
}

Reply FakeMachineInstalls::poll(const RecordedRequest& req) {
  const std::string id = lastSegment(req.path);
  Install in;
  std::optional<Failure> scripted;
  bool real = false;
  {
    std::lock_guard lock(_mu);
    auto it = _installs.find(id);
    if (it == _installs.end()) return jsonReply(404, {{"detail", "not_found"}});
    in = it->second;
    if (auto f = _failOn.find(in.host); f != _failOn.end()) scripted = f->second;
    real = !_knownHosts.empty() && in.host == "127.0.0.1";
  }
  if (in.status == "running") {
    const std::string step = kSteps[in.at];
    std::string why;
    bool ok = true;
    if (scripted && scripted->step == step) {
      ok = false;
      why = scripted->error;
      appendLog(in.log, scripted->log);
    } else if (real && step != "online") {
      ok = sshStep(in, step, why);
    }
    if (!ok) {
      in.status = "failed";
      in.error = why;
    } else if (in.at + 1 < kStepCount) {
      ++in.at;
    } else {
      in.status = "done";
      FakeJson machines = _admin.machines();
      for (auto& m : machines)
        if (m.is_object() && m.value("id", "") == in.device) m["status"] = "online";
      _admin.setMachines(machines);
    }
  }
  std::lock_guard lock(_mu);
  auto it = _installs.find(id);
  if (it == _installs.end()) return jsonReply(404, {{"detail", "not_found"}});
  it->second = in;
  return jsonReply(200, {{"status", in.status}, {"step", kSteps[in.at]}, {"log", in.log},
                         {"error", in.error}, {"device", in.device}});
}

void seedDemoMachineInstalls(FakeMachineInstalls& installs, FakeVaultList& vault) {
  vault.add("anna", {{"name", "office_key"}, {"kind", "ssh_key"}, {"note", "SSH-ключ машины «Офис»"}},
            std::string("demo-key-not-a-real-one"));
  vault.add("anna", {{"name", "office"}, {"kind", "server"}, {"note", "машина «Офис»"},
                     {"meta", {{"host", "192.168.1.40"}, {"user", "anna"}, {"port", 22}, {"key", "office_key"}}}});
  vault.add("anna", {{"name", "nas"}, {"kind", "server"}, {"note", "машина «NAS»"},
                     {"meta", {{"host", "10.0.0.13"}, {"user", "admin"}, {"port", 2222}, {"key", "office_key"}}}});
  installs.failOn("10.0.0.13", "install", "sudo требует пароль: разрешите sudo без пароля или войдите под root",
                  "$ sudo -n true\nsudo: a password is required\n");
}

}  // namespace vtest
