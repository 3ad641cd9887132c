// A main window for the window facility's tests, ended from outside:
//
//   window_host <prefs file>
//
// It listens for children (it makes none), holds the disk worker until a
// line arrives on its input, queues a preference write behind that, prints
// its socket's path on a line of its own and runs until a signal (or kill)
// ends it. Its way out is the app's: the link is closed, then the disk
// worker drained.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <memory>

#include "platform/prefs.h"
#include "platform/process_windows.h"
#include "platform/quit_signals.h"
#include "platform/worker.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) return 2;
  platform::QuitSignals quitSignals;
  auto windows = platform::ProcessWindows::forMain();

  platform::Worker::disk().post([] {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
  });
  platform::FilePrefs prefs(args[1]);
  prefs.setString(QStringLiteral("kavri.server"), QStringLiteral("https://queued.example"));

  std::printf("%s\n", qPrintable(windows->socketPath()));
  std::fflush(stdout);
  const int code = QApplication::exec();
  windows.reset();
  platform::Worker::disk().drain();
  return code;
}
