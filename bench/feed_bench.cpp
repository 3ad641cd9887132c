// The feed with 10,000 messages in a 900 x 800 window, scrolled by wheel
// notches from the newest end to the oldest: each step's scroll, layout and
// paint (rendered into an image), its mean and 99th percentile against the
// 16.7 ms of a 60 Hz frame.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kMessages = 10'000;
constexpr double kFrameUs = 1e6 / 60;

const char* const kSentences[] = {
    "Привет! Посмотри, пожалуйста, последний вариант отчёта.",
    "Сводка за неделю готова, цифры сходятся с прошлым месяцем.",
    "Я бы начал с малого: сначала проверить гипотезу на одном складе.",
    "The build passes locally but fails on the runner with a timeout in the upload step.",
    "Можно ли перенести встречу на четверг, после обеда?",
    "Вот три варианта заголовка, выбирай тот, что ближе к тону статьи.",
    "Ошибка воспроизводится только при медленном соединении и длинной истории чата.",
    "Let me know if the numbers in the second table look off to you.",
    "Список покупок: молоко, хлеб, яблоки, кофе и что-нибудь к чаю.",
    "Если коротко, то да, но с оговорками про сроки и бюджет.",
    "Текст договора я сверил, замечания оставил в комментариях на полях.",
    "Kavri, сократи это письмо до трёх предложений и сделай тон мягче.",
};

struct Scene {
  QWidget window;
  feed::FeedView* view = nullptr;
  std::vector<QString> texts;
  std::shared_ptr<FeedList> list = std::make_shared<FeedList>();
  QImage image{900, 800, QImage::Format_ARGB32_Premultiplied};

  Scene() {
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> sentences(1, 5);
    std::uniform_int_distribution<int> pick(0, int(std::size(kSentences)) - 1);
    texts.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      const int n = i % 997 == 0 ? 40 : sentences(random);  // a few long replies
      QString text;
      for (int k = 0; k < n; ++k) {
        if (k) text += (k % 3 == 0) ? QStringLiteral("\n") : QStringLiteral(" ");
        text += QString::fromUtf8(kSentences[pick(random)]);
      }
      texts.push_back(std::move(text));
      list->entries.push_back({"m" + QString::number(i), FeedEntryKind::message, i});
    }
    list->width = 760;
    list->pad = 20;

    view = new feed::FeedView(&window);
    const QColor ink = AppTokens::of(view).text;
    feed::RowSource source;
    source.make = [this, ink](const FeedEntry& e, const feed::BlockPtr& old) -> feed::BlockPtr {
      if (old) return old;
      return std::make_shared<feed::TextBlock>(texts[std::size_t(e.message)], AppText::body(), ink);
    };
    source.estimate = [this](const FeedEntry& e, qreal width) {
      const qreal perLine = std::max<qreal>(1, width / 7.5);
      return std::ceil(texts[std::size_t(e.message)].size() / perLine) * 22;
    };
    view->setSource(std::move(source));
    view->setGeometry(0, 0, 900, 800);
    window.resize(900, 800);
    window.show();
    QCoreApplication::processEvents();
    view->setList(list, {});
    view->layoutNow();
  }

  // One notch towards the older end, then a frame rendered into the image.
  void step() {
    const QPointF at(450, 400);
    QWheelEvent ev(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &ev);
    view->viewport()->render(&image);
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

struct Sweep {
  double meanUs = 0, p99Us = 0;
  int steps = 0;
} sweep;

void BM_FeedWheelSweep(benchmark::State& st) {
  Scene& s = scene();
  std::vector<double> us;
  for (auto _ : st) {
    s.view->jumpTo(0);
    s.view->layoutNow();
    us.clear();
    QElapsedTimer t;
    while (s.view->offset() < s.view->maxOffset() && us.size() < 200'000) {
      t.start();
      s.step();
      us.push_back(t.nsecsElapsed() / 1000.0);
    }
  }
  if (us.size() < 100 || s.view->offset() < s.view->maxOffset()) {
    st.SkipWithError("the feed did not scroll to its oldest end");
    return;
  }
  std::vector<double> sorted = us;
  std::sort(sorted.begin(), sorted.end());
  sweep.steps = int(us.size());
  sweep.meanUs = std::accumulate(us.begin(), us.end(), 0.0) / double(us.size());
  sweep.p99Us = sorted[std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * 0.99))];
  st.counters["steps"] = sweep.steps;
  st.counters["mean_ratio"] = sweep.meanUs / kFrameUs;
  st.counters["p99_ratio"] = sweep.p99Us / kFrameUs;
  st.counters["rows_made"] = s.view->rowsMade();
}

BENCHMARK(BM_FeedWheelSweep)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    std::printf("feed wheel sweep: %d steps, mean %.1f us, p99 %.1f us, frame %.1f us\n",
                sweep.steps, sweep.meanUs, sweep.p99Us, kFrameUs);
    reportRatio("feed-wheel-step-mean/frame", sweep.meanUs, kFrameUs, Want::AtMost, 0.25);
    reportRatio("feed-wheel-step-p99/frame", sweep.p99Us, kFrameUs, Want::AtMost, 0.5);
  });
}
