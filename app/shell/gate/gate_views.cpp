// The gate's standard services and views.

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "shell/gate/gate.h"
#include "shell/gate/gate_pages.h"
#include "home/home.h"
#include "login/ai_consent.h"
#include "shell/chat_windows.h"
#include "shell/desktop_face.h"
#include "shell/prefs_face.h"
#include "shell/secrets_face.h"
#include "shell/windows_face.h"
#include "shell/updater.h"
#include "login/login_screen.h"
#include "login/password_change.h"
#include "machines/device_bridge.h"
#include "state/app_state.h"
#include "state/session_prefs.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "voice/disk_cache.h"

GateServices GateServices::standard(std::shared_ptr<const core::Wiring> wiring, QString supportDir) {
  GateServices s;
  s.prefs = wiring->face<shell::PrefsFace>().store;
  s.background = wiring->face<shell::DesktopFace>().background;
  s.api = [secrets = wiring->face<shell::SecretsFace>().secrets](const QString& server) {
    // Video downloads send the session's headers to its own server only.
    voice::platformVideoCache().server = [server] { return QUrl(server); };
    // Through the entry route, which trusts what the session's requests trust.
    voice::platformVideoCache().transport = [] { return createDefaultHttpClient(); };
    return std::make_shared<Api>(server, secrets);
  };
  s.state = [wiring, supportDir, prefs = s.prefs](std::shared_ptr<Api> api) {
    auto state = std::make_unique<AppState>(std::move(api), false, wiring);
    state->prefs = &prefs();
    state->shelfFor = [supportDir](const QString& server, const QString& userId) {
      return FileShelf::of(server, userId, supportDir);
    };
    return state;
  };
  s.bridge = [](AppState& state) -> std::unique_ptr<Bridge> {
    std::shared_ptr<Api> api = state.api;
    machines::DeviceBridge::Options o;
    o.prefs = &sessionPrefs(state);
    o.call = [api](QString method, QString path, std::optional<Json> body) {
      return api->call(std::move(method), std::move(path), std::move(body));
    };
    o.secrets = api->secrets();
    return std::make_unique<machines::DeviceBridge>(api->server, state.userId(), std::move(o));
  };
  s.updater = [](std::shared_ptr<Api> api) -> std::unique_ptr<SessionUpdater> {
    // The updater also hands the session's Api to the crash reporter.
    return std::make_unique<Updater>(std::move(api));
  };
  s.windows = [facility = wiring->face<shell::WindowsFace>().facility](AppState& state) -> std::unique_ptr<SessionWindows> {
    return std::make_unique<ChatWindows>(state, PluginWindows(facility));
  };
  s.forgetKept = [supportDir, prefs = s.prefs](QString server, std::shared_ptr<FileShelf> shelf) {
    return AppState::forgetKept(prefs(), std::move(server), std::move(shelf), supportDir);
  };
  s.forgetSession = [prefs = s.prefs](bool keepOutboxes) -> QCoro::Task<> {
    co_await voice::clearMediaCaches();
    co_await AppState::forgetSession(prefs(), keepOutboxes);
  };
  s.disableNotices = []() -> QCoro::Task<> { co_return; };
  s.pendingConsent = [prefs = s.prefs](std::shared_ptr<Api> api, Json me,
                        bool fromKept) -> QCoro::Task<std::shared_ptr<AiConsent>> {
    if (fromKept) {
      auto consent = std::make_shared<AiConsent>(api->server, jsonString(me, "id").value_or(QString()), prefs());
      if (consent->accepted()) co_return std::shared_ptr<AiConsent>();
      co_return consent;
    }
    auto pending = co_await AiConsent::pending(api, prefs());
    if (!pending) co_return std::shared_ptr<AiConsent>();
    co_return std::make_shared<AiConsent>(*pending);
  };
  return s;
}

GateViews GateViews::standard() {
  GateViews v;
  v.login = [](LoginArgs a) -> QWidget* {
    return new Login(a.server, a.notice, a.makeApi, a.enter, *a.prefs);
  };
  v.noServer = [](QString server, std::function<QCoro::Task<bool>()> retry) -> QWidget* {
    return new NoServerScreen(server, std::move(retry));
  };
  v.passwordChange = [](std::shared_ptr<Api> api, std::function<void()> onChanged,
                        std::function<void()> signOut) -> QWidget* {
    return new PasswordChangeScreen(std::move(api), std::move(onChanged), std::move(signOut));
  };
  v.consent = [](std::shared_ptr<AiConsent> consent, std::function<void()> onAccepted,
                 std::function<void()> onDeclined) -> QWidget* {
    return new AiConsentScreen(*consent, std::move(onAccepted), std::move(onDeclined));
  };
  v.home = [](SessionParts parts, std::function<void()> signOut) -> QWidget* {
    return new Home(parts, std::move(signOut));
  };
  v.busy = []() -> QWidget* { return new BusyPage; };
  return v;
}
