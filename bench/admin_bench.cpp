// Typing into the models search of a user's profile: each keystroke
// regroups 1,000 models of 13 providers, rebuilds the shown rows, lays the
// page out and repaints what changed, as the window's own repaint does it.
// Measured per keystroke against one 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "frame_spread.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "admin/model_list.h"
#include "admin/user_profile_page.h"
#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "ui/kit/field.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

constexpr double kFrameUs = 16'700;
const char* const kProviders[] = {"claude", "claude2", "chatgpt", "zai", "gemini", "gemini2", "kimi",
                                  "qwen",   "grok",    "featherless", "orcarouter", "openrouter", "daduda"};

std::vector<double> keystrokes;

// Counts the paints one widget gets.
struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void type(QLineEdit* line, QChar c) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
  QCoreApplication::sendEvent(line, &press);
}

void BM_ModelsSearchKeystroke(benchmark::State& bench) {
  AppState state{std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory())};
  state.shelfFor = {};  // keeps nothing on the disk
  Json models = Json::array(), allowed = Json::array();
  for (int i = 0; i < 1000; ++i) {
    const std::string p = kProviders[i % 13];
    const std::string id = p + "/model-" + std::to_string(i);
    models.push_back(Json{{"id", id},
                          {"label", "Модель " + std::to_string(i) + (i % 7 ? " mini" : " gemma")},
                          {"provider", p},
                          {"hidden", i % 11 == 0}});
    if (i % 3 == 0) allowed.push_back(id);
  }
  const Json answer = {{"policy", {{"models_restricted", true}, {"allowed_models", allowed}, {"disabled_tools", Json::array()}}},
                       {"models", models},
                       {"providers", Json::array({{{"id", "claude"}, {"label", "Claude"}}, {{"id", "qwen"}, {"available", false}}})}};
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  auto* page = new admin::UserProfilePage(&state, Json{{"id", "u-1"}, {"username", "petr"}, {"active", true}},
                                          admin::UserProfileTab::models, {}, {}, &window);
  page->resize(640, 900);
  window.resize(640, 900);
  window.show();
  page->show();
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  page->applyAnswer(answer);
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  QLineEdit* line = page->modelSearch()->lineEdit();
  const QString word = QStringLiteral("gemma");
  PaintCount listPaints;
  page->modelList()->installEventFilter(&listPaints);
  for (auto _ : bench) {
    for (const QChar c : word) {
      const int before = listPaints.paints;
      const auto t0 = std::chrono::steady_clock::now();
      type(line, c);
      // The window's repaint runs from here, into its backing store.
      QApplication::processEvents();
      const auto t1 = std::chrono::steady_clock::now();
      keystrokes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (listPaints.paints == before) {
        bench.SkipWithError("a keystroke left the list unpainted");
        keystrokes.clear();
        return;
      }
    }
    // Emptied as a user would, so that the list shows all models again: a
    // bare clear() leaves the last word's rows behind an empty field.
    line->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(line, &erase);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_ModelsSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (keystrokes.empty()) return;
    const auto [mean, p99, max, count] = spreadOf(keystrokes);
    std::printf("models search keystroke: mean %.0f us, p99 %.0f us over %zu keystrokes\n", mean, p99, count);
    reportRatio("admin-models-keystroke-p99/frame", p99, kFrameUs, Want::AtMost, 0.5);
  });
}
