#include "machines/device_bridge.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <unistd.h>

#include "core/failures.h"

namespace machines {

using namespace std::chrono_literals;

QStringList powershellArgs(const QString& command) {
  const QString script =
      QStringLiteral("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; $OutputEncoding = "
                     "New-Object System.Text.UTF8Encoding $false; $ProgressPreference = \"SilentlyContinue\"") +
      QLatin1Char('\n') + command + QLatin1Char('\n') +
      QStringLiteral("if ($null -ne $LASTEXITCODE) { exit $LASTEXITCODE }");
  QByteArray utf16;
  utf16.reserve(script.size() * 2);
  for (QChar c : script) {
    utf16.append(char(c.unicode() & 0xff));
    utf16.append(char(c.unicode() >> 8));
  }
  return {QStringLiteral("-NoLogo"),         QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
          QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),     QStringLiteral("-EncodedCommand"),
          QString::fromLatin1(utf16.toBase64())};
}

void OutputTail::add(const QByteArray& chunk) {
  if (chunk.isEmpty()) return;
  _parts.push_back(chunk);
  _kept += chunk.size();
  while (_parts.size() > 1 && _kept - _parts.front().size() >= _max) {
    _kept -= _parts.front().size();
    _parts.pop_front();
  }
}

QString OutputTail::text() const {
  QByteArray all;
  all.reserve(_kept);
  for (const auto& p : _parts) all += p;
  if (all.size() > _max) all = all.right(_max);
  return QString::fromUtf8(all);
}

QCoro::Task<QProcess*> DeviceBridge::_launchTracked(QString id, QStringList args, std::function<void()> check,
                                                     QString dir) {
  QPointer<DeviceBridge> self(this);
  check();
  if (_processes.count(id)) throw Refused(QStringLiteral("request already running"));
  auto* process = new QProcess(this);
  process->setProgram(QStringLiteral("/bin/sh"));
  process->setArguments(args);
  process->setWorkingDirectory(dir);
  // A group of its own, so a time-out or cancel ends the whole tree.
  process->setChildProcessModifier([] { ::setpgid(0, 0); });
  // Started or failed to start, without blocking the loop meanwhile.
  auto started = std::make_shared<platform::Latch>();
  QPointer<QProcess> guard(process);
  const auto onStart = connect(process, &QProcess::started, process, [started] { started->set(); });
  const auto onError = connect(process, &QProcess::errorOccurred, process, [started] { started->set(); });
  process->start();
  co_await started->wait();
  if (!self || !guard) throw Refused(QStringLiteral("bridge stopped"));
  disconnect(onStart);
  disconnect(onError);
  if (process->state() != QProcess::Running) {
    const QString error = process->errorString();
    process->deleteLater();
    throw std::runtime_error(error.toStdString());
  }
  try {
    check();
    if (_processes.count(id)) throw Refused(QStringLiteral("request already running"));
  } catch (...) {
    platform::quietly(_terminate(process));
    throw;
  }
  _processes[id] = process;
  co_return process;
}

void DeviceBridge::_untrack(const QString& id, QProcess* process) {
  auto it = _processes.find(id);
  if (it != _processes.end() && it->second == process) _processes.erase(it);
}

QCoro::Task<> DeviceBridge::_terminate(QPointer<QProcess> process) {
  if (!process) co_return;
  const qint64 pid = process->processId();
  // The group first (its leader's id), then the process itself.
  if (pid > 4) ::kill(-pid_t(pid), SIGKILL);
  if (process && process->state() != QProcess::NotRunning) process->kill();
  co_return;
}

QCoro::Task<Json> DeviceBridge::_run(Json m, QString path, QString root, std::function<void()> check) {
  QPointer<DeviceBridge> self(this);
  const Json* commandValue = jsonFind(m, "command");
  if (!commandValue || !commandValue->is_string()) throw std::runtime_error("command must be a string");
  const QString command = QString::fromStdString(commandValue->get<std::string>());
  qint64 timeout = 120;
  if (const Json* t = jsonFind(m, "timeout"); t && !t->is_null()) {
    const auto whole = jsonWhole(*t);
    if (!t->is_number() || !whole) throw std::runtime_error("timeout must be an integer");
    timeout = std::clamp<qint64>(*whole, 1, 1800);
  }
  const QString dir = QFileInfo(path).isDir() ? path : root;
  const QString id = jsonText(m, "id");
  auto launch = _launchTracked(id, {QStringLiteral("-c"), command}, check, dir);
  QProcess* process = co_await std::move(launch);
  if (!self) co_return Json();
  QPointer<QProcess> guard(process);
  auto out = std::make_shared<OutputTail>(200'000);
  auto err = std::make_shared<OutputTail>(50'000);
  connect(process, &QProcess::readyReadStandardOutput, process,
          [process, out] { out->add(process->readAllStandardOutput()); });
  connect(process, &QProcess::readyReadStandardError, process,
          [process, err] { err->add(process->readAllStandardError()); });
  auto finished = std::make_shared<platform::Latch>();
  connect(process, &QProcess::finished, process, [finished] { finished->set(); });
  bool timedOut = false;
  auto limit = _o.clock->after(std::chrono::seconds(timeout), [this, guard, finished, &timedOut] {
    if (finished->isSet() || !guard) return;
    timedOut = true;
    platform::quietly(_terminate(guard));
  });
  if (process->state() == QProcess::NotRunning) finished->set();
  co_await finished->wait();
  limit.reset();
  if (!self) co_return Json();
  if (guard) {
    out->add(guard->readAllStandardOutput());
    err->add(guard->readAllStandardError());
  }
  _untrack(id, process);
  const int code = guard ? guard->exitCode() : -1;
  const bool crashed = guard && guard->exitStatus() == QProcess::CrashExit;
  if (guard) guard->deleteLater();
  Json result;
  result["exit"] = crashed && !timedOut ? -1 : code;
  result["end"] = timedOut ? "timeout" : "exited";
  result["stdout"] = out->text().toStdString();
  result["stderr"] = err->text().toStdString();
  co_return result;
}

}  // namespace machines
