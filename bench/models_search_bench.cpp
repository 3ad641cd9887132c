// One keystroke in «Найти модель» on the models page over 14 providers of
// 300 models each: the groups filtered by the new text and the list brought
// up to date, laid out and painted on the UI thread, against one 60 Hz frame.
// The keystrokes type "sonnet 12" letter by letter and clear it again, so the
// first letter opens every group with hundreds of matches.

#include <benchmark/benchmark.h>

#include "bench_report.h"
#include "frame_spread.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "state/page_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "usage/models_page.h"
#include "usage/models_view.h"

namespace {

constexpr double kFrameUs = 16'700;

std::vector<double> strokes;

Json manageAnswer() {
  const char* providers[] = {"claude", "claude2", "chatgpt", "zai", "gemini", "gemini2", "kimi",
                             "qwen", "grok", "featherless", "orcarouter", "openrouter", "daduda", "custom"};
  const char* families[] = {"sonnet", "opus", "haiku", "flash", "pro", "mini", "coder", "vision", "max", "lite"};
  Json groups = Json::array();
  int position = 0;
  for (const char* p : providers) {
    Json list = Json::array();
    for (int i = 0; i < 300; ++i) {
      const std::string family = families[i % 10];
      const std::string id = std::string(p) + "/" + family + "-" + std::to_string(i);
      list.push_back({{"id", id},
                      {"label", std::string(p) + " · " + family + " " + std::to_string(i)},
                      {"version", std::to_string(i / 10)},
                      {"visible", i % 4 != 0},
                      {"superseded_by", i % 7 == 0 ? Json(id + "-new") : Json()},
                      {"latest", i % 9 == 0}});
    }
    groups.push_back({{"id", p}, {"position", position++}, {"state", "available"}, {"auto_new", true},
                      {"models", list}});
  }
  return {{"providers", groups}};
}

void BM_ModelsKeystroke(benchmark::State& bench) {
  auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  state.shelfFor = {};
  state.me = Json{{"id", "u-anna"}, {"role", "admin"}};
  PageCache::_own(api.get());
  PageCache::put(api.get(), models::ModelsPage::managePath(), manageAnswer());
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(900, 900);
  window.show();
  auto* page = new models::ModelsPage(&state, &window);
  page->resize(900, 900);
  page->show();
  page->repaint();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QString word = QStringLiteral("sonnet 12");
  std::vector<QString> texts;
  for (qsizetype i = 1; i <= word.size(); ++i) texts.push_back(word.left(i));
  for (qsizetype i = word.size() - 1; i >= 0; --i) texts.push_back(word.left(i));
  size_t turn = 0;
  for (auto _ : bench) {
    const QString text = texts[turn++ % texts.size()];
    const auto t0 = std::chrono::steady_clock::now();
    page->setQuery(text);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    page->repaint();
    const auto t1 = std::chrono::steady_clock::now();
    strokes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (page->groups().isEmpty() && !text.trimmed().isEmpty() && text.size() < 8) {
      bench.SkipWithError("the search found nothing");
      strokes.clear();
      break;
    }
    // The event loop's turn between two keystrokes.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  delete page;
  PageCache::clear();
}
BENCHMARK(BM_ModelsKeystroke)->Unit(benchmark::kMillisecond)->Iterations(72);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    if (strokes.empty()) return;
    const Spread s = spreadOf(strokes);
    std::printf("models search keystroke: mean %.0f us, p99 %.0f us, max %.0f us over %zu keystrokes\n", s.mean,
                s.p99, s.max, s.count);
    reportRatio("models-search-keystroke-p99/frame", s.p99, kFrameUs, Want::AtMost, 0.5);
  });
}
