// A 200-move drag of the speech speed slider on the built assistant settings
// page: each move merges the speed into the hub, refreshes the page in place
// and paints the screen that shows the slider. Its 99th percentile is given
// against the 16.7 ms of a 60 Hz frame.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "assistant_settings/assistant_page.h"
#include "state/assistant_hub.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr double kFrameMs = 16.7, kTarget = 0.5;
constexpr int kWidth = 860, kHeight = 680, kMoves = 200, kRounds = 5;

Json record() {
  return {{"settings",
           {{"enabled", true}, {"name", "Помощник"}, {"persona", "Коротко и по делу."}, {"avatar", "fox"},
            {"access", "limited"}, {"task_check", true}, {"check_every_min", 5}, {"meeting_lead_min", 15},
            {"notify_level", 2}, {"otp_show", false}, {"geo_on", false}, {"weekly_report", true},
            {"quiet", {{"on", true}, {"from", "23:00"}, {"to", "07:30"}}},
            {"digest", {{"morning", "08:30"}, {"evening", "20:00"}}},
            {"sources", {{"gmail", true}, {"calendar", true}}},
            {"live_voice", true}, {"live_provider", "auto"}, {"live_voices", {{"gemini", "kore"}}},
            {"live_style", "friend"}, {"voice", "ru"}, {"listen_lang", "auto"}, {"voice_speed", 1.0},
            {"gentle_pauses", true}}},
          {"state", {{"paused", false}}},
          {"connected", {{"gmail", true}, {"calendar", true}, {"gemini_key", {{"ready", true}, {"mode", "key"}}},
                         {"xai", {{"ready", false}}}}},
          {"voices", {{{"id", "ru"}, {"label", "Русский · Ирина"}}, {{"id", "en-us"}, {"label", "English · Amy"}}}}};
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  std::vector<double> p99s, medians, refreshes;
  for (int round = 0; round < kRounds; ++round) {
    AssistantHub hub(nullptr);
    hub.set(record());
    QWidget window;
    window.resize(kWidth + 40, 900);
    window.show();
    assistant_settings::AssistantPageSession s;
    s.hub = [&hub] { return &hub; };
    s.api = [] { return std::shared_ptr<Api>(); };
    s.syncThread = [](const Json&) {};
    s.say = [](const QString&, bool) {};
    s.models = [] { return Json::array({{{"id", "m1"}}}); };
    s.machines = [] { return Json::array(); };
    auto* page = new assistant_settings::AssistantPage(s, 700, &window);
    page->resize(kWidth, page->sizeHint().height());
    page->show();
    settle();
    auto* slider = page->findChild<QSlider*>(QStringLiteral("assistant-speed"));
    if (!slider) {
      std::fprintf(stderr, "no speed slider on the page\n");
      return 1;
    }
    // The screen the settings window shows while the slider is under the pointer.
    const int top = std::max(0, slider->mapTo(page, QPoint(0, 0)).y() - kHeight / 2);
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> moves, refresh;
    slider->setSliderDown(true);
    for (int i = 0; i < kMoves; ++i) {
      const int step = (i / 24) % 2 == 0 ? i % 24 : 24 - i % 24;
      // What other parts of the page animate runs between moves, not in them.
      settle();
      const auto start = std::chrono::steady_clock::now();
      slider->setValue(step);
      QCoreApplication::sendPostedEvents();
      const auto painting = std::chrono::steady_clock::now();
      refresh.push_back(std::chrono::duration<double, std::milli>(painting - start).count());
      QPainter p(&frame);
      page->render(&p, QPoint(), QRegion(0, top, kWidth, kHeight));
      p.end();
      moves.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    {
      // The release would send the speed; there is no server here.
      const QSignalBlocker quiet(slider);
      slider->setSliderDown(false);
    }
    delete page;
    settle();
    p99s.push_back(percentile(moves, 0.99));
    medians.push_back(percentile(moves, 0.5));
    refreshes.push_back(percentile(refresh, 0.5));
  }
  const double p99 = percentile(p99s, 0.5), median = percentile(medians, 0.5);
  std::printf("of a move: merge and refresh %.2f ms (median), the rest painting\n", percentile(refreshes, 0.5));
  const double ratio = p99 / kFrameMs;
  std::printf("speed slider drag, %d moves x %d rounds: median %.2f ms, p99 %.2f ms; p99 / %.1f ms = %.3f (target <= %.1f) %s\n",
              kMoves, kRounds, median, p99, kFrameMs, ratio, kTarget, ratio <= kTarget ? "ok" : "OVER");
  AppTheme::uninstall();
  return ratio <= kTarget ? 0 : 1;
}
