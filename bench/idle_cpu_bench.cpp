// The CPU time of the whole process (every thread: getrusage RUSAGE_SELF)
// over 10 s of an idle event loop (30 s for the home with its avatar),
// against a bare window's over the same time in the same run:
//  - the home's sidebar once with a running chat on screen (its arc turns)
//    and once with nothing running. The list is the demo account's: the
//    "Дом" project with its emoji mark, two more projects and 30 chats;
//  - the same with the assistant's card above it, its avatar idle (it blinks
//    and glances now and then, and holds still between), as the home shows it.
// For scale it also prints a bare window whose 12 px box is repainted at the
// arc's frame rate: the least a turning arc can cost in Qt's repaints.
// With an X display in VELMORA_BENCH_DISPLAY (and no QT_QPA_PLATFORM) it runs
// there on the xcb platform, else offscreen.

#include "bench_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "api/api.h"
#include "assistant/assistant_card.h"
#include "home/sidebar_list.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/running_arc.h"
#include "app_state_peer.h"
#include "no_sidebar_host.h"

namespace {

constexpr int kIdleMs = 10'000;
// The avatar's blinks and glances come at random: the home is measured over
// longer, so that a run holds enough of them to be read against a share.
constexpr int kHomeIdleMs = 30'000;
// With an arc turning: at most this much CPU over the 10 s.
constexpr double kArcAllowance = 0.01;
// The home with its avatar: at most these shares of a core, arcs turning or not.
constexpr double kHomeArcShare = 0.01;
constexpr double kHomeStillShare = 0.003;
// With nothing animating: no more than a bare window, give or take this.
constexpr double kStillSlack = 0.002;

using NoHost = NoSidebarHost;

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU over `ms` of the event loop with the window shown.
double idleCpu(QWidget& window, int ms = kIdleMs) {
  auto run = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  window.show();
  run(500);  // the first paints and the platform's set-up are not idle time
  const double before = processCpuSeconds();
  run(ms);
  return processCpuSeconds() - before;
}

// A bare window that repaints one arc-sized box at the arc's rate.
class BareTicker : public QWidget {
 public:
  BareTicker() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(272, 800);
    _tick.setInterval(running_arc::kFrameMs);
    QObject::connect(&_tick, &QTimer::timeout, this, [this] { update(kBox); });
    _tick.start();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    p.fillRect(kBox, ++_frames % 2 ? Qt::blue : Qt::red);
  }

 private:
  static constexpr QRect kBox{100, 100, 12, 12};
  QTimer _tick;
  int _frames = 0;
};

struct Sidebar {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  NoHost host;
  QSet<QString> expanded, folded, more;
  home::SideInputs in;
  QWidget window;
  home::SidebarList* list = nullptr;

  // With `card` the assistant's card stands above the list, as on the home.
  explicit Sidebar(bool running, bool card = false) {
    AppStatePeer::keepNothing(state);
    Json projects = Json::array({
        Json{{"id", "p-home"}, {"title", "Дом"}, {"icon", "🏠"}, {"color", "amber"},
             {"created_at", "2026-02-01T10:00:00Z"}, {"last_activity_at", "2026-02-20T10:00:00Z"}},
        Json{{"id", "p-work"}, {"title", "Работа"}, {"color", "blue"},
             {"created_at", "2026-02-01T10:00:00Z"}, {"last_activity_at", "2026-02-19T10:00:00Z"}},
        Json{{"id", "p-trip"}, {"title", "Поездка в Казань"}, {"icon", "🚆"}, {"color", "green"},
             {"created_at", "2026-02-01T10:00:00Z"}, {"last_activity_at", "2026-02-18T10:00:00Z"}},
    });
    Json chats = Json::array();
    for (int i = 0; i < 30; ++i) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-02-%02dT%02d:00:00Z", 20 - i / 3, 10 + i % 10);
      char title[96];
      std::snprintf(title, sizeof title, "Чат о ремонте и планах номер %d", i);
      Json c{{"id", std::to_string(i).insert(0, "c")},
             {"title", title},
             {"updated_at", at},
             {"last_user_at", at}};
      if (i % 3 == 0) c["project_id"] = i % 2 ? "p-work" : "p-home";
      if (running && i == 0) c["running"] = true;
      chats.push_back(std::move(c));
    }
    AppStatePeer::setProjects(state, std::move(projects));
    state.setThreads(std::move(chats));
    state.listsReady = true;
    expanded.insert(QStringLiteral("p-home"));
    in.expanded = &expanded;
    in.filterFolded = &folded;
    in.moreChats = &more;
    list = new home::SidebarList(state, host, &window);
    const int top = card ? 66 : 0;
    if (card) (new AssistantCard(&window))->setGeometry(0, 0, 272, top);
    list->setGeometry(0, top, 272, 800);
    window.resize(272, 800 + top);
    list->setList(home::buildSidebar(state, in));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const QByteArray display = qgetenv("VELMORA_BENCH_DISPLAY");
    qputenv("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
    if (!display.isEmpty()) qputenv("DISPLAY", display);
  }
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));

  QWidget bare;
  bare.resize(1200, 800);
  const double bareCpu = idleCpu(bare);
  bare.hide();
  Sidebar still(false);
  const double stillCpu = idleCpu(still.window);
  still.window.hide();
  Sidebar running(true);
  const double arcCpu = idleCpu(running.window);
  const bool ticking = running.list->arcTicking();
  running.window.hide();
  Sidebar homeStill(false, true);
  const double homeStillCpu = idleCpu(homeStill.window, kHomeIdleMs);
  homeStill.window.hide();
  Sidebar homeRunning(true, true);
  const double homeArcCpu = idleCpu(homeRunning.window, kHomeIdleMs);
  const bool homeTicking = homeRunning.list->arcTicking();
  homeRunning.window.hide();
  BareTicker ticker;
  const double tickerCpu = idleCpu(ticker);

  std::printf("idle %d s, the whole process on %s: bare window %.4f s, sidebar %.4f s, sidebar with a running arc "
              "%.4f s%s\n",
              kIdleMs / 1000, qPrintable(QGuiApplication::platformName()), bareCpu, stillCpu, arcCpu,
              ticking ? "" : " (the arc did not turn)");
  const double homeSeconds = kHomeIdleMs / 1000.0;
  std::printf("with the assistant's card and its idle avatar, over %d s: %.4f s (%.2f %% of a core), with a running "
              "arc %.4f s (%.2f %%)%s\n",
              kHomeIdleMs / 1000, homeStillCpu, 100 * homeStillCpu / homeSeconds, homeArcCpu,
              100 * homeArcCpu / homeSeconds, homeTicking ? "" : " (the arc did not turn)");
  std::printf("a bare window repainting a 12 px box every %d ms: %.4f s (the arc %.2fx that)\n", running_arc::kFrameMs,
              tickerCpu, arcCpu / std::max(tickerCpu, 1e-6));
  reportRatio("idle-sidebar-still/bare-window", stillCpu + 1e-6, bareCpu + kStillSlack, Want::AtMost, 1.0);
  reportRatio("idle-sidebar-arc/10ms", ticking ? arcCpu + 1e-6 : 0, kArcAllowance, Want::AtMost, 1.0);
  reportRatio("idle-home-avatar/0.3%-core", homeStillCpu + 1e-6, kHomeStillShare * homeSeconds, Want::AtMost, 1.0);
  reportRatio("idle-home-avatar-arc/1%-core", homeTicking ? homeArcCpu + 1e-6 : 0, kHomeArcShare * homeSeconds,
              Want::AtMost, 1.0);
  return 0;
}
