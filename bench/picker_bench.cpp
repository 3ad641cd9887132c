// Typing into the model picker: each keystroke filters 300 models of 13
// providers, rebuilds the groups with their limits and summaries and lays
// the picker out and paints it. Measured per keystroke against one 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "picker/model_picker.h"
#include "state/app_state.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr double kFrameUs = 16'700;
const char* const kProviders[] = {"claude", "claude2", "chatgpt", "zai", "gemini", "gemini2", "kimi",
                                  "qwen",   "grok",    "featherless", "orcarouter", "openrouter", "daduda"};

std::vector<double> keystrokes;

void BM_PickerKeystroke(benchmark::State& bench) {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"))};
  Json models = Json::array({Json{{"id", "auto"}}});
  Json limits = Json::object(), cards = Json::array();
  for (int i = 0; i < 300; ++i) {
    const std::string p = kProviders[i % 13];
    models.push_back(Json{{"id", p + "/model-" + std::to_string(i)},
                          {"label", "Модель " + std::to_string(i) + (i % 7 ? " mini" : " gemma")},
                          {"provider", p},
                          {"description", "Заметка о модели " + std::to_string(i)}});
  }
  for (const char* p : kProviders) {
    limits[p] = Json{{"windows", Json::array({Json{{"used_percent", 42}, {"seconds", 18000}, {"label", "5 часов"}},
                                              Json{{"used_percent", 71}, {"label", "неделя (mini)"}}})}};
    cards.push_back(Json{{"provider", p}, {"status", "active"}, {"balance", {{"usd", 12.5}}}});
  }
  state.setModelsData(Json{{"models", models}});
  state.limits = limits;
  state.chipFacts[QStringLiteral("billing")] = Json{{"cards", cards}};
  // As the popover holds it: the picker scrolls inside a card of bounded height.
  QScrollArea area;
  area.setFrameShape(QFrame::NoFrame);
  area.setWidgetResizable(true);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* owned = new ModelPicker(&state, {});
  ModelPicker& picker = *owned;
  area.setWidget(owned);
  area.resize(380, 640);
  area.show();
  // A moment between opening and the first keystroke: the picker uses the
  // idle turns to make the rows a search shows.
  for (int i = 0; i < 100; ++i) QApplication::processEvents();
  const QString word = QStringLiteral("gemma");
  QImage frame(area.size() * area.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(area.devicePixelRatio());
  for (auto _ : bench) {
    for (int n = 1; n <= word.size(); ++n) {
      const auto t0 = std::chrono::steady_clock::now();
      picker.setQuery(word.left(n));
      // The new rows show and lay out at the next turn, inside the frame.
      QApplication::processEvents();
      picker.layout()->activate();
      // The list as the screen shows it: every visible row painted.
      area.render(&frame);
      const auto t1 = std::chrono::steady_clock::now();
      keystrokes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    picker.setQuery(QString());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppState::shelfFor = [](const QString&, const QString&) { return std::shared_ptr<FileShelf>(); };
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (keystrokes.empty()) return;
    std::vector<double> sorted = keystrokes;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : sorted) sum += v;
    const double mean = sum / double(sorted.size());
    const double p99 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    std::printf("picker keystroke: mean %.0f us, p99 %.0f us over %zu keystrokes\n", mean, p99, sorted.size());
    reportRatio("picker-keystroke-mean/frame", mean, kFrameUs, Want::AtMost, 0.5);
    reportRatio("picker-keystroke-p99/frame", p99, kFrameUs, Want::AtMost, 0.5);
  });
}
