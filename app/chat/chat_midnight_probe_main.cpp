// Shows a chat screen and prints the local time of its first build after the
// start, then quits: run under a faked clock just before midnight.

#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "ui/theme/app_theme.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state(api);
  state.shelfFor = {};  // keeps nothing on the disk
  ChatState screen(Chat{.state = &state}, chattest::testHooks());
  screen.resize(900, 700);
  screen.show();
  QCoreApplication::processEvents();
  std::printf("started %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
  std::fflush(stdout);
  // The first build after start that the midnight timer makes.
  QObject::connect(&screen, &ChatState::built, &app, [] {
    std::printf("rebuilt %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  QTimer::singleShot(120'000, &app, [] { QCoreApplication::exit(2); });
  return app.exec();
}
