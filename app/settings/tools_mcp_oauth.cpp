#include "settings/tools_mcp_oauth.h"

#include <QUrl>
#include <stdexcept>

#include "api/human_error.h"
#include "api/tools_api.h"
#include "core/failures.h"
#include "platform/async.h"
#include "platform/hand_out.h"

VELMORA_LOG_AREA("velmora.settings")

namespace settings {

bool openInSystemBrowser(const QString& url) { return ::openUrl(url); }

QCoro::Task<> openSignIn(std::shared_ptr<Api> api, QString id, OpenUrl open) {
  auto start = ToolsApi::mcpOauthStart(std::move(api), std::move(id));
  const QString address = signInAddress(co_await std::move(start));
  if (address.isEmpty()) throw std::runtime_error("url");
  if (!open || !open(address)) throw BrowserNotOpened();
}

QString signInAddress(const QString& answer) {
  const QUrl url(answer.trimmed(), QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
    return {};
  return url.toString(QUrl::FullyEncoded);
}

bool mcpSignedIn(const Json& server) {
  return jsonIsMap(server, "oauth") && jsonTrue(server["oauth"], "signed_in") &&
         jsonText(server, "status") == QLatin1String("ok");
}

QString mcpHost(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  return parsed.isValid() ? parsed.host() : QString();
}

SignInWatch::SignInWatch(core::Clock& clock) : _clock(clock) {}

SignInWatch::~SignInWatch() {
  *_alive = false;
  stop();
}

void SignInWatch::start(Check check, std::function<void()> done, std::function<void()> gaveUp) {
  stop();
  _check = std::move(check);
  _done = std::move(done);
  _gaveUp = std::move(gaveUp);
  _deadline = _clock.monotonicMs() + kLimitMs;
  _running = true;
  schedule(_generation);
}

void SignInWatch::stop() {
  ++_generation;
  _running = false;
}

// Ticks come every 2 s whatever the checks take.
void SignInWatch::schedule(quint64 generation) {
  _clock.later(kTickMs, &_context, [this, generation] {
    if (generation != _generation) return;
    schedule(generation);
    platform::Completion::start(poke());
  });
}

QCoro::Task<> SignInWatch::poke() {
  if (!_running || _busy) co_return;
  if (_clock.monotonicMs() > _deadline) {
    stop();
    if (auto gaveUp = std::move(_gaveUp)) gaveUp();
    co_return;
  }
  const auto alive = _alive;
  const quint64 generation = _generation;
  _busy = true;
  try {
    const Check check = _check;
    auto checking = check();
    const bool signedIn = co_await std::move(checking);
    if (!*alive) co_return;
    if (signedIn && generation == _generation) {
      auto done = std::move(_done);
      _gaveUp = {};
      stop();
      if (done) done();
    }
  } catch (...) {
    // A failed check is a "not yet"; the next tick tries again.
    qCInfo(lcArea) << "sign-in check failed:" << humanError(std::current_exception());
  }
  if (*alive) _busy = false;
}

}  // namespace settings
