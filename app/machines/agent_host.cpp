#include "machines/agent_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <unistd.h>

#include "api/api.h"
#include "api/api_error.h"
#include "core/js_text.h"
#include "core/sha256.h"
#include "crypto/release_signature.h"
#include "platform/state_error.h"
#include "platform/worker.h"

namespace machines {

using platform::StateError;

namespace {

// Status output past this is not an answer.
constexpr qsizetype kStatusOutputLimit = 1024 * 1024;

// The agent's own home when the run keeps it apart (scripts/run does).
QString agentHome() { return qEnvironmentVariable("VELMORA_AGENT_HOME"); }

// Every child gets a process group of its own, so a kill takes its
// children along; with an agent home of its own, the agent's HOME and XDG
// folders lie there.
void ownGroup(QProcess& p) {
  p.setChildProcessModifier([] { ::setsid(); });
  const QString home = agentHome();
  if (home.isEmpty()) return;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                           "DBUS_SESSION_BUS_ADDRESS"})
    env.remove(QString::fromLatin1(name));
  p.setProcessEnvironment(env);
}

}  // namespace

// ---- lines

namespace {

// How many bytes at the end start a UTF-8 sequence that is not complete yet.
qsizetype openTail(const QByteArray& bytes) {
  const qsizetype n = bytes.size();
  for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
    const auto c = uchar(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const qsizetype need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

QStringList LineSplitter::feed(QByteArrayView bytes) {
  QStringList out;
  QByteArray data = _pending + bytes.toByteArray();
  const qsizetype open = openTail(data);
  _pending = data.right(open);
  data.chop(open);
  _add(QString::fromUtf8(data), out);
  return out;
}

QStringList LineSplitter::finish() {
  QStringList out;
  // A cut-off sequence at the very end becomes a replacement character.
  _add(QString::fromUtf8(std::exchange(_pending, {})), out);
  if (!_line.isEmpty() || _cut) _emit(out);
  return out;
}

void LineSplitter::_add(QStringView text, QStringList& out) {
  for (QChar c : text) {
    if (c == u'\n') {
      if (_afterCr) {
        _afterCr = false;
        continue;
      }
      _emit(out);
      continue;
    }
    _afterCr = false;
    if (c == u'\r') {
      _emit(out);
      _afterCr = true;
      continue;
    }
    if (_line.size() < kMaxLine) {
      _line.append(c);
    } else {
      _cut = true;
    }
  }
}

void LineSplitter::_emit(QStringList& out) {
  if (_cut) _line.append(QChar(0x2026));
  out << _line;
  _line.clear();
  _cut = false;
}

// ---- one run

AgentRun::AgentRun(QObject* parent) : QObject(parent) {}

AgentRun::~AgentRun() {
  if (_process && _process->state() != QProcess::NotRunning) {
    // Still starting, it may not lead its group yet: the program itself goes too.
    if (const qint64 pid = _process->processId(); pid > 0) ::kill(-pid_t(pid), SIGKILL);
    _process->kill();
    _process->waitForFinished(2000);
  }
}

void AgentRun::listen(std::function<void(const QString&)> onLine) {
  _listener = std::move(onLine);
  const QStringList pending = std::exchange(_buffered, {});
  for (const QString& l : pending) {
    if (_listener) _listener(l);
  }
}

void AgentRun::_push(const QStringList& lines) {
  for (const QString& l : lines) {
    if (_listener) {
      _listener(l);
    } else {
      _buffered << l;
    }
    Q_EMIT line(l);
  }
}

void AgentRun::_start(const QString& program, const QStringList& args, const QByteArray& input) {
  _process = new QProcess(this);
  ownGroup(*_process);
  _process->setProcessChannelMode(QProcess::SeparateChannels);
  connect(_process, &QProcess::readyReadStandardOutput, this,
          [this] { _take(QProcess::StandardOutput); });
  connect(_process, &QProcess::readyReadStandardError, this,
          [this] { _take(QProcess::StandardError); });
  connect(_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    _take(QProcess::StandardOutput);
    _take(QProcess::StandardError);
    _streamEnded(0);
    _streamEnded(1);
    _exitCode = status == QProcess::NormalExit ? code : -1;
    _exited.set();
  });
  // Started without waiting on the UI thread: the input goes in once it runs,
  // and a start that fails ends the run with its reason.
  connect(_process, &QProcess::started, this, [this, input] {
    if (_process->write(input) != input.size()) _failed = QStringLiteral("stdio is not connected");
    _process->closeWriteChannel();
  });
  connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || _exited.isSet()) return;
    _failed = QStringLiteral("Агент не запустился: ") + _process->errorString();
    _streamEnded(0);
    _streamEnded(1);
    _exitCode = -1;
    _exited.set();
  });
  _process->start(program, args, QIODevice::ReadWrite);
}

void AgentRun::_take(QProcess::ProcessChannel channel) {
  if (!_process) return;
  const int which = channel == QProcess::StandardOutput ? 0 : 1;
  if (_ended[which]) return;
  _process->setReadChannel(channel);
  const QByteArray bytes = _process->readAll();
  if (!bytes.isEmpty()) _push(_split[which].feed(bytes));
}

void AgentRun::_streamEnded(int which) {
  if (_ended[which]) return;
  _push(_split[which].finish());
  _ended[which] = true;
  if (_ended[0] && _ended[1]) {
    _linesClosed.set();
    Q_EMIT linesEnded();
  }
}

QCoro::Task<int> AgentRun::waitExit() {
  QPointer<AgentRun> self(this);
  co_await _exited.wait();
  if (!self) co_return -1;
  if (self->_failed) throw StateError(QString(*self->_failed));
  co_return self->_exitCode.value_or(-1);
}

QCoro::Task<> AgentRun::waitLines(LinkClock& clock, std::chrono::milliseconds limit) {
  if (_linesClosed.isSet()) co_return;
  auto gate = std::make_shared<platform::Latch>();
  QPointer<AgentRun> self(this);
  // The line stream's end or the limit, whichever comes first.
  auto timer = clock.after(limit, [gate] { gate->set(); });
  auto conn = connect(this, &AgentRun::linesEnded, this, [gate] { gate->set(); });
  co_await gate->wait();
  if (self) disconnect(conn);
}

// ---- the host

SystemAgentHost::SystemAgentHost() : SystemAgentHost(Options{}) {}

SystemAgentHost::SystemAgentHost(Options options) : _o(std::move(options)) {
  if (!_o.clock) _o.clock = LinkClock::system();
}

QString SystemAgentHost::programName() { return QStringLiteral("velmora-agent"); }

std::optional<QString> SystemAgentHost::installedProgram() const {
  QString home = _o.home;
  if (home.isEmpty()) home = agentHome();
  if (home.isEmpty()) home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return std::nullopt;
  return QDir(home).filePath(QStringLiteral(".local/bin/") + programName());
}

QStringList SystemAgentHost::installedProgramCandidates() const {
  QStringList out;
  if (auto p = installedProgram()) out << *p;
  return out;
}

QCoro::Task<std::optional<Json>> SystemAgentHost::status() {
  QString program;
  for (const QString& c : installedProgramCandidates()) {
    if (QFileInfo(c).isFile()) {
      program = c;
      break;
    }
  }
  if (program.isEmpty()) co_return std::nullopt;

  struct Run {
    QProcess process;
    QByteArray out;
    bool overflow = false;
    platform::Latch done;
    std::shared_ptr<void> timer;
  };
  auto run = std::make_shared<Run>();
  QProcess& p = run->process;
  ownGroup(p);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  std::weak_ptr<Run> weak = run;
  QObject::connect(&p, &QProcess::readyReadStandardOutput, &p, [weak] {
    auto r = weak.lock();
    if (!r) return;
    const QByteArray bytes = r->process.readAllStandardOutput();
    if (r->out.size() + bytes.size() > kStatusOutputLimit) {
      r->overflow = true;
      r->out.clear();
    }
    if (!r->overflow) r->out += bytes;
  });
  QObject::connect(&p, &QProcess::readyReadStandardError, &p, [weak] {
    if (auto r = weak.lock()) r->process.readAllStandardError();
  });
  QObject::connect(&p, &QProcess::finished, &p, [weak] {
    if (auto r = weak.lock()) r->done.set();
  });
  QObject::connect(&p, &QProcess::errorOccurred, &p, [weak](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    if (auto r = weak.lock()) r->done.set();
  });
  bool timedOut = false;
  run->timer = _o.clock->after(_o.statusLimit, [weak, &timedOut, this] {
    auto r = weak.lock();
    if (!r || r->done.isSet()) return;
    timedOut = true;
    ++_statusKills;
    r->done.set();
  });
  p.start(program, {QStringLiteral("status"), QStringLiteral("--json")}, QIODevice::ReadWrite);
  p.closeWriteChannel();
  co_await run->done.wait();
  run->timer.reset();

  if (timedOut) {
    // The whole group goes, then the process is reaped; the last owner of
    // the run lets the process object go once it has ended.
    const auto pid = pid_t(p.processId());
    if (pid > 0) ::kill(-pid, SIGKILL);
    if (p.state() != QProcess::NotRunning) {
      auto keep = run;
      QObject::connect(&p, &QProcess::finished, &p, [keep]() mutable {
        QMetaObject::invokeMethod(qApp, [keep = std::move(keep)] {}, Qt::QueuedConnection);
      });
    }
    co_return Json{{"installed", true}};
  }
  if (p.state() == QProcess::NotRunning && p.error() != QProcess::FailedToStart && !run->overflow)
    run->out += p.readAllStandardOutput();
  if (run->overflow) co_return Json{{"installed", true}};
  const QString text = jsTrim(QString::fromUtf8(run->out));
  const Json answer = jsonParseOrDiscarded(text);
  if (answer.is_object()) co_return answer;
  co_return Json{{"installed", true}};
}

std::shared_ptr<AgentRun> SystemAgentHost::run(const QString& program, const QStringList& args,
                                               const QString& input) {
  auto r = std::make_shared<AgentRun>();
  r->_start(program, args, input.toUtf8());
  return r;
}

QString SystemAgentHost::bundledProgramFor(const QString& executable) {
  QString resolved = QFileInfo(executable).canonicalFilePath();
  if (resolved.isEmpty()) resolved = QFileInfo(executable).absoluteFilePath();
  return QFileInfo(resolved).path() + QStringLiteral("/agent/") + programName();
}

std::optional<QString> SystemAgentHost::bundledProgram() const {
  const QString exe =
      _o.executable.isEmpty() ? QCoreApplication::applicationFilePath() : _o.executable;
  if (exe.isEmpty()) return std::nullopt;
  const QString path = bundledProgramFor(exe);
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return path;
}

QString SystemAgentHost::computerName(const QString& hostName) {
  static const QString suffix = QStringLiteral(".local");
  if (hostName.endsWith(suffix, Qt::CaseInsensitive))
    return hostName.left(hostName.size() - suffix.size());
  return hostName;
}

QString SystemAgentHost::defaultName() const { return computerName(QSysInfo::machineHostName()); }

QStringList SystemAgentHost::installArgs(const QStringList& grants, const QString& name,
                                         const QString& server, bool elevated) {
  QStringList args{QStringLiteral("install"),      QStringLiteral("--server"), server,
                   QStringLiteral("--token-file"), QStringLiteral("-"),        QStringLiteral("--name"),
                   name,                           QStringLiteral("--grants")};
  args << (grants.isEmpty() ? QStringLiteral("none") : grants.join(u','));
  if (elevated && grants.contains(QStringLiteral("admin"))) args << QStringLiteral("--elevated");
  return args;
}

SystemAgentHost& agentHost() {
  static SystemAgentHost host;
  return host;
}

QString agentFileName() { return QStringLiteral("velmora-agent-linux-amd64"); }
QString agentPlatform() { return QStringLiteral("linux"); }

// ---- download and checks

QByteArray sha256OfFile(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  Sha256 hash;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = f.read(buffer.data(), buffer.size());
    if (n < 0) return {};
    if (n == 0) break;
    hash.addData(QByteArrayView(buffer.constData(), n));
  }
  return hash.hexResult();
}

QCoro::Task<> verifySha256(QString file, QString sha256) {
  const QByteArray want = sha256.toLower().toLatin1();
  std::function<QByteArray()> job = [file] { return sha256OfFile(file); };
  auto hashing = platform::Worker::disk().run<QByteArray>(std::move(job));
  const QByteArray got = co_await std::move(hashing);
  if (got.isEmpty() || got != want) {
    throw StateError(QStringLiteral("Контрольная сумма ") + QFileInfo(file).fileName() +
                     QStringLiteral(" не совпала с манифестом сервера"));
  }
}

QCoro::Task<QString> SystemAgentHost::fetch(Api& api, QString file, QString sha256, qint64 size) {
  auto dir = std::make_shared<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-agent-XXXXXX")));
  if (!dir->isValid()) throw StateError(QStringLiteral("Не удалось создать временную папку для агента"));
  const QString path = dir->filePath(file);
  try {
    co_await api.downloadAgentFile(file, path);
    if (QFileInfo(path).size() != size)
      throw StateError(QStringLiteral("Размер агента не совпал с подписанным манифестом"));
    co_await verifySha256(path, sha256);
  } catch (...) {
    dir->remove();
    throw;
  }
  dir->setAutoRemove(false);
  co_return path;
}

QCoro::Task<QString> downloadAgent(Api& api, SystemAgentHost& host) {
  Json manifest;
  try {
    manifest = co_await api.agentManifest();
  } catch (const ApiError& e) {
    if (e.status == 404) throw StateError(QStringLiteral("На сервере нет сборки агента: её ещё не опубликовали"));
    throw;
  }
  const Json* files = jsonFind(manifest, "files");
  const QString name = agentFileName();
  const Json* entry = files && files->is_object() ? jsonFind(*files, name.toUtf8().constData()) : nullptr;
  if (!entry) throw StateError(QStringLiteral("На сервере нет агента для Linux"));
  const auto version = jsonString(manifest, "version");
  const auto sha = jsonString(*entry, "sha256");
  const auto size = jsonInteger(*entry, "size");
  const auto sig = jsonString(*entry, "sig");
  if (!entry->is_object() || !version || !sha || !size || !sig ||
      !crypto::verifyAgentReleaseSignature(name, *sha, *sig, *size, *version)) {
    throw StateError(QStringLiteral("Подпись агента отсутствует или недействительна — установка отменена"));
  }
  co_return co_await host.fetch(api, name, *sha, *size);
}

QCoro::Task<int> installLocalAgent(Api& api, SystemAgentHost& host, QString name,
                                   QStringList grants, std::optional<QString> device,
                                   std::function<void(const QString&)> onLine) {
  auto say = [&onLine](const QString& s) {
    if (onLine) onLine(s);
  };
  say(QStringLiteral("Регистрирую машину на сервере…"));
  const Json answer = co_await api.registerLocal(name, grants, device);
  const QString token = jsonString(answer, "token").value_or(QString());
  const QString server = jsonString(answer, "server").value_or(QString());
  QString program;
  if (auto bundled = host.bundledProgram()) {
    program = *bundled;
    say(QStringLiteral("Агент из приложения: ") + program);
  } else {
    say(QStringLiteral("Скачиваю агента…"));
    program = co_await downloadAgent(api, host);
  }
  say(QStringLiteral("Устанавливаю агента…"));
  auto run = host.run(program, SystemAgentHost::installArgs(grants, name, server, true),
                      token + QLatin1Char('\n'));
  run->listen(onLine);
  const int code = co_await run->waitExit();
  co_await run->waitLines(host.clock(), host.options().lastLinesWait);
  co_return code;
}

}  // namespace machines
