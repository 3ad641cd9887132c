#include "platform/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <iterator>

#include "platform/method_channel.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcSignals, "velmora.signals")

constexpr int kSignals[] = {SIGTERM, SIGINT};

int g_pipe[2] = {-1, -1};
struct sigaction g_before[std::size(kSignals)];

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe drops the byte: a quit is on its way already.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void quitApp(int signal) {
  qCInfo(lcSignals) << "quitting on signal" << signal;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::closeAllWindows();
  QCoreApplication::quit();
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent), _action(&quitApp) {
  if (g_pipe[0] >= 0) throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("signals are handled already"));
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    throw PlatformError(QStringLiteral("unavailable"), QStringLiteral("no pipe for the signals"));
  }
  _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, [this] { _read(); });
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g_before[i]);
}

QuitSignals::~QuitSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_before[i], nullptr);
  delete _notifier;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::setAction(std::function<void(int)> action) { _action = std::move(action); }

void QuitSignals::_read() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i)
      if (_action) _action(bytes[i]);
  }
}

}  // namespace platform
