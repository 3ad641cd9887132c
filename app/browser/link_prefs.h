#pragma once

// Where links from replies open (beside, in the app's browser, or outside)
// and in which outside browser; opening an address outside; handing app
// links (mailto:, tel:, a program's own scheme) to the system, only after
// the user said yes.

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/hand_out.h"

namespace platform {
class Prefs;
}

namespace browser {

enum class LinkOpen { beside, external };
enum class ExternalBrowser { system, chrome, yandex };

QString nameOf(LinkOpen open);
QString nameOf(ExternalBrowser browser);

inline constexpr const char* kLinkOpenKey = "kavri.link_open";
inline constexpr const char* kLinkBrowserKey = "kavri.link_browser";

class LinkPrefs : public QObject {
  Q_OBJECT
 public:
  LinkOpen open = LinkOpen::beside;
  ExternalBrowser browser = ExternalBrowser::system;
  bool loaded = false;

  // Reads both preferences from `prefs` once per process.
  void load(const platform::Prefs& prefs);
  // Changes the choice and keeps it in `keep`.
  void setOpen(platform::Prefs& keep, LinkOpen value);
  void setBrowser(platform::Prefs& keep, ExternalBrowser value);
  // Back to the state before the first load (tests).
  void reset();

 Q_SIGNALS:
  void changed();
};

// The one instance of the process.
LinkPrefs& linkPrefs();

using Environment = QHash<QString, QString>;

// Where launching goes. A default one is the system's; tests hand their own
// to the call or the object that launches.
struct Launcher {
  Launcher();
  // Starts the program with the arguments; its exit code (0 once started).
  std::function<int(const QString& program, const QStringList& args)> browserRun;
  std::function<bool(const QString& path)> browserFileExists;
  // The system's handler of the URI's scheme; false when that failed.
  std::function<bool(const QUrl& uri)> appLinkLauncher;
  // The process environment the candidates are built from.
  std::function<Environment()> environment;
  // Where the system browser is reached.
  const platform::Desktop* desktop = &platform::systemDesktop();
};

// The system's launcher.
const Launcher& systemLauncher();

// The install places of a browser's program on Windows, in the order tried.
QStringList windowsBrowserPaths(ExternalBrowser browser, const Environment& env);
// The programs of a browser on this system's PATH, in the order tried.
QStringList linuxBrowserPaths(ExternalBrowser browser, const Environment& env);

// Hands a web address to the browser; false for a non-web address or when
// even the system browser could not be started.
bool openExternal(const QString& address, ExternalBrowser browser,
                  const Launcher& launcher = systemLauncher());
// The same in the browser the user prefers, as kept in `prefs`.
bool openPreferred(const platform::Prefs& prefs, const QString& address);
bool openPreferredBy(const platform::Prefs& prefs, const QString& address, const Launcher& launcher);

// Hands an app link to the system: none when done or nothing to do, else the
// link's web fallback (none when it has none).
std::optional<QString> openSchemeLink(const QString& address,
                                      const Launcher& launcher = systemLauncher());

// One view's way out of the web: asks the user, naming the scheme and the
// address, before openSchemeLink; while a question is shown, further
// attempts of the page are dropped.
class SchemeLinkGate : public QObject {
  Q_OBJECT
 public:
  explicit SchemeLinkGate(QObject* parent = nullptr) : QObject(parent) {}
  // Where the dialog is shown.
  QPointer<QWidget> context;
  // Where a link the user said yes to goes; outlives the gate.
  const Launcher* launcher = &systemLauncher();
  bool asking() const { return _asking; }
  // Starts the question for an app link; false when the address is not one
  // or another question is open.
  bool offer(const QString& address);

  // The question; true to hand the link out. Empty: the app's dialog (tests put their own).
  std::function<QCoro::Task<bool>(QWidget* context, QString scheme, QString address)> confirm;

 Q_SIGNALS:
  void answered(bool yes);

 private:
  QCoro::Task<> _ask(QString scheme, QString address);
  bool _asking = false;
};

// The settings block about links; the choices are kept in `prefs`, which outlives it.
class LinkOpenSettings : public QWidget {
  Q_OBJECT
 public:
  explicit LinkOpenSettings(platform::Prefs& prefs, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _rebuild();
  platform::Prefs& _prefs;
  QWidget* _body = nullptr;
};

}  // namespace browser
