#include "platform/hand_out.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/errors.h"
#include "platform/file_dialogs.h"
#include "platform/prefs.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.platform")

namespace {


// Whole-text matches: PCRE2's "$" would also match before a final newline.
const QRegularExpression& dialPattern() {
  static const QRegularExpression re(
      QRegularExpression::anchoredPattern(QStringLiteral(R"(\+?[0-9]{5,17})")));
  return re;
}
const QRegularExpression& telPattern() {
  static const QRegularExpression re(
      QRegularExpression::anchoredPattern(QStringLiteral(R"(tel:\+?[0-9]{5,17})")));
  return re;
}
const QRegularExpression& mailtoPattern() {
  static const QRegularExpression re(QRegularExpression::anchoredPattern(
      QStringLiteral(R"(mailto:[A-Za-z0-9._+\-]{1,64}@[A-Za-z0-9.\-]{1,190}\.[A-Za-z]{2,})")));
  return re;
}

constexpr qsizetype kContactLinkMax = 300;

QCoro::Task<std::optional<QString>> systemSavePath(QString suggestedName) {
  // Without a parent the dialog cannot vanish under the wait.
  auto dialog = std::make_unique<QFileDialog>();
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setWindowModality(Qt::ApplicationModal);
  platform::startIn(*dialog, platform::DialogUse::save);
  dialog->selectFile(suggestedName);
  auto finished = qCoro(dialog.get(), &QDialog::finished);
  dialog->show();
  const int result = co_await std::move(finished);
  if (result != QDialog::Accepted) co_return std::nullopt;
  const QStringList picked = dialog->selectedFiles();
  if (picked.isEmpty() || picked.first().isEmpty()) co_return std::nullopt;
  platform::rememberDialogFolder(platform::DialogUse::save, picked.first());
  co_return picked.first();
}

QCoro::Task<QStringList> systemOpenPaths() {
  auto dialog = std::make_unique<QFileDialog>();
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setWindowModality(Qt::ApplicationModal);
  platform::startIn(*dialog, platform::DialogUse::open);
  auto finished = qCoro(dialog.get(), &QDialog::finished);
  dialog->show();
  const int result = co_await std::move(finished);
  if (result != QDialog::Accepted) co_return QStringList();
  QStringList picked = dialog->selectedFiles();
  picked.removeAll(QString());
  if (!picked.isEmpty()) platform::rememberDialogFolder(platform::DialogUse::open, picked.first());
  co_return picked;
}

// A web address goes to the user's $BROWSER when one is set (entries apart by
// ":", "%s" standing for the address, else it follows), then to the desktop.
bool systemOpen(const QUrl& url) {
  const QString browsers = qEnvironmentVariable("BROWSER");
  const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
  if (web && !browsers.isEmpty()) {
    const QString address = url.toString(QUrl::FullyEncoded);
    for (const QString& entry : browsers.split(u':', Qt::SkipEmptyParts)) {
      QStringList args = QProcess::splitCommand(entry);
      if (args.isEmpty()) continue;
      const QString program = args.takeFirst();
      bool placed = false;
      for (QString& a : args)
        if (a.contains(QLatin1String("%s"))) {
          a.replace(QLatin1String("%s"), address);
          placed = true;
        }
      if (!placed) args << address;
      if (QProcess::startDetached(program, args)) return true;
    }
  }
  return QDesktopServices::openUrl(url);
}

void writeWhole(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // A folder that takes no temporary file still lets a writable file be replaced.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly))
    throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
  if (file.write(bytes) != bytes.size() || !file.commit())
    throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}

}  // namespace

platform::Desktop::Desktop()
    : pickSavePath(&systemSavePath),
      pickOpenPaths(&systemOpenPaths),
      openExternal(&systemOpen),
      openGoogleWorkspaceMobile([](const QUrl&) { return false; }),
      supportFolder([] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }) {}

const platform::Desktop& platform::systemDesktop() {
  static const Desktop system;
  return system;
}

QCoro::Task<std::optional<QString>> saveBytes(QString fileName, QByteArray bytes,
                                              const platform::Desktop& desktop) {
  auto pick = desktop.pickSavePath;
  auto picking = pick(fileName);
  const std::optional<QString> path = co_await std::move(picking);
  if (!path) co_return std::nullopt;
  writeWhole(*path, bytes);
  co_return path;
}

QCoro::Task<std::optional<QString>> pickSavePlace(QString name, const platform::Desktop& desktop) {
  auto pick = desktop.pickSavePath;
  if (!pick) co_return std::nullopt;
  auto picking = pick(safeFileName(name));
  std::optional<QString> path = co_await std::move(picking);
  if (path && path->isEmpty()) path.reset();
  co_return path;
}

QCoro::Task<QStringList> pickFiles(const platform::Desktop& desktop) {
  auto pick = desktop.pickOpenPaths;
  if (!pick) co_return QStringList();
  auto picking = pick();
  QStringList paths = co_await std::move(picking);
  co_return paths;
}

bool openUrl(const QString& text, const platform::Desktop& desktop) {
  try {
    const QUrl url(text);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
    if (url.host().isEmpty()) return false;
    if (desktop.openGoogleWorkspaceMobile && desktop.openGoogleWorkspaceMobile(url)) return true;
    return desktop.openExternal && desktop.openExternal(url);
  } catch (...) {
    logDropped(lcArea(), "opening a link outside");
    return false;
  }
}

bool openInApp() { return false; }

std::optional<QString> dialNumber(const QString& text) {
  QString digits;
  digits.reserve(text.size());
  for (QChar c : text) {
    if (c == u' ' || c == u'(' || c == u')' || c == u'-' || c == u'.') continue;
    digits.append(c);
  }
  if (!dialPattern().match(digits).hasMatch()) return std::nullopt;
  return digits;
}

std::optional<QString> contactUriString(const QUrl& link) {
  const QString text = link.toString(QUrl::FullyEncoded);
  if (text.size() > kContactLinkMax) return std::nullopt;
  if (!telPattern().match(text).hasMatch() && !mailtoPattern().match(text).hasMatch())
    return std::nullopt;
  return text;
}

bool openContactUri(const QUrl& link, const platform::Desktop& desktop) {
  try {
    const auto text = contactUriString(link);
    if (!text) return false;
    return desktop.openExternal && desktop.openExternal(QUrl(*text));
  } catch (...) {
    logDropped(lcArea(), "opening a contact link");
    return false;
  }
}

std::optional<QString> ComposeIn::take() { return std::nullopt; }

std::optional<Shared> ShareIn::take() { return std::nullopt; }

void ShareIn::onArrival(std::function<void(Shared)>) {}

namespace {

void dropOstrelFolder(const QString& supportFolder) {
  namespace fs = std::filesystem;
  if (supportFolder.isEmpty()) return;
  const fs::path packs =
      fs::path(QDir(supportFolder).filePath(QStringLiteral("ostrel-packs")).toStdString());
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(packs, ec);
  if (ec) return;
  if (fs::is_directory(own)) {
    // remove_all takes links inside as links, never their targets.
    fs::remove_all(packs, ec);
  } else if (fs::is_symlink(own) && fs::is_directory(fs::status(packs, ec))) {
    fs::remove(packs, ec);
  }
}

void dropOstrelPrefs(platform::Prefs& prefs) {
  for (const QString& key : prefs.keys(QStringLiteral("ostrel."))) prefs.remove(key);
}

}  // namespace

void dropOstrelLeftovers(const QString& supportFolder, platform::Prefs& prefs) {
  try {
    dropOstrelFolder(supportFolder);
  } catch (...) {
    logDropped(lcArea(), "dropOstrelFolder");
  }
  try {
    dropOstrelPrefs(prefs);
  } catch (...) {
    logDropped(lcArea(), "dropOstrelPrefs");
  }
}

void dropOstrelLeftovers(const platform::Desktop& desktop, platform::Prefs& prefs) {
  try {
    // The folder may be large: it goes on a worker, so the start is not held up.
    const QString folder = desktop.supportFolder ? desktop.supportFolder() : QString();
    QThreadPool::globalInstance()->start([folder] {
      try {
        dropOstrelFolder(folder);
      } catch (...) {
        logDropped(lcArea(), "dropOstrelFolder");
      }
    });
  } catch (...) {
    logDropped(lcArea(), "dropping the old client's folder");
  }
  try {
    dropOstrelPrefs(prefs);
  } catch (...) {
    logDropped(lcArea(), "dropOstrelPrefs");
  }
}
