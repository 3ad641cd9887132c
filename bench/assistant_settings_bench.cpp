// One settings change on the built assistant settings page (the merge into
// the hub, the in-place rebuild of every block, the paint of its first
// screen) against building the page anew from the same info and painting
// the same screen, in one run.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <memory>

#include "assistant_settings/assistant_page.h"
#include "state/assistant_hub.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr double kTarget = 0.2;
constexpr int kWidth = 860, kHeight = 680;

Json record() {
  Json mcp = Json::array();
  for (int i = 0; i < 3; ++i)
    mcp.push_back({{"server", "sms"}, {"tool", "inbox"}, {"args", {{"limit", 20 + i}}}, {"label", "SMS " + std::to_string(i)}});
  Json vip = Json::array();
  for (int i = 0; i < 20; ++i) vip.push_back("sender" + std::to_string(i) + "@example.com");
  return {{"settings",
           {{"enabled", true}, {"name", "Помощник"}, {"persona", "Коротко и по делу."}, {"avatar", "fox"},
            {"access", "limited"}, {"task_check", true}, {"fact_check", true}, {"guardian", true},
            {"task_sandbox", false}, {"executor_id", "mac-1"}, {"check_every_min", 5}, {"meeting_lead_min", 15},
            {"notify_level", 2}, {"otp_show", false}, {"geo_on", false}, {"podcast_digest", false},
            {"weekly_report", true},
            {"quiet", {{"on", true}, {"from", "23:00"}, {"to", "07:30"}, {"urgent_breaks", true}}},
            {"digest", {{"morning", "08:30"}, {"evening", "20:00"}, {"empty", false}}},
            {"duty", {{"on", true}, {"every_min", 60}, {"checklist", "Рейсы; встречи"}}},
            {"rules", {{"vip", vip}, {"mute", {"noreply@"}}, {"keywords", {"срочно", "счёт"}}}},
            {"sources", {{"gmail", true}, {"calendar", true}, {"mcp", mcp}}}}},
          {"state", {{"paused", false}, {"counts", {{"today", 14}, {"important_today", 3}}}}},
          {"connected", {{"gmail", true}, {"calendar", true}}},
          {"machines", {{{"id", "mac-1"}, {"name", "Ноутбук"}, {"online", true}}}},
          {"mcp_servers", {{{"name", "sms"}, {"tools", {{{"name", "inbox"}}}}}}}};
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Scene {
  AssistantHub hub{nullptr};
  QWidget window;
  QImage frame{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};

  Scene() {
    hub.set(record());
    window.resize(kWidth + 40, 900);
    window.show();
  }
  assistant_settings::AssistantPageSession session() {
    assistant_settings::AssistantPageSession s;
    s.hub = [this] { return &hub; };
    s.api = [] { return std::shared_ptr<Api>(); };
    s.syncThread = [](const Json&) {};
    s.say = [](const QString&, bool) {};
    s.models = [] { return Json::array({{{"id", "m1"}}}); };
    s.machines = [] { return Json::array(); };
    return s;
  }
  assistant_settings::AssistantPage* build() {
    auto* page = new assistant_settings::AssistantPage(session(), 700, &window);
    page->resize(kWidth, page->heightForWidth(kWidth) > 0 ? page->heightForWidth(kWidth) : page->sizeHint().height());
    page->show();
    settle();
    return page;
  }
  // What the settings window shows of the page: its first screen.
  void paint(QWidget* page) {
    QPainter p(&frame);
    page->render(&p, QPoint(), QRegion(0, 0, kWidth, kHeight));
  }
};

// Made on first use and dropped before the application goes.
std::unique_ptr<Scene>& held() {
  static std::unique_ptr<Scene> s;
  return s;
}

Scene& scene() {
  if (!held()) held() = std::make_unique<Scene>();
  return *held();
}

void BM_ChangeOnBuiltPage(benchmark::State& st) {
  Scene& s = scene();
  auto* page = s.build();
  bool otp = false;
  for (auto _ : st) {
    otp = !otp;
    const AssistantInfo& info = *s.hub.info();
    s.hub.set(info.copyWith(info.settings.merged(Json{{"otp_show", otp}})));
    page->rebuild();
    settle();
    s.paint(page);
  }
  delete page;
  settle();
}

// The paint alone, to split the change's figure.
void BM_PaintOnly(benchmark::State& st) {
  Scene& s = scene();
  auto* page = s.build();
  for (auto _ : st) s.paint(page);
  delete page;
  settle();
}

void BM_BuildAnew(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    auto* page = s.build();
    s.paint(page);
    st.PauseTiming();
    delete page;
    settle();
    st.ResumeTiming();
  }
}

BENCHMARK(BM_ChangeOnBuiltPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BuildAnew)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  const int status = runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    const auto change = medianOf(reporter, "BM_ChangeOnBuiltPage/min_time:1.000/real_time");
    const auto anew = medianOf(reporter, "BM_BuildAnew/min_time:1.000/real_time");
    const auto paint = medianOf(reporter, "BM_PaintOnly/min_time:1.000/real_time");
    std::printf("assistant settings page: one change %.2f ms (its paint %.2f ms), built anew %.2f ms\n",
                change.realTime, paint.realTime, anew.realTime);
    reportRatio("assistant-settings/change-vs-anew", change.realTime, anew.realTime, Want::AtMost, kTarget);
  });
  held().reset();
  return status;
}
