#include "shell/update_installer.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "api/api_error.h"
#include "api/human_error.h"
#include "api/transfer_types.h"
#include "core/install_layout.h"
#include "core/async_timeout.h"
#include "net/http_client.h"
#include "core/failures.h"

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "velmora.update")

const QString& kProgram = install_layout::kProgram;
const QString& kStagingPrefix = install_layout::kStaging;

struct ToolRun {
  bool started = false;
  int exitCode = -1;
  QByteArray output;
};

// Runs a program found on PATH as a plain child (no shell), waited for.
QCoro::Task<ToolRun> runTool(const QString& name, QStringList arguments) {
  ToolRun run;
  const QString program = QStandardPaths::findExecutable(name);
  if (program.isEmpty()) co_return run;
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProgram(program);
  process->setArguments(std::move(arguments));
  process->start();
  if (!process->waitForStarted(30000)) co_return run;
  run.started = true;
  // Output is read as it comes so a long listing never fills the pipe.
  QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                   [p = process.get(), &run] { run.output += p->readAllStandardOutput(); });
  co_await qCoro(*process).waitForFinished(std::chrono::minutes(30));
  run.output += process->readAllStandardOutput();
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(5000);
    co_return run;
  }
  if (process->exitStatus() == QProcess::NormalExit) run.exitCode = process->exitCode();
  co_return run;
}

// The archive's names must stay inside the staging folder.
bool safeName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(u'/') && !name.contains(QLatin1String(".."));
}

// Lists the archive with bsdtar; refuses absolute names, "..", and any entry
// that is not a plain file or folder (symbolic and hard links above all).
QCoro::Task<> checkArchive(QString zip) {
  auto namesTask = runTool(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), zip});
  const ToolRun names = co_await std::move(namesTask);
  if (!names.started || names.exitCode != 0) throw UpdateRefused(update_text::kUnpack);
  for (const QByteArray& line : names.output.split('\n')) {
    if (line.isEmpty()) continue;
    if (!safeName(QString::fromUtf8(line))) throw UpdateRefused(update_text::kUnpack);
  }
  auto longTask = runTool(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), zip});
  const ToolRun listing = co_await std::move(longTask);
  if (!listing.started || listing.exitCode != 0) throw UpdateRefused(update_text::kUnpack);
  for (const QByteArray& line : listing.output.split('\n')) {
    if (line.isEmpty()) continue;
    // "-rwxr-xr-x ..." or "drwxr-xr-x ..."; a line that is neither (a link,
    // a device, or a name that broke the listing) refuses the archive.
    if ((line[0] != '-' && line[0] != 'd') || line.size() < 10 || line.contains(" link to ")) {
      throw UpdateRefused(update_text::kUnpack);
    }
  }
}

// What bsdtar wrote must hold no link, device or hard-linked file.
bool onlyPlainEntries(const QString& folder) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder.toStdString(), ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
  }
  return !ec;
}

bool isExecutableFile(const QString& path) {
  struct stat st{};
  const QByteArray local = QFile::encodeName(path);
  return ::lstat(local.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(local.constData(), X_OK) == 0;
}

bool isTimeout(const std::exception& e) {
  if (dynamic_cast<const TimeoutError*>(&e)) return true;
  if (auto* http = dynamic_cast<const net::HttpError*>(&e)) {
    return http->kind() == net::HttpErrorKind::ConnectTimeout ||
           http->kind() == net::HttpErrorKind::TotalTimeout;
  }
  if (auto* api = dynamic_cast<const ApiError*>(&e)) {
    return api->message == QLatin1String("timeout");
  }
  return false;
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (isTimeout(e)) return update_text::kCut;
  } catch (...) {
    return humanUpdateError(error);
  }
  return humanUpdateError(error);
}

void removeQuietly(const QString& path) { QFile::remove(path); }

}  // namespace

namespace update_text {
QString noRights(const QString& parent) {
  return QStringLiteral("Нет прав на папку «") + parent +
         QStringLiteral("». Распакуйте Velmora в свою папку (например, в Документы) и запустите "
                        "оттуда.");
}
const QString kNotABuild = QStringLiteral(
    "Папка с Velmora не похожа на сборку Velmora (нужна папка «Velmora» с Velmora, data и .so). "
    "Распакуйте архив целиком — он создаёт папку Velmora — и запускайте Velmora из неё.");
}  // namespace update_text

bool DesktopUpdateHost::startDetached(const QStringList& arguments) const {
  // setsid gives the script a session of its own, so it outlives the app
  // and whatever terminal or session started it.
  const QString setsid = QStandardPaths::findExecutable(QStringLiteral("setsid"));
  const QString sh = QStandardPaths::findExecutable(QStringLiteral("sh"));
  if (sh.isEmpty()) return false;
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  if (setsid.isEmpty()) {
    process.setProgram(sh);
    process.setArguments(arguments);
  } else {
    process.setProgram(setsid);
    process.setArguments(QStringList{sh} + arguments);
  }
  return process.startDetached();
}

QString _swapScript() {
  // Arguments: the app's pid, the new folder, the program folder, the staging folder.
  return QStringLiteral(R"(#!/bin/sh
# Swaps the program folder for the new build once the app has ended.
app_pid=$1
new=$2
target=$3
work=$4

i=0
while kill -0 "$app_pid" 2>/dev/null && [ "$i" -lt 300 ]; do
  sleep 0.2
  i=$((i + 1))
done
sleep 0.3

old="$work/old"
moved=0
tries=0
while [ "$tries" -lt 50 ]; do
  if mv -- "$target" "$old" 2>/dev/null; then
    moved=1
    break
  fi
  tries=$((tries + 1))
  sleep 0.2
done

if [ "$moved" = 1 ]; then
  mv -- "$new" "$target" 2>/dev/null || mv -- "$old" "$target" 2>/dev/null
fi

(cd "$target" && exec "$target/Velmora") </dev/null >/dev/null 2>&1 &

sleep 2
rm -rf -- "$work" 2>/dev/null
exit 0
)");
}

bool _isKavriBuildDir(const QString& folder) {
  using install_layout::Kind;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.toStdString(), ec), end;
  if (ec) return false;
  bool sawProgram = false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::filesystem::file_status st = it->symlink_status(ec);
    if (ec) return false;
    const QString name = QString::fromStdString(it->path().filename().string());
    const install_layout::Part* part = install_layout::partOf(name);
    if (!part) return false;
    switch (part->kind) {
      case Kind::program:
        if (!std::filesystem::is_regular_file(st)) return false;
        sawProgram = true;
        break;
      case Kind::folder:
        if (!std::filesystem::is_directory(st)) return false;
        break;
      case Kind::libraries:
      case Kind::staging:
        break;
    }
  }
  return sawProgram;
}

bool _writable(const QString& folder) {
  const QString probe = QDir(folder).filePath(QStringLiteral(".kavri-update-probe-") +
                                              QString::number(QCoreApplication::applicationPid()));
  QFile file(probe);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  file.close();
  return file.remove();
}

void _finishDesktop(const std::optional<QString>& staging, bool success,
                    const std::function<void()>& onDone) {
  if (success) return;
  if (staging) {
    std::error_code ec;
    std::filesystem::remove_all(staging->toStdString(), ec);
    if (ec) {
      qCDebug(lcUpdate).noquote() << QStringLiteral("update staging cleanup failed: ") +
                                         QString::fromStdString(ec.message());
    }
  }
  if (onDone) onDone();
}

QCoro::Task<> installDesktopUpdate(DesktopUpdateHooks hooks, Json record, DesktopUpdateHost host) {
  std::optional<QString> staging;
  bool success = false;
  const auto current = [&] { return !hooks.isCurrent || hooks.isCurrent(); };
  try {
    const QString programPath = QFileInfo(host.programPath.isEmpty()
                                              ? QCoreApplication::applicationFilePath()
                                              : host.programPath)
                                    .canonicalFilePath();
    const QFileInfo program(programPath);
    const QString programDir = program.absolutePath();
    const QString parent = QFileInfo(programDir).absolutePath();
    if (programPath.isEmpty() || program.fileName() != kProgram || parent == programDir ||
        !_writable(parent)) {
      throw UpdateRefused(update_text::noRights(parent));
    }
    if (!current()) throw DownloadStopped();
    if (QFileInfo(programDir).fileName() != kProgram || !_isKavriBuildDir(programDir)) {
      throw UpdateRefused(update_text::kNotABuild);
    }
    const std::optional<qint64> build = jsonInteger(record, "build");
    if (!build || *build <= 0) throw UpdateRefused(update_text::kCorrupt);

    if (!current()) throw DownloadStopped();
    QTemporaryDir dir(QDir(parent).filePath(kStagingPrefix + QString::number(*build) +
                                            QStringLiteral("-XXXXXX")));
    if (!dir.isValid()) throw FileError("cannot make the staging folder");
    dir.setAutoRemove(false);
    staging = dir.path();
    const QString zip = QDir(*staging).filePath(QStringLiteral("Velmora.zip"));

    if (!current()) throw DownloadStopped();
    auto downloading = hooks.download(QStringLiteral("/v1/app/download/") +
                                          QString::number(*build) +
                                          QStringLiteral("?platform=linux"),
                                      zip);
    const QString sha256 = co_await std::move(downloading);

    if (!current()) throw DownloadStopped();
    if (hooks.onChecking) hooks.onChecking();
    if (sha256 != jsonString(record, "sha256").value_or(QString())) {
      throw UpdateRefused(update_text::kCorrupt);
    }
    try {
      hooks.verify(record, QStringLiteral("linux"), sha256, QFileInfo(zip).size());
    } catch (...) {
      removeQuietly(zip);
      throw;
    }

    auto checking = checkArchive(zip);
    co_await std::move(checking);
    auto unpacking = runTool(QStringLiteral("bsdtar"), {QStringLiteral("-x"), QStringLiteral("-f"),
                                                        zip, QStringLiteral("-C"), *staging});
    const ToolRun unpacked = co_await std::move(unpacking);

    if (!current()) throw DownloadStopped();
    const QString newFolder = QDir(*staging).filePath(kProgram);
    removeQuietly(zip);
    if (!unpacked.started || unpacked.exitCode != 0 || !onlyPlainEntries(*staging) ||
        !isExecutableFile(QDir(newFolder).filePath(kProgram))) {
      throw UpdateRefused(update_text::kUnpack);
    }
    // No code-signing check here: Linux builds carry none, so the running
    // build counts as unsigned and SHA-256 and the release signature decide.

    if (!current()) throw DownloadStopped();
    if (hooks.onRestarting) hooks.onRestarting();
    const QString script = QDir(*staging).filePath(QStringLiteral("swap.sh"));
    {
      QSaveFile file(script);
      if (!file.open(QIODevice::WriteOnly) || file.write(_swapScript().toUtf8()) < 0 ||
          !file.commit()) {
        throw FileError("cannot write the swap script");
      }
    }

    if (!current()) throw DownloadStopped();
    const qint64 pid = host.waitPid.value_or(QCoreApplication::applicationPid());
    const QStringList arguments{script, QString::number(pid), newFolder, programDir, *staging};
    if (!(host.startScript ? host.startScript(arguments) : host.startDetached(arguments))) {
      throw FileError("cannot start the swap script");
    }
    success = true;
    if (host.quit) {
      host.quit(0);
    } else {
      QCoreApplication::exit(0);
    }
  } catch (const DownloadStopped&) {
  // The user stopped the download: nothing to say.
  } catch (...) {
    if (current() && hooks.onError) hooks.onError(errorText(std::current_exception()));
  }
  _finishDesktop(staging, success, hooks.onDone);
}
