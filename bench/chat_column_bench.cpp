// One build of the chat column after a notice, with 10,000 messages loaded,
// and one relayout at the same width (which reuses the feed list), both on the
// same screen in this run, each the fastest of five turns, against the 16.7 ms
// of a 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QVBoxLayout>

#include <cstdio>

#include "api/api.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "ui/theme/app_theme.h"
#include "app_state_peer.h"
#include "chat_state_peer.h"

namespace {

constexpr int kMessages = 10'000;
constexpr double kFrameUs = 1e6 / 60;

struct Scene {
  std::shared_ptr<Api> api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  QWidget window;
  ChatState* screen = nullptr;

  Scene() {
    AppStatePeer::keepNothing(state);
    state.currentThread = Json{{"id", "c1"}, {"title", "Длинный чат"}};
    Json messages = Json::array();
    for (int i = 0; i < kMessages; ++i) {
      const int day = 1 + i / 400;
      char at[40];
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00Z", 1 + day / 28, 1 + day % 28, (i / 60) % 24,
                    i % 60);
      messages.push_back(Json{{"id", "m" + std::to_string(i)},
                              {"role", i % 2 ? "assistant" : "user"},
                              {"text", "Сообщение номер " + std::to_string(i) + " с текстом на строку-другую"},
                              {"created_at", at}});
    }
    state.messages = std::move(messages);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new ChatState(Chat{.state = &state}, chattest::testHooks(), &window);
    layout->addWidget(screen);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    screen->build();
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

void BM_RebuildAfterNotice(benchmark::State& st) {
  Scene& s = scene();
  int n = 0;
  for (auto _ : st) {
    s.state.notice = QStringLiteral("Сохранено ") + QString::number(++n);
    ++s.state.noticeSerial;
    s.screen->build();
    benchmark::DoNotOptimize(s.screen->feedList().get());
  }
  if (!s.screen->feedList() || s.screen->feedList()->entries.size() < std::size_t(kMessages))
    st.SkipWithError("the feed list is not made");
}

void BM_RelayoutSameWidth(benchmark::State& st) {
  Scene& s = scene();
  s.screen->build();
  const auto list = s.screen->feedList();
  const qreal width = s.screen->feedView()->widget()->width();
  for (auto _ : st) {
    ChatStatePeer::_buildFeed(*s.screen, width);
    benchmark::DoNotOptimize(s.screen->feedList().get());
  }
  if (s.screen->feedList() != list) st.SkipWithError("the relayout made the list again");
}

BENCHMARK(BM_RebuildAfterNotice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayoutSameWidth)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  // Five runs of each in random turns, each side's fastest against the frame:
  // the machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& reporter) {
    const auto rebuild = reporter.fastest("BM_RebuildAfterNotice");
    const auto relayout = reporter.fastest("BM_RelayoutSameWidth");
    std::printf("rebuild %.1f us, relayout %.1f us, frame %.1f us\n", rebuild.realTime, relayout.realTime,
                kFrameUs);
    reportRatio("chat-column-rebuild/frame", rebuild.realTime, kFrameUs, Want::AtMost, 0.3);
    reportRatio("chat-column-relayout/frame", relayout.realTime, kFrameUs, Want::AtMost, 0.3);
  });
}
