#pragma once

// Signing an MCP server in through the system browser, and the watch that
// notices the sign-in: every 2 s and whenever the app is active again, for
// at most 600 s.
//
//   co_await openSignIn(api, id);
//   watch.start(check, [this] { signedIn(); }, [this] { waitingEnded(); });

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/json.h"

class Api;

namespace settings {

// The system browser could not be opened.
class BrowserNotOpened : public std::exception {
 public:
  const char* what() const noexcept override { return "browser not opened"; }
};

// Opens an address in a browser; true when it did.
using OpenUrl = std::function<bool(const QString& url)>;
// The system browser.
bool openInSystemBrowser(const QString& url);

// Asks the server for the sign-in address of a stored server and opens it
// with `open`. An address that is no http(s) one throws
// std::runtime_error("url") and opens nothing; BrowserNotOpened when the
// browser refuses; the server's errors pass through.
QCoro::Task<> openSignIn(std::shared_ptr<Api> api, QString id, OpenUrl open);
// The address as it goes to the browser; empty for one that is no http(s)
// address with a host.
QString signInAddress(const QString& answer);

// Signed in: "oauth" is a map with "signed_in" true and "status" is "ok".
bool mcpSignedIn(const Json& server);
// The host of an address, or "".
QString mcpHost(const QString& url);

class SignInWatch {
 public:
  static constexpr int kTickMs = 2000;
  static constexpr qint64 kLimitMs = 600'000;
  using Check = std::function<QCoro::Task<bool>()>;

  explicit SignInWatch(core::Clock& clock = core::systemClock());
  ~SignInWatch();
  SignInWatch(const SignInWatch&) = delete;
  SignInWatch& operator=(const SignInWatch&) = delete;

  // (Re)starts the watch: `done` runs once after the first true check,
  // `gaveUp` once when the time is up. Both end the watch.
  void start(Check check, std::function<void()> done, std::function<void()> gaveUp = {});
  // One check now, unless the watch is idle or a check is under way.
  QCoro::Task<> poke();
  // Ends the watch without telling.
  void stop();
  bool running() const { return _running; }
  bool busy() const { return _busy; }

 private:
  void schedule(quint64 generation);

  core::Clock& _clock;
  QObject _context;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  quint64 _generation = 0;
  bool _running = false, _busy = false;
  qint64 _deadline = 0;
  Check _check;
  std::function<void()> _done, _gaveUp;
};

}  // namespace settings
