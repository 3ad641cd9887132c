#include "machines/path_policy.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace machines {

FileError FileError::fromErrno(int err, const QString& path) {
  return FileError(QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(": ") + path);
}

namespace {

bool isSep(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

bool reservedName(const QString& stem) {
  static const QStringList names = [] {
    QStringList n{"con", "prn", "aux", "nul"};
    for (int i = 1; i <= 9; ++i) {
      n << QStringLiteral("com%1").arg(i) << QStringLiteral("lpt%1").arg(i);
    }
    return n;
  }();
  return names.contains(stem);
}

// "/a/./b/../c" → "/a/c"; ".." at the top stays at the top.
QString normalise(const QString& path) {
  QStringList out;
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  for (const QString& part : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!out.isEmpty()) out.removeLast();
      continue;
    }
    out << part;
  }
  return QLatin1Char('/') + out.join(QLatin1Char('/'));
}

QString join(const QString& base, const QString& name) {
  return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

// The app's own folders, absolute.
const QStringList& ownPlaces() {
  static const QStringList places = [] {
    QStringList p;
    for (auto kind : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation,
                      QStandardPaths::AppConfigLocation, QStandardPaths::CacheLocation}) {
      const QString at = QStandardPaths::writableLocation(kind);
      if (!at.isEmpty() && !p.contains(at)) p << at;
    }
    return p;
  }();
  return places;
}

}  // namespace

void checkWindowsName(const QString& p) {
  const bool drive = p.size() >= 3 && p[0].unicode() < 128 && p[0].isLetter() &&
                     p[1] == QLatin1Char(':') && isSep(p[2]);
  if (p.startsWith(QLatin1String("\\\\")) || p.startsWith(QLatin1String("//")) ||
      (!p.isEmpty() && isSep(p[0])) || drive) {
    throw Refused(QStringLiteral("path must be relative to the folder"));
  }
  QString parts = p;
  parts.replace(QLatin1Char('\\'), QLatin1Char('/'));
  for (const QString& part : parts.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".") || part == QLatin1String("..")) continue;
    if (part.contains(QLatin1Char(':')) || part.endsWith(QLatin1Char('.')) ||
        part.endsWith(QLatin1Char(' '))) {
      throw Refused(QStringLiteral("bad file name: ") + part);
    }
    QString stem = part.section(QLatin1Char('.'), 0, 0).toLower();
    while (!stem.isEmpty() && stem.back().isSpace()) stem.chop(1);
    if (reservedName(stem)) throw Refused(QStringLiteral("reserved device name: ") + part);
  }
}

QString foldPath(const QString& path) {
  QString f = path.toLower();
  f.replace(QChar(0x017F), QLatin1Char('s'));
  f.replace(QChar(0x212A), QLatin1Char('k'));
  return f;
}

const QStringList& neverShared() {
  static const QStringList list{
      // The Windows list, kept as it is: harmless where it does not exist.
      ".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".kube", ".docker", ".netrc", "_netrc",
      ".npmrc", ".pypirc", ".git-credentials", ".config/gh", ".config/git", ".bash_history",
      ".kavri-device", "NTUSER.DAT", "AppData/Roaming/Microsoft/Credentials",
      "AppData/Local/Microsoft/Credentials", "AppData/Roaming/Microsoft/Protect",
      "AppData/Roaming/Microsoft/Crypto", "AppData/Roaming/Microsoft/SystemCertificates",
      "AppData/Local/Microsoft/Vault", "AppData/Roaming/Microsoft/Vault",
      "AppData/Roaming/Microsoft/Windows/PowerShell/PSReadLine", "AppData/Local/Microsoft/Edge",
      "AppData/Local/Google/Chrome", "AppData/Local/BraveSoftware", "AppData/Local/Vivaldi",
      "AppData/Roaming/Opera Software", "AppData/Local/Yandex", "AppData/Roaming/Mozilla",
      "AppData/Local/Mozilla", "AppData/Roaming/Thunderbird", "AppData/Local/Packages",
      "AppData/Roaming/1Password", "AppData/Local/1Password", "AppData/Roaming/Bitwarden",
      "AppData/Roaming/KeePass", "AppData/Roaming/Telegram Desktop", "AppData/Roaming/gcloud",
      "AppData/Roaming/GitHub CLI", "AppData/Roaming/Docker", "AppData/Roaming/com.example",
      "AppData/Local/com.example", "AppData/Roaming/Velmora", "AppData/Local/Velmora",
      "AppData/Local/Microsoft/Windows/INetCookies", "AppData/Local/Chromium",
      "AppData/Roaming/discord", "AppData/Roaming/Signal", "AppData/Roaming/Slack",
      "AppData/Roaming/Element",
      // Linux: browsers, mail and messengers.
      ".mozilla", ".thunderbird", ".config/google-chrome", ".config/chromium",
      ".config/BraveSoftware", ".config/microsoft-edge", ".config/vivaldi", ".config/opera",
      ".config/yandex-browser", "snap/chromium", "snap/firefox", ".var/app/com.google.Chrome",
      ".var/app/org.mozilla.firefox", ".config/Signal", ".config/Slack", ".config/discord",
      ".config/Element", ".local/share/TelegramDesktop", ".config/1Password", ".config/Bitwarden",
      ".password-store", ".local/share/keyrings", ".config/keepassxc", ".pki",
      // The agent's and this app's own data.
      ".velmora-executor", ".velmora-agent", ".config/velmora-agent", ".local/state/velmora-agent",
      ".config/Velmora", ".local/share/Velmora", ".cache/Velmora",
      // What runs at logon or in every shell.
      ".config/autostart", ".config/systemd/user", ".config/environment.d", ".config/fish",
      ".config/plasma-workspace/env", ".local/share/systemd", ".local/share/applications",
      ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv",
      ".zprofile", ".zlogin", ".zlogout", ".zsh_history", ".xprofile", ".xinitrc", ".xsessionrc",
      ".xsession", ".pam_environment", ".gitconfig", ".inputrc"};
  return list;
}

bool within(const QString& path, const QString& base) {
  if (path == base) return true;
  if (base == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
  return path.startsWith(base) && path.size() > base.size() && path[base.size()] == QLatin1Char('/');
}

bool isForbidden(const QString& path, const QString& homeGiven) {
  QString home = homeGiven.isEmpty() ? qEnvironmentVariable("HOME") : homeGiven;
  if (home.isEmpty()) home = QStringLiteral("/");
  home = foldPath(normalise(home));
  const QString target = foldPath(normalise(path));
  for (const QString& entry : neverShared()) {
    if (within(target, normalise(join(home, foldPath(entry))))) return true;
  }
  for (const QString& own : ownPlaces()) {
    if (within(target, foldPath(normalise(own)))) return true;
  }
  return false;
}

void checkForbidden(const QString& path, const QString& home) {
  if (isForbidden(path, home)) throw Refused(QStringLiteral("this location is never shared"));
}

QString realPath(const QString& path) {
  char buf[PATH_MAX];
  const QByteArray local = QFile::encodeName(path);
  if (!::realpath(local.constData(), buf)) throw FileError::fromErrno(errno, path);
  return QFile::decodeName(buf);
}

QString resolve(const QString& folder, const Json* value, const QString& home) {
  QString rel;
  if (value && !value->is_null()) {
    if (!value->is_string()) throw Refused(QStringLiteral("path must be a string"));
    rel = QString::fromStdString(value->get<std::string>());
    if (rel.contains(QChar(0))) throw Refused(QStringLiteral("bad file name: ") + rel);
    checkWindowsName(rel);
  }
  const QString base = realPath(folder);
  QString candidate = normalise(rel.isEmpty() ? base : join(base, rel));
  QStringList missing;
  for (;;) {
    struct stat st;
    if (::lstat(QFile::encodeName(candidate).constData(), &st) == 0) break;
    const int slash = candidate.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : candidate.left(slash);
    if (parent == candidate) break;
    missing.prepend(candidate.mid(slash + 1));
    candidate = parent;
  }
  QString real = realPath(candidate);
  for (const QString& name : missing) real = join(real, name);
  if (!within(real, base)) throw Refused(QStringLiteral("path outside the folder"));
  checkForbidden(real, home);
  return real;
}

}  // namespace machines
