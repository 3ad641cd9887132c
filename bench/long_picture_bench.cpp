// The longest stall of the UI thread while a 12,000 px reply becomes a
// two-part long picture: a 1 ms timer on the UI thread notes the widest gap
// between its ticks for the whole render (painting each part runs on the UI
// thread, encoding it on a worker). Against a 50 ms frame budget.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "bench_report.h"
#include "reply_extras/long_image.h"
#include "reply/markdown_cache.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr double kBudgetMs = 50;
double g_longestMs = 0;

QString tallReply() {
  QString text;
  for (int i = 1; i <= 190; ++i) text += QStringLiteral("День %1: прогулка по центру и ужин у реки.\n\n").arg(i);
  return text;
}

void BM_TwoPartPicture(benchmark::State& state) {
  const QString text = tallReply();
  for (auto _ : state) {
    reply_extras::LongImageRequest request;
    request.body = [text](std::shared_ptr<rich::SnapshotWaiter> waiter) -> feed::BlockPtr {
      return feed::buildReplyBody(feed::replyBodyStyle(AppTokens::light(), true), text, {}, waiter,
                                  &AppTokens::light());
    };
    request.date = QDateTime::currentDateTime();
    int parts = 0;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    tick.start();
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<> {
      auto result = co_await reply_extras::renderLongImage(std::move(request));
      parts = result ? int(result->parts.size()) : 0;
      done = true;
      loop.quit();
    };
    auto task = run();
    if (!done) loop.exec();
    tick.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    if (parts != 2) state.SkipWithError(("the reply made " + std::to_string(parts) + " parts, not two").c_str());
    g_longestMs = std::max(g_longestMs, longest / 1e6);
  }
  state.counters["longest_stall_ms"] = g_longestMs;
}
BENCHMARK(BM_TwoPartPicture)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    std::printf("longest UI-thread stall while making a two-part picture of a 12,000 px reply: %.1f ms "
                "(budget %.0f ms)\n",
                g_longestMs, kBudgetMs);
    reportRatio("long-picture-stall/frame-budget", g_longestMs, kBudgetMs, Want::AtMost, 1.0);
  });
}
