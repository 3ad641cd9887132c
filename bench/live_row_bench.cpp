// A live reply with 300 actions, 60 thoughts and 20 KB of text in a chat of
// 200 messages: one live tick (a delta arrives, only the live row is rebuilt
// and laid out) against one rebuild of the chat screen's entry list after
// the same delta, both on the same screen in this run, five runs of each in
// random turns; and the slowest 1 % of all ticks against the 16.7 ms of a
// 60 Hz frame. Deltas are words with a paragraph end every 40; the text goes
// back to 20 KB outside the timing.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/api.h"
#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "platform/secrets.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "state/live_turn.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kMessages = 200;
constexpr int kActions = 300;
constexpr int kThoughts = 60;
constexpr double kFrameMs = 1000.0 / 60;

// The app's wiring, as its start builds it (main sets it before any run).
std::shared_ptr<core::Wiring> appWiring;

struct Scene {
  std::shared_ptr<Api> api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api, false, appWiring};
  QWidget window;
  ChatState* screen = nullptr;

  Scene() {
    state.currentThread = Json{{"id", "c1"}, {"title", "Агент за работой"}};
    Json messages = Json::array();
    for (int i = 0; i < kMessages; ++i)
      messages.push_back(Json{{"id", "m" + std::to_string(i)},
                              {"role", i % 2 ? "assistant" : "user"},
                              {"text", "Сообщение номер " + std::to_string(i) + " с текстом на строку-другую"},
                              {"created_at", "2026-01-02T10:00:00Z"}});
    state.messages = std::move(messages);
    // The turn's moments in UTC, as the app state's clock gives them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    state.liveTurn = Json{{"id", "t-live"}};
    state.live = std::make_shared<LiveTurn>(QStringLiteral("t-live"), std::nullopt, std::nullopt, Json(), now);
    LiveTurn& live = *state.live;
    const char* tools[] = {"run", "read_file", "web_fetch", "search_files", "edit_file"};
    for (int i = 1; i <= kActions; ++i) {
      const QString id = QStringLiteral("a%1").arg(i);
      live.actions.set(id, Json{{"id", id.toStdString()},
                                {"seq", i},
                                {"tool", tools[i % 5]},
                                {"status", i == kActions ? "running" : "done"},
                                {"summary", "src/module" + std::to_string(i) + ".js"}});
      live.actionSeenAt.insert(id, now.addSecs(i - kActions));
    }
    for (int n = 1; n <= kThoughts; ++n) {
      QString text = QStringLiteral("**Шаг %1**\n\n").arg(n);
      for (int k = 0; k < 8; ++k) text += QStringLiteral("Смотрю, что изменилось в модуле и что проверить дальше. ");
      live.steps.emplace(n, ActivityStep(n, QStringLiteral("thinking"), qint64(n) * kActions / kThoughts - 1, text,
                                         n == kThoughts ? std::nullopt : std::optional<double>(2.5)));
    }
    // Paragraphs of a few lines, as a long answer is written.
    for (int p = 1; live.text.size() < 20'000; ++p) {
      live.text += QStringLiteral("Абзац %1. ").arg(p);
      for (int k = 0; k < 5; ++k) live.text += QStringLiteral("Пишу ответ по шагам: что сделано и что осталось. ");
      live.text += QStringLiteral("\n\n");
    }
    baseText = live.text;
    live.lastEventAt = now;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new ChatState(Chat{.state = &state}, chattest::testHooks(), &window);
    layout->addWidget(screen);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    screen->build();
    screen->feedRows()->layoutNow();
  }
  // One delta as a model streams them: a word, and a paragraph end every 40.
  void delta() {
    static const QString words[] = {QStringLiteral("проверяю "), QStringLiteral("модуль "),
                                    QStringLiteral("и "), QStringLiteral("пишу "), QStringLiteral("ответ, ")};
    LiveTurn& live = *state.live;
    live.text += words[deltas % 5];
    if (++deltas % 40 == 0) live.text += QStringLiteral("\n\n");
    live.lastEventAt = QDateTime::currentDateTimeUtc();
  }
  // Back to 20 KB of text once it grew by 4 KB (outside the timing).
  bool grown() const { return state.live->text.size() > baseText.size() + 4000; }
  void shrink() {
    state.live->text = baseText;
    deltas = 0;
    state.liveTick.bump();
    screen->feedRows()->layoutNow();
  }
  QString baseText;
  int deltas = 0;
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

std::vector<double> tickMs;

void BM_LiveTick(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.grown()) {
      st.PauseTiming();
      s.shrink();
      st.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    s.delta();
    s.state.liveTick.bump();
    s.screen->feedRows()->layoutNow();
    tickMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (!s.screen->feedRows()->rowBlock(QStringLiteral("live-t-live"))) st.SkipWithError("no live row");
}
BENCHMARK(BM_LiveTick)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

void BM_ScreenRebuild(benchmark::State& st) {
  Scene& s = scene();
  for (auto _ : st) {
    if (s.grown()) {
      st.PauseTiming();
      s.shrink();
      st.ResumeTiming();
    }
    s.delta();
    s.screen->build();
    s.screen->feedRows()->layoutNow();
  }
}
BENCHMARK(BM_ScreenRebuild)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  // The blocks, forms, charts and action cards of replies, as the app's start has them.
  appWiring = shell::productionWiring();
  // Five runs of each in random turns, each side's fastest compared: the
  // machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& r) {
    reportRatio("live-tick/screen-rebuild", r.fastest("BM_LiveTick/min_time:0.500/real_time").realTime,
                r.fastest("BM_ScreenRebuild/min_time:0.500/real_time").realTime, Want::AtMost, 0.25);
    std::vector<double> sorted = tickMs;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    reportRatio("live-tick-p99/frame", p99, kFrameMs, Want::AtMost, 1.0);
  });
}
