// Typing into the model picker: each keystroke filters 300 models of 13
// providers, rebuilds the groups with their limits and summaries, lays the
// picker out in its popover and paints the frame where it changed. Measured
// per keystroke, from the field's change to the painted frame, against one
// 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "model_picker/model_picker.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "ui/kit/field.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "app_state_peer.h"
#include "frame_spread.h"

namespace {

constexpr double kFrameUs = 16'700;
const char* const kProviders[] = {"claude", "claude2", "chatgpt", "zai", "gemini", "gemini2", "kimi",
                                  "qwen",   "grok",    "featherless", "orcarouter", "openrouter", "daduda"};

std::vector<double> keystrokes;
std::vector<double> firsts;  // the first keystroke of each search

void BM_PickerKeystroke(benchmark::State& bench) {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  state.shelfFor = {};  // keeps nothing on the disk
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
  AppStatePeer::setModelsData(state, Json{{"models", models}});
  AppStatePeer::limits(state) = limits;
  AppStatePeer::chipFacts(state)[QStringLiteral("billing")] = Json{{"cards", cards}};
  // As the app holds it: the popover over a window, the picker scrolling in
  // its card; the fade is over before typing starts.
  QWidget window;
  window.resize(900, 700);
  AppMotion::setDisableAnimations(&window, true);
  window.show();
  auto* popover = new ModelPopover(&window, QRect(window.mapToGlobal(QPoint(760, 640)), QSize(116, 28)), &state);
  popover->show();
  ModelPicker& picker = *popover->picker();
  QLineEdit* field = picker.searchField()->lineEdit();
  // A moment between opening and the first keystroke: the picker uses the
  // idle turns to make the rows a search shows.
  const auto idle = [] {
    for (int i = 0; i < 100; ++i) QApplication::processEvents();
  };
  idle();
  const QString word = QStringLiteral("gemma");
  for (auto _ : bench) {
    for (int n = 1; n <= word.size(); ++n) {
      const auto t0 = std::chrono::steady_clock::now();
      field->setText(word.left(n));
      // The rows shown and laid out, then the frame painted where it changed.
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
      const auto t1 = std::chrono::steady_clock::now();
      keystrokes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (n == 1) firsts.push_back(keystrokes.back());
    }
    field->clear();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    idle();
  }
  popover->dismiss();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (keystrokes.empty()) return;
    std::vector<double> sorted = keystrokes;
    std::sort(sorted.begin(), sorted.end());
    const auto [mean, p99, max, count] = spreadOf(sorted);
    std::printf("picker keystroke: mean %.0f us, p99 %.0f us over %zu keystrokes\n", mean, p99, sorted.size());
    std::printf("picker keystroke: p50 %.0f us, p90 %.0f us, slowest %.0f us\n", sorted[sorted.size() / 2],
                sorted[sorted.size() * 9 / 10], sorted.back());
    if (!firsts.empty())
      std::printf("picker first keystroke of a search: worst %.0f us\n", *std::max_element(firsts.begin(), firsts.end()));
    reportRatio("picker-keystroke-mean/frame", mean, kFrameUs, Want::AtMost, 0.5);
    reportRatio("picker-keystroke-p99/frame", p99, kFrameUs, Want::AtMost, 0.5);
  });
}
