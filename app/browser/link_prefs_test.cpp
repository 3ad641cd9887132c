// Link preferences, outside opening and the question before an app link.

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "browser/browser_engine.h"
#include "browser/link_prefs.h"
#include "platform/hand_out.h"
#include "platform/prefs.h"
#include "run_task.h"

using namespace browser;

namespace {

// Records every launch instead of making one.
class Launches : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_shared<platform::MemoryPrefs>();
    linkPrefs().reset();
    desktop.openExternal = [this](const QUrl& url) {
      system << url.toString();
      return systemWorks;
    };
    launcher.desktop = &desktop;
    launcher.browserRun = [this](const QString& program, const QStringList& args) {
      runs << program + u' ' + args.join(u' ');
      return exitCode;
    };
    launcher.browserFileExists = [this](const QString& path) { return installed.contains(path); };
    launcher.appLinkLauncher = [this](const QUrl& uri) {
      apps << uri.toString();
      return appWorks;
    };
    launcher.environment = [] { return Environment{{QStringLiteral("PATH"), QStringLiteral("/opt/a:/usr/bin")}}; };
  }
  void TearDown() override {
    linkPrefs().reset();
  }

  std::shared_ptr<platform::MemoryPrefs> prefs;
  platform::Desktop desktop;
  Launcher launcher;
  QStringList system, runs, apps, installed;
  bool systemWorks = true, appWorks = true;
  int exitCode = 0;
};

}  // namespace

TEST_F(Launches, PreferencesDefaultAndReadUnknownNamesAsDefault) {
  linkPrefs().load(*prefs);
  EXPECT_EQ(linkPrefs().open, LinkOpen::beside);
  EXPECT_EQ(linkPrefs().browser, ExternalBrowser::system);

  linkPrefs().reset();
  prefs->setString(QString::fromLatin1(kLinkOpenKey), QStringLiteral("external"));
  prefs->setString(QString::fromLatin1(kLinkBrowserKey), QStringLiteral("netscape"));
  linkPrefs().load(*prefs);
  EXPECT_EQ(linkPrefs().open, LinkOpen::external);
  EXPECT_EQ(linkPrefs().browser, ExternalBrowser::system);

  // Read once per process: a later change in the store is not read again.
  prefs->setString(QString::fromLatin1(kLinkOpenKey), QStringLiteral("beside"));
  linkPrefs().load(*prefs);
  EXPECT_EQ(linkPrefs().open, LinkOpen::external);

  linkPrefs().setBrowser(*prefs, ExternalBrowser::yandex);
  EXPECT_EQ(prefs->getString(QString::fromLatin1(kLinkBrowserKey)), QStringLiteral("yandex"));
}

TEST_F(Launches, OpenExternalTriesInstalledProgramsInOrderThenTheSystem) {
  // Nothing installed: the system browser, with the canonical address.
  EXPECT_TRUE(openExternal(QStringLiteral("  HTTPS://Example.org:443 "), ExternalBrowser::chrome, launcher));
  EXPECT_TRUE(runs.isEmpty());
  EXPECT_EQ(system, QStringList{QStringLiteral("https://example.org/")});

  system.clear();
  installed = {QStringLiteral("/usr/bin/chromium"), QStringLiteral("/opt/a/google-chrome")};
  EXPECT_TRUE(openExternal(QStringLiteral("https://example.org/"), ExternalBrowser::chrome, launcher));
  EXPECT_EQ(runs, QStringList{QStringLiteral("/opt/a/google-chrome https://example.org/")});
  EXPECT_TRUE(system.isEmpty());

  // A program that fails goes on to the next one, then to the system.
  runs.clear();
  exitCode = 3;
  systemWorks = false;
  EXPECT_FALSE(openExternal(QStringLiteral("https://example.org/"), ExternalBrowser::chrome, launcher));
  EXPECT_EQ(runs.size(), 2);
  EXPECT_EQ(system.size(), 1);
}

TEST_F(Launches, NonWebAddressesStartNothing) {
  for (const char* text : {"mailto:a@b.c", "/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(openExternal(QString::fromUtf8(text), ExternalBrowser::chrome, launcher)) << text;
    EXPECT_FALSE(openPreferredBy(*prefs, QString::fromUtf8(text), launcher)) << text;
  }
  EXPECT_TRUE(runs.isEmpty());
  EXPECT_TRUE(system.isEmpty());
}

TEST(BrowserPaths, WindowsCandidatesInOrder) {
  const Environment env{{QStringLiteral("LOCALAPPDATA"), QStringLiteral("C:\\U\\L")},
                        {QStringLiteral("ProgramFiles"), QStringLiteral("D:\\P")}};
  EXPECT_EQ(windowsBrowserPaths(ExternalBrowser::chrome, env),
            (QStringList{QStringLiteral("D:\\P\\Google\\Chrome\\Application\\chrome.exe"),
                         QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"),
                         QStringLiteral("C:\\U\\L\\Google\\Chrome\\Application\\chrome.exe")}));
  EXPECT_EQ(windowsBrowserPaths(ExternalBrowser::yandex, {}),
            QStringList{QStringLiteral("C:\\Program Files\\Yandex\\YandexBrowser\\Application\\browser.exe")});
  EXPECT_TRUE(windowsBrowserPaths(ExternalBrowser::system, env).isEmpty());
  EXPECT_EQ(windowsBrowserPaths(ExternalBrowser::chrome, {}).size(), 2);
}

TEST_F(Launches, SchemeLinksGoToTheAppOrGiveTheirFallback) {
  EXPECT_EQ(openSchemeLink(QStringLiteral("mailto:a@b.c"), launcher), std::nullopt);
  EXPECT_EQ(apps, QStringList{QStringLiteral("mailto:a@b.c")});

  apps.clear();
  const QString fallbackOnly = QStringLiteral("intent://x#Intent;S.browser_fallback_url=https%3A%2F%2Fa.org;end");
  EXPECT_EQ(openSchemeLink(fallbackOnly, launcher), QStringLiteral("https://a.org"));
  EXPECT_TRUE(apps.isEmpty());

  appWorks = false;
  EXPECT_EQ(openSchemeLink(
                QStringLiteral("intent://x#Intent;scheme=zx;S.browser_fallback_url=https%3A%2F%2Fa.org;end"), launcher),
            QStringLiteral("https://a.org"));
  EXPECT_EQ(apps, QStringList{QStringLiteral("zx://x")});
  EXPECT_EQ(openSchemeLink(QStringLiteral("javascript:alert(1)"), launcher), std::nullopt);
  EXPECT_EQ(apps.size(), 1);
}

TEST_F(Launches, AppLinksLaunchOnlyAfterYesOneQuestionAtATime) {
  QStringList asked;
  // The user's answer arrives when `reply` is raised.
  auto reply = std::make_unique<Flag>();
  bool yes = false;
  SchemeLinkGate gate;
  gate.confirm = [&](QWidget*, QString scheme, QString address) -> QCoro::Task<bool> {
    asked << scheme + u'|' + address;
    Flag* waiting = reply.get();
    co_await qCoro(waiting, &Flag::raised);
    co_return yes;
  };
  gate.launcher = &launcher;
  EXPECT_FALSE(gate.offer(QStringLiteral("https://example.org")));
  EXPECT_FALSE(gate.offer(QStringLiteral("javascript:alert(1)")));
  EXPECT_TRUE(gate.offer(QStringLiteral("ssh://evil.example")));
  EXPECT_FALSE(gate.offer(QStringLiteral("smb://share")));  // dropped while asking
  EXPECT_TRUE(apps.isEmpty());
  EXPECT_EQ(asked, QStringList{QStringLiteral("ssh|ssh://evil.example")});

  reply->raise();
  ASSERT_TRUE(vtest::spinUntil([&] { return !gate.asking(); }));
  EXPECT_TRUE(apps.isEmpty());

  reply = std::make_unique<Flag>();
  yes = true;
  EXPECT_TRUE(gate.offer(QStringLiteral("mailto:a@b.c")));
  reply->raise();
  ASSERT_TRUE(vtest::spinUntil([&] { return !gate.asking(); }));
  EXPECT_EQ(apps, QStringList{QStringLiteral("mailto:a@b.c")});
}

// The system's own launcher with a handler registered by xdg-mime in a
// scratch XDG_DATA_HOME: it runs only for the link the user said yes to.
TEST(SystemLauncher, RegisteredHandlerRunsOnlyAfterYes) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
    GTEST_SKIP() << "xdg-utils are not installed";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString data = home.filePath(QStringLiteral("data")), log = home.filePath(QStringLiteral("launches.txt"));
  const QString script = home.filePath(QStringLiteral("handler.sh"));
  QDir().mkpath(data + QStringLiteral("/applications"));
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\necho \"$1\" >> '" + log + "'\n").toUtf8());
  }
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  {
    QFile f(data + QStringLiteral("/applications/velmora-test-handler.desktop"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + script +
             " %u\nMimeType=x-scheme-handler/velmoratest;\nNoDisplay=true\n").toUtf8());
  }
  const QByteArray savedData = qgetenv("XDG_DATA_HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
  // xdg-open asks scheme handlers only on a display; none is opened.
  const QByteArray savedDisplay = qgetenv("DISPLAY");
  if (savedDisplay.isEmpty()) qputenv("DISPLAY", ":velmora-none");
  qputenv("XDG_DATA_HOME", data.toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  QDir().mkpath(home.filePath(QStringLiteral("config")));
  const int registered = QProcess::execute(QStringLiteral("xdg-mime"),
                                           {QStringLiteral("default"), QStringLiteral("velmora-test-handler.desktop"),
                                            QStringLiteral("x-scheme-handler/velmoratest")});
  ASSERT_EQ(registered, 0);

  bool yes = false;
  SchemeLinkGate gate;
  gate.confirm = [&](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return yes; };
  ASSERT_TRUE(gate.offer(QStringLiteral("velmoratest:refused")));
  ASSERT_TRUE(vtest::spinUntil([&] { return !gate.asking(); }));
  yes = true;
  ASSERT_TRUE(gate.offer(QStringLiteral("velmoratest:accepted")));
  ASSERT_TRUE(vtest::spinUntil([&] { return !gate.asking(); }));
  const bool arrived = vtest::spinUntil([&] { return QFileInfo(log).size() > 0; }, std::chrono::seconds(30));
  qputenv("XDG_DATA_HOME", savedData);
  qputenv("XDG_CONFIG_HOME", savedConfig);
  if (savedDisplay.isEmpty()) qunsetenv("DISPLAY");
  ASSERT_TRUE(arrived) << "the registered handler never ran";
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts), QStringList{QStringLiteral("velmoratest:accepted")});
}
