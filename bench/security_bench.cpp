// Coming back to the security section of the settings window, kept since its
// last visit, against opening it anew from the cached answers, with 200
// sessions, 50 agents and 500 sign-in events shown (the whole history opened
// with "Показать ещё"). Both sides run through the real window frame, from
// the selection to the painted frame, against the fake server in one run.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "app_state_peer.h"
#include "fake_chats.h"
#include "fake_settings.h"
#include "run_task.h"
#include "settings/security_page.h"
#include "settings/settings_shell.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/theme/app_theme.h"
#include "api_peer.h"

namespace {

constexpr int kSessions = 200, kAgents = 50, kEvents = 500;
constexpr double kTarget = 0.1;
constexpr int kWidth = 960, kHeight = 680;

vtest::FakeSettings::Body ago(int hours) {
  return QDateTime::currentDateTimeUtc().addSecs(-3600LL * hours).toString(Qt::ISODate).toStdString();
}

void seed(vtest::FakeSettings& settings) {
  using Body = vtest::FakeSettings::Body;
  const char* platforms[] = {"linux", "android", "ios", "web", "windows", "macos"};
  Body sessions = Body::array();
  for (int i = 0; i < kSessions; ++i)
    sessions.push_back({{"id", "s-" + std::to_string(i)}, {"current", i == 0}, {"platform", platforms[i % 6]},
                        {"device_model", "Устройство " + std::to_string(i)}, {"app_version", "1.1.2176"},
                        {"last_ip", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)},
                        {"last_seen_at", ago(i)}, {"created_at", ago(i * 5 + 24)}});
  Body agents = Body::array();
  for (int i = 0; i < kAgents; ++i)
    agents.push_back({{"id", "a-" + std::to_string(i)}, {"name", "agent-" + std::to_string(i)}, {"kind", "executor"},
                      {"online", i % 3 == 0}, {"platform", "linux"}, {"os_user", "anna"},
                      {"grants", {"files", "shell"}}, {"last_seen_at", ago(i * 2)}});
  Body events = Body::array();
  const char* kinds[] = {"login", "login_failed", "password_changed", "totp_enabled", "login"};
  for (int i = 0; i < kEvents; ++i)
    events.push_back({{"id", "e-" + std::to_string(i)}, {"kind", kinds[i % 5]}, {"detail", "Вход в аккаунт"},
                      {"address", "192.168.1." + std::to_string(i % 250)}, {"at", ago(i * 3 + 1)}});
  settings.setSessions(sessions);
  settings.setAgents(agents);
  settings.setEvents(events);
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Scene {
  vtest::FakeServer server;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::unique_ptr<vtest::FakeAuth> auth = vtest::authWithAnna(server);
  vtest::FakeChats chats{server, *auth};
  vtest::FakeSettings settings{*auth, chats};
  std::shared_ptr<Api> api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
  std::unique_ptr<AppState> state;
  QWidget window;
  QList<settings::SettingsItem> items;
  QImage frame{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};

  Scene() {
    seed(settings);
    vtest::runTask(api->deviceProof->ensureLoaded());
    auto tokens = auth->mintSession("anna", api->deviceProof->publicKey().toStdString());
    vtest::runTask(ApiPeer::_saveRefresh(*api, QString::fromStdString(tokens.refresh)));
    api->signedIn(QString::fromStdString(tokens.access));
    state = std::make_unique<AppState>(api);
    AppStatePeer::keepNothing(*state);
    state->me = Json{{"id", "anna"}, {"username", "anna"}};
    vtest::runTask(PageCache::warm(api.get(), QStringList{"/v1/me/sessions", "/v1/devices", "/v1/me/security-events"}));
    settings::SettingsItem other;
    other.section = "appearance";
    other.title = "Оформление";
    other.icon = "palette";
    other.page = [](settings::SettingsContext& c) -> QWidget* { return new QWidget(c.parent); };
    settings::SettingsItem security;
    security.section = "security";
    security.title = "Безопасность";
    security.icon = "lock";
    security.fills = true;
    security.page = [](settings::SettingsContext& c) -> QWidget* {
      return new settings::SecurityPage(c.state, {}, c.parent);
    };
    items = {other, security};
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(kWidth, kHeight);
    window.show();
    settle();
  }

  settings::SettingsDesktop* open() {
    settings::SettingsContext context;
    context.state = state.get();
    auto* desktop = new settings::SettingsDesktop(items, context, QString("security"), {}, &window);
    window.layout()->addWidget(desktop);
    return desktop;
  }
  // Opens the whole history of the section's page, as "Показать ещё" does.
  static bool showAllEvents(settings::SettingsDesktop* desktop) {
    auto* more = desktop->findChild<AppButton*>("security-show-more-events");
    if (!more) {
      auto* page = desktop->findChild<settings::SecurityPage*>();
      std::fprintf(stderr, "no \"Показать ещё\": page %d, loading %d, error %s, events %d\n", page != nullptr,
                   page && page->loading(), page && page->error() ? qPrintable(*page->error()) : "-",
                   page && page->events() ? int(page->events()->size()) : -1);
      return false;
    }
    QTest::mouseClick(more, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !desktop->findChild<AppButton*>("security-show-more-events");
  }
  // Waits for the page's own refresh to end.
  static void waitForPage(settings::SettingsDesktop* desktop) {
    auto* page = desktop->findChild<settings::SecurityPage*>();
    while (page && (page->loading() || page->refreshing())) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    settle();
  }
  void paint(QWidget* w) {
    settle();
    w->render(&frame);
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

void BM_ReselectKept(benchmark::State& st) {
  Scene& s = scene();
  auto* desktop = s.open();
  Scene::waitForPage(desktop);
  if (!Scene::showAllEvents(desktop)) {
    st.SkipWithError("no \"Показать ещё\" on the security page");
    delete desktop;
    return;
  }
  s.paint(desktop);
  auto* page = desktop->findChild<settings::SecurityPage*>();
  for (auto _ : st) {
    st.PauseTiming();
    desktop->select("appearance");
    s.paint(desktop);
    st.ResumeTiming();
    desktop->select("security");
    s.paint(desktop);
  }
  if (desktop->findChild<settings::SecurityPage*>() != page) st.SkipWithError("the kept page was made again");
  delete desktop;
  settle();
}

void BM_BuildAnewFromCache(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    auto* desktop = s.open();
    if (!Scene::showAllEvents(desktop)) {
      st.SkipWithError("no \"Показать ещё\" on the security page");
      break;
    }
    s.paint(desktop);
    st.PauseTiming();
    Scene::waitForPage(desktop);
    delete desktop;
    settle();
    st.ResumeTiming();
  }
}

BENCHMARK(BM_ReselectKept)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BuildAnewFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto kept = reporter.of("BM_ReselectKept");
    const auto anew = reporter.of("BM_BuildAnewFromCache");
    std::printf("security section with %d sessions, %d agents, %d events: kept %.2f ms, anew %.2f ms\n", kSessions,
                kAgents, kEvents, kept.realTime, anew.realTime);
    reportRatio("settings-security/reselect-vs-anew", kept.realTime, anew.realTime, Want::AtMost, kTarget);
  });
}
