// The tools section with 300 MCP servers and 300 skills shown: a change of
// one machine's status rebuilds the servers' tiles, lays the page out and
// repaints it, as the window's own repaint does. Measured per change against
// one 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "app_state_peer.h"
#include "frame_spread.h"
#include "platform/secrets.h"
#include "settings/tools_kit.h"
#include "settings/tools_page.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

constexpr double kFrameUs = 16'700;

std::vector<double> changes;

// Counts the paints of the server tiles.
struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && qobject_cast<settings::McpTile*>(o)) ++paints;
    return false;
  }
};

void BM_ToolsMachineStatusChange(benchmark::State& bench) {
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  state.shelfFor = {};
  Json machines = Json::array();
  for (int m = 0; m < 10; ++m)
    machines.push_back(Json{{"id", "m" + std::to_string(m)}, {"name", "Машина " + std::to_string(m)},
                            {"status", "online"}, {"online", true}});
  AppStatePeer::_machines(state) = machines;
  Json servers = Json::array(), skills = Json::array();
  for (int i = 0; i < 300; ++i) {
    servers.push_back(Json{{"id", "mcp-" + std::to_string(i)},
                           {"name", "server-" + std::to_string(i)},
                           {"enabled", true},
                           {"transport", i % 2 ? "stdio" : "http"},
                           {"run_on", i % 2 ? "m" + std::to_string(i % 10) : "server"},
                           {"status", "ok"},
                           {"tools", {{"total", i % 9}}}});
    skills.push_back(Json{{"id", "sk-" + std::to_string(i)},
                          {"name", "Навык " + std::to_string(i)},
                          {"description", "Описание навыка номер " + std::to_string(i)},
                          {"enabled", i % 3 != 0}});
  }
  PageCache::_own(api.get());
  PageCache::put(api.get(), QStringLiteral("/v1/skills"), skills);
  PageCache::put(api.get(), QStringLiteral("/v1/mcp/servers"), servers);
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  auto* page = new settings::ToolsPage(&state, 1, &window);  // brought to the servers
  page->resize(900, 900);
  window.resize(900, 900);
  window.show();
  page->show();
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  PaintCount paints;
  qApp->installEventFilter(&paints);
  for (auto _ : bench) {
    // The odd machines run servers (servers 1, 11, 21, ... on m1), one of them in view.
    for (int n = 1; n < 10; n += 2) {
      Json& m = AppStatePeer::_machines(state)[n];
      const bool online = m["status"] != "online";
      m["status"] = online ? "online" : "offline";
      m["online"] = online;
      const int before = paints.paints;
      const auto t0 = std::chrono::steady_clock::now();
      Q_EMIT state.changed();
      QApplication::processEvents();
      const auto t1 = std::chrono::steady_clock::now();
      changes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (paints.paints == before) {
        bench.SkipWithError("a change left the servers unpainted");
        changes.clear();
        return;
      }
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  qApp->removeEventFilter(&paints);
  PageCache::clear();
}
BENCHMARK(BM_ToolsMachineStatusChange)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (changes.empty()) return;
    const auto [mean, p99, max, count] = spreadOf(changes);
    std::printf("tools machine status change: mean %.0f us, p99 %.0f us over %zu changes\n", mean, p99, count);
    reportRatio("tools-machine-change-p99/frame", p99, kFrameUs, Want::AtMost, 0.5);
  });
}
