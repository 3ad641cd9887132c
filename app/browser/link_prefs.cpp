#include "browser/link_prefs.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "browser/address.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/link_target.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "platform/prefs.h"
#include "ui/kit/group.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.browser")

namespace browser {

QString nameOf(LinkOpen open) {
  return open == LinkOpen::beside ? QStringLiteral("beside") : QStringLiteral("external");
}

QString nameOf(ExternalBrowser browser) {
  switch (browser) {
    case ExternalBrowser::chrome:
      return QStringLiteral("chrome");
    case ExternalBrowser::yandex:
      return QStringLiteral("yandex");
    case ExternalBrowser::system:
      break;
  }
  return QStringLiteral("system");
}

void LinkPrefs::load(const platform::Prefs& prefs) {
  if (loaded) return;
  loaded = true;
  try {
    const QString o = prefs.getString(QString::fromLatin1(kLinkOpenKey)).value_or(QString());
    const QString b = prefs.getString(QString::fromLatin1(kLinkBrowserKey)).value_or(QString());
    open = o == QLatin1String("external") ? LinkOpen::external : LinkOpen::beside;
    browser = b == QLatin1String("chrome")   ? ExternalBrowser::chrome
              : b == QLatin1String("yandex") ? ExternalBrowser::yandex
                                             : ExternalBrowser::system;
  } catch (...) {
    logDropped(lcArea(), "link preferences read");
  }
  Q_EMIT changed();
}

void LinkPrefs::setOpen(platform::Prefs& keep, LinkOpen value) {
  open = value;
  Q_EMIT changed();
  try {
    keep.setString(QString::fromLatin1(kLinkOpenKey), nameOf(value));
  } catch (...) {
    logDropped(lcArea(), "link preference write");
  }
}

void LinkPrefs::setBrowser(platform::Prefs& keep, ExternalBrowser value) {
  browser = value;
  Q_EMIT changed();
  try {
    keep.setString(QString::fromLatin1(kLinkBrowserKey), nameOf(value));
  } catch (...) {
    logDropped(lcArea(), "link preference write");
  }
}

void LinkPrefs::reset() {
  open = LinkOpen::beside;
  browser = ExternalBrowser::system;
  loaded = false;
}

LinkPrefs& linkPrefs() {
  static LinkPrefs* prefs = new LinkPrefs;
  return *prefs;
}

// ---- Launching --------------------------------------------------------------

namespace {

int defaultBrowserRun(const QString& program, const QStringList& args) {
  if (program == QLatin1String("/usr/bin/open")) return QProcess::execute(program, args);
  return QProcess::startDetached(program, args) ? 0 : 1;
}

bool defaultFileExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

bool defaultAppLinkLauncher(const QUrl& uri) {
  try {
    if (QDesktopServices::openUrl(uri)) return true;
    // Platforms without a URL service (offscreen): the desktop's opener itself.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {uri.toString(QUrl::FullyEncoded)});
  } catch (...) {
    logDropped(lcArea(), "opening a link");
    return false;
  }
}

Environment defaultEnvironment() {
  Environment env;
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  for (const QString& key : system.keys()) env.insert(key, system.value(key));
  return env;
}

}  // namespace

Launcher::Launcher()
    : browserRun(defaultBrowserRun),
      browserFileExists(defaultFileExists),
      appLinkLauncher(defaultAppLinkLauncher),
      environment(defaultEnvironment) {}

const Launcher& systemLauncher() {
  static const Launcher system;
  return system;
}

QStringList windowsBrowserPaths(ExternalBrowser browser, const Environment& env) {
  const QString local = env.value(QStringLiteral("LOCALAPPDATA"));
  const QString files = env.value(QStringLiteral("ProgramFiles"), QStringLiteral("C:\\Program Files"));
  const QString files86 = env.value(QStringLiteral("ProgramFiles(x86)"), QStringLiteral("C:\\Program Files (x86)"));
  QStringList out;
  if (browser == ExternalBrowser::chrome) {
    const QString tail = QStringLiteral("\\Google\\Chrome\\Application\\chrome.exe");
    out << files + tail << files86 + tail;
    if (!local.isEmpty()) out << local + tail;
  } else if (browser == ExternalBrowser::yandex) {
    const QString tail = QStringLiteral("\\Yandex\\YandexBrowser\\Application\\browser.exe");
    if (!local.isEmpty()) out << local + tail;
    out << files + tail;
  }
  return out;
}

QStringList linuxBrowserPaths(ExternalBrowser browser, const Environment& env) {
  QStringList names;
  if (browser == ExternalBrowser::chrome)
    names = {QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable"), QStringLiteral("chromium")};
  else if (browser == ExternalBrowser::yandex)
    names = {QStringLiteral("yandex-browser"), QStringLiteral("yandex-browser-stable")};
  QStringList out;
  for (const QString& name : names)
    for (const QString& dir : env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts))
      if (dir.startsWith(u'/')) out << dir + u'/' + name;
  return out;
}

bool openExternal(const QString& address, ExternalBrowser browser, const Launcher& launcher) {
  if (!isWebLink(address)) return false;
  const std::optional<QString> url = canonicalWebUrl(address);
  if (!url) return false;
  if (browser != ExternalBrowser::system) {
    try {
      for (const QString& path : linuxBrowserPaths(browser, launcher.environment())) {
        if (!launcher.browserFileExists(path)) continue;
        if (launcher.browserRun(path, {*url}) == 0) return true;
      }
    } catch (...) {
      logDropped(lcArea(), "outside browser start");
    }
  }
  return openUrl(*url, *launcher.desktop);
}

bool openPreferred(const platform::Prefs& prefs, const QString& address) {
  return openPreferredBy(prefs, address, systemLauncher());
}

bool openPreferredBy(const platform::Prefs& prefs, const QString& address, const Launcher& launcher) {
  linkPrefs().load(prefs);
  return openExternal(address, linkPrefs().browser, launcher);
}

std::optional<QString> openSchemeLink(const QString& address, const Launcher& launcher) {
  const std::optional<SchemeLink> link = schemeLinkFor(address);
  if (!link) return std::nullopt;
  if (link->uri) {
    bool done = false;
    try {
      done = launcher.appLinkLauncher(*link->uri);
    } catch (...) {
      logDropped(lcArea(), "app link launch");
    }
    if (done) return std::nullopt;
  }
  return link->fallback;
}

// ---- The question before an app link ----------------------------------------

namespace {

QCoro::Task<bool> askAboutAppLink(QWidget* context, QString scheme, QString address) {
  const QString message = QStringLiteral("Страница просит открыть ссылку «") + scheme +
                          QStringLiteral(":» в другой программе:\n") + address;
  co_return co_await AppDialog::confirm(context, message, QStringLiteral("Открыть"),
                                        QStringLiteral("Открыть программу?"));
}

}  // namespace

bool SchemeLinkGate::offer(const QString& address) {
  if (_asking) {
    qCInfo(lcArea) << "app link dropped: another is being asked about";
    return false;
  }
  const std::optional<SchemeLink> link = schemeLinkFor(address);
  if (!link) return false;
  QString scheme = link->uri ? link->uri->scheme().toLower() : QStringLiteral("intent");
  _asking = true;
  platform::outliving([&] { return _ask(scheme, jsTrim(address)); });
  return true;
}

QCoro::Task<> SchemeLinkGate::_ask(QString scheme, QString address) {
  QPointer<SchemeLinkGate> self(this);
  bool yes = false;
  try {
    auto asking = confirm ? confirm(context.data(), scheme, address) : askAboutAppLink(context.data(), scheme, address);
    yes = co_await std::move(asking);
  } catch (...) {
    logDropped(lcArea(), "app link question");
  }
  if (!self) co_return;
  _asking = false;
  if (yes) openSchemeLink(address, *launcher);
  Q_EMIT answered(yes);
}

// ---- Settings ---------------------------------------------------------------

LinkOpenSettings::LinkOpenSettings(platform::Prefs& prefs, QWidget* parent) : QWidget(parent), _prefs(prefs) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  connect(&linkPrefs(), &LinkPrefs::changed, this, &LinkOpenSettings::_rebuild);
  _rebuild();
}

void LinkOpenSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  linkPrefs().load(_prefs);
}

void LinkOpenSettings::_rebuild() {
  delete _body;
  _body = new QWidget(this);
  auto* column = new QVBoxLayout(_body);
  column->setContentsMargins(0, 0, 0, 0);
  const AppTokens& t = AppTokens::of(this);
  auto mark = [&t](bool on) -> QWidget* {
    if (!on) return nullptr;
    auto* icon = new LucideIcon(QStringLiteral("check"), 18);
    icon->setColor(t.accent);
    return icon;
  };
  auto row = [&](const QString& key, const QString& title, std::optional<QString> subtitle, bool on,
                 std::function<void()> tap) {
    AppRow::Options o;
    o.title = title;
    o.subtitle = std::move(subtitle);
    o.trailing = mark(on);
    o.onTap = std::move(tap);
    auto* r = new AppRow(o);
    r->setObjectName(key);
    return static_cast<QWidget*>(r);
  };
  const LinkPrefs& p = linkPrefs();
  column->addWidget(appSectionTitle(QStringLiteral("Ссылки из ответов открывать")));
  column->addWidget(new AppGroup({
      row(QStringLiteral("link-open-beside"), QStringLiteral("Рядом, в приложении"),
          QStringLiteral("Панель справа от чата"), p.open == LinkOpen::beside,
          [this] { linkPrefs().setOpen(_prefs, LinkOpen::beside); }),
      row(QStringLiteral("link-open-external"), QStringLiteral("В браузере"), QStringLiteral("Сначала покажем адрес"),
          p.open == LinkOpen::external, [this] { linkPrefs().setOpen(_prefs, LinkOpen::external); }),
  }));
  column->addWidget(appSectionTitle(QStringLiteral("Какой браузер")));
  QList<QWidget*> browsers;
  const std::pair<ExternalBrowser, const char*> names[] = {{ExternalBrowser::system, "По умолчанию в системе"},
                                                           {ExternalBrowser::chrome, "Google Chrome"},
                                                           {ExternalBrowser::yandex, "Яндекс Браузер"}};
  for (const auto& [b, title] : names) {
    const ExternalBrowser value = b;
    browsers << row(QStringLiteral("link-browser-") + nameOf(b), QString::fromUtf8(title), std::nullopt,
                    p.browser == b, [this, value] { linkPrefs().setBrowser(_prefs, value); });
  }
  column->addWidget(new AppGroup(browsers));
  column->addWidget(appGroupFooter(QStringLiteral(
      "Страница рядом открывается во встроенном окне системы. Chrome и Яндекс внутрь окна не встроить — для них "
      "есть кнопка «Открыть в…». У окна свои куки: вы там не вошли в аккаунты из обычного браузера.")));
  layout()->addWidget(_body);
}

}  // namespace browser
