// The sidebar with 10,000 chats and 50 projects in a 272 x 800 view: one
// wheel step's scroll and paint of the painted list against a plain
// QListView over the same titles, and the rebuild of the item list.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <cstdio>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "state/project_tree.h"
#include "home/sidebar_list.h"
#include "ui/theme/app_theme.h"
#include "app_state_peer.h"
#include "no_sidebar_host.h"

namespace {

constexpr int kChats = 10'000;
constexpr int kProjects = 50;
constexpr double kRebuildTargetUs = 8000;

using NoHost = NoSidebarHost;

struct Scene {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  NoHost host;
  QSet<QString> expanded, folded, more;
  home::SideInputs in;
  home::SidebarList* list = nullptr;
  QListView* plain = nullptr;
  QStandardItemModel model;
  QWidget left, right;

  Scene() {
    AppStatePeer::keepNothing(state);
    Json projects = Json::array();
    for (int i = 0; i < kProjects; ++i) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-02-%02dT10:00:00Z", 1 + i % 28);
      projects.push_back(Json{{"id", "p" + std::to_string(i)},
                              {"title", "Проект номер " + std::to_string(i)},
                              {"created_at", at},
                              {"last_activity_at", at}});
    }
    Json chats = Json::array();
    for (int i = 0; i < kChats; ++i) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00Z", 1 + (i / 900) % 12, 1 + (i / 40) % 28,
                    (i / 60) % 24, i % 60);
      Json c{{"id", "c" + std::to_string(i)},
             {"title", "Чат о чём-то важном номер " + std::to_string(i)},
             {"updated_at", at},
             {"last_user_at", at}};
      if (i % 5 == 0) c["project_id"] = "p" + std::to_string(i % kProjects);
      if (i % 97 == 0) c["unread"] = true;
      chats.push_back(std::move(c));
    }
    AppStatePeer::setProjects(state, std::move(projects));
    state.setThreads(std::move(chats));
    state.listsReady = true;
    for (int i = 0; i < 5; ++i) expanded.insert("p" + QString::number(i));
    in.expanded = &expanded;
    in.filterFolded = &folded;
    in.moreChats = &more;

    list = new home::SidebarList(state, host, &left);
    list->resize(272, 800);
    left.resize(272, 800);
    left.show();
    list->setList(home::buildSidebar(state, in));

    for (const Json& c : state.threads()) model.appendRow(new QStandardItem(jsonText(c, "title")));
    for (const Json& p : state.projects()) model.appendRow(new QStandardItem(jsonText(p, "title")));
    plain = new QListView(&right);
    plain->setUniformItemSizes(true);
    plain->setModel(&model);
    plain->resize(272, 800);
    right.resize(272, 800);
    right.show();
    QCoreApplication::processEvents();
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

// One notch of the wheel, down until the end, then up again.
void wheelStep(QAbstractScrollArea* area, int& direction) {
  QScrollBar* bar = area->verticalScrollBar();
  if (bar->value() >= bar->maximum()) direction = 1;
  if (bar->value() <= bar->minimum()) direction = -1;
  const QPointF at(100, 400);
  QWheelEvent ev(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area->viewport(), &ev);
  area->viewport()->repaint();
}

void BM_SidebarListWheelStep(benchmark::State& st) {
  Scene& s = scene();
  int direction = -1;
  const int before = s.list->verticalScrollBar()->value();
  for (auto _ : st) wheelStep(s.list, direction);
  if (s.list->verticalScrollBar()->maximum() <= 0 || s.list->verticalScrollBar()->value() == before)
    st.SkipWithError("the list did not scroll");
}

void BM_PlainListViewWheelStep(benchmark::State& st) {
  Scene& s = scene();
  int direction = -1;
  for (auto _ : st) wheelStep(s.plain, direction);
  if (s.plain->verticalScrollBar()->maximum() <= 0) st.SkipWithError("the list view did not scroll");
}

void BM_SidebarRebuild(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    s.list->setList(home::buildSidebar(s.state, s.in));
    benchmark::DoNotOptimize(s.list->rowCount());
  }
  if (s.list->rowCount() < 100) st.SkipWithError("the sidebar is nearly empty");
}

// The builder alone, to tell its share of the rebuild.
void BM_BuildSidebarOnly(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    home::SideList list = home::buildSidebar(s.state, s.in);
    benchmark::DoNotOptimize(list.items.size());
  }
}

// The project order the home view works out on each notification.
void BM_ProjectsByActivity(benchmark::State& st) {
  Scene& s = scene();
  std::vector<Json> projects(s.state.projects().begin(), s.state.projects().end());
  std::vector<Json> chats(s.state.threads().begin(), s.state.threads().end());
  for (auto _ : st) benchmark::DoNotOptimize(project_tree::sortProjectsByActivity(projects, chats).size());
}
BENCHMARK(BM_ProjectsByActivity)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_SidebarListWheelStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainListViewWheelStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SidebarRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSidebarOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const auto ours = reporter.of("BM_SidebarListWheelStep");
    const auto plain = reporter.of("BM_PlainListViewWheelStep");
    const auto rebuild = reporter.of("BM_SidebarRebuild");
    const auto build = reporter.of("BM_BuildSidebarOnly");
    std::printf("wheel step: sidebar %.1f us, list view %.1f us; rebuild %.1f us (builder %.1f us)\n",
                ours.realTime, plain.realTime, rebuild.realTime, build.realTime);
    reportRatio("sidebar-wheel-step/list-view", ours.realTime, plain.realTime, Want::AtMost, 1.5);
    reportRatio("sidebar-rebuild/8ms", rebuild.realTime, kRebuildTargetUs, Want::AtMost, 1.0);
  });
}
