#include "shell/plugin_link.h"

#include <QTimer>
#include <stdexcept>

#include <QCoroTimer>
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.shell")

PluginLink::PluginLink(QString window, platform::WindowFacility* facility, platform::MethodChannels* channels)
    : _window(window), _shared(std::make_shared<Shared>()) {
  _shared->window = std::move(window);
  _shared->facility = facility;
  _shared->channels = channels;
}

platform::WindowFacility& PluginLink::Shared::windows() const {
  if (!facility) throw std::runtime_error("no window facility");
  return *facility;
}

platform::MethodChannels& PluginLink::Shared::runner() const {
  return channels ? *channels : platform::MethodChannels::instance();
}

QCoro::Task<> PluginLink::_wait(std::shared_ptr<Shared> shared, Wait wait) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    shared->attempts = attempt;
    try {
      auto titled = shared->runner().call(QStringLiteral("kavri/window"), QStringLiteral("title"),
                                          Json("Velmora"));
      co_await std::move(titled);
      auto listing = shared->windows().others();
      co_await std::move(listing);
      co_return;
    } catch (const platform::MissingChannel&) {
      // The runner has not set the window up yet.
    } catch (...) {
      logDropped(lcArea(), "waiting for the runner's window");
      co_return;
    }
    if (attempt == kAttempts) break;
    if (wait) {
      auto pause = wait(kPause);
      co_await std::move(pause);
    } else {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(kPause);
      co_await timer;
    }
  }
}

QCoro::Task<> PluginLink::ready() {
  if (!_ready) _ready = platform::Completion::start(_wait(_shared, wait));
  auto ready = _ready;
  co_await ready->settle();
}

QCoro::Task<Json> PluginLink::ask(QString method, Json argument) {
  auto shared = _shared;
  co_await ready();
  auto task = shared->windows().callMain(std::move(method), std::move(argument));
  co_return co_await std::move(task);
}

QCoro::Task<> PluginLink::title(QString text) {
  auto shared = _shared;
  co_await ready();
  try {
    auto task = shared->runner().call(QStringLiteral("kavri/window"), QStringLiteral("title"),
                                      jsonValue(text));
    co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "setting the window title");
  }
}

QCoro::Task<> PluginLink::serve(platform::MethodHandler handler) {
  auto shared = _shared;
  co_await ready();
  shared->windows().serveWindow(std::move(handler));
}

QCoro::Task<> PluginLink::close() {
  auto shared = _shared;
  co_await ready();
  try {
    auto task = shared->runner().call(QStringLiteral("kavri/window"), QStringLiteral("close"), Json());
    co_await std::move(task);
    co_return;
  } catch (...) {
    logDropped(lcArea(), "closing the window");
  }
  try {
    auto hiding = shared->windows().hide();
    co_await std::move(hiding);
  } catch (...) {
    logDropped(lcArea(), "hiding the window");
  }
}

QCoro::Task<> PluginLink::show() {
  auto shared = _shared;
  co_await ready();
  auto task = shared->windows().show(shared->window);
  co_await std::move(task);
}
