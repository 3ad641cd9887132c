// The feed with 10,000 messages in a 900 x 800 window, scrolled by wheel
// notches from the newest end to the oldest: each step's scroll, layout and
// paint (rendered into an image), its mean and 99th percentile against the
// 16.7 ms of a 60 Hz frame.
//
// Then the chat screen's feed with 1,000 and with 10,000 messages against a
// QTextBrowser holding the same texts: the CPU time of one wheel notch with
// the frame it asks for (the paint, then the events it leaves queued). The
// sides take turns notch by notch over the same stretch of the newest end,
// so a busy machine slows each alike.
//
// Then a switch of theme in the chats of 1,000 and 10,000 messages, each
// window alone on screen: the switch with the window's paints after it (the
// rows within reach are made anew in the new colours) against the same
// paints without a switch.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include <time.h>

#include "api/api.h"
#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "platform/secrets.h"
#include "state/app_state.h"
#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "app_state_peer.h"
#include "frame_spread.h"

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
  s.window.show();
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
  // The later scenes are each alone on screen.
  s.window.hide();
  QCoreApplication::processEvents();
  if (us.size() < 100 || s.view->offset() < s.view->maxOffset()) {
    st.SkipWithError("the feed did not scroll to its oldest end");
    return;
  }
  const Spread spread = spreadOf(us);
  sweep.steps = int(spread.count);
  sweep.meanUs = spread.mean;
  sweep.p99Us = spread.p99;
  st.counters["steps"] = sweep.steps;
  st.counters["mean_ratio"] = sweep.meanUs / kFrameUs;
  st.counters["p99_ratio"] = sweep.p99Us / kFrameUs;
  st.counters["rows_made"] = s.view->rowsMade();
}

BENCHMARK(BM_FeedWheelSweep)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The chat screen against a QTextBrowser ---------------------------------

double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// The texts of a chat: short user questions, longer replies with markdown.
std::vector<std::string> chatTexts(int n) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sentences(1, 4);
  std::uniform_int_distribution<int> pick(0, int(std::size(kSentences)) - 1);
  std::vector<std::string> out;
  out.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    std::string text;
    if (i % 2 == 0) {
      text = kSentences[pick(random)];
    } else {
      text = std::string("**") + kSentences[pick(random)] + "**\n\n";
      const int k = sentences(random);
      for (int j = 0; j < k; ++j) text += std::string("- ") + kSentences[pick(random)] + "\n";
      text += std::string("\n") + kSentences[pick(random)];
    }
    out.push_back(std::move(text));
  }
  return out;
}

QImage& frameImage() {
  static QImage image(900, 800, QImage::Format_ARGB32_Premultiplied);
  return image;
}

void notch(QWidget* viewport, int delta) {
  const QPointF at(450, 400);
  QWheelEvent ev(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &ev);
  viewport->render(&frameImage());
  QCoreApplication::processEvents();
}

struct ChatScene {
  std::shared_ptr<Api> api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  AppState state{api};
  QWidget window;
  ChatState* screen = nullptr;

  explicit ChatScene(const std::vector<std::string>& texts) {
    AppStatePeer::keepNothing(state);
    const int n = int(texts.size());
    state.currentThread = Json{{"id", "c1"}, {"title", "Длинный чат"}};
    Json messages = Json::array();
    for (int i = 0; i < n; ++i) {
      // Counted back from the newest, so that both chats end on the same days.
      const int back = n - 1 - i;
      const int day = 300 - back / 40;
      char at[40];
      std::snprintf(at, sizeof at, "2025-%02d-%02dT%02d:%02d:00Z", 1 + (day / 28) % 12, 1 + day % 28,
                    (back / 60) % 24, back % 60);
      messages.push_back(Json{{"id", "m" + std::to_string(i)},
                              {"role", i % 2 ? "assistant" : "user"},
                              {"text", texts[std::size_t(i)]},
                              {"created_at", at}});
    }
    state.messages = std::move(messages);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new ChatState(Chat{.state = &state}, chattest::testHooks(), &window);
    layout->addWidget(screen);
    window.resize(900, 800);
    window.show();
    QCoreApplication::processEvents();
    screen->build();
    QCoreApplication::processEvents();
    if (feed::FeedView* view = screen->feedRows()) view->layoutNow();
  }
  feed::FeedView* view() const { return screen->feedRows(); }
};

struct BrowserScene {
  QTextBrowser browser;

  explicit BrowserScene(const std::vector<std::string>& texts) {
    QString all;
    for (const std::string& t : texts) {
      all += QString::fromStdString(t);
      all += QStringLiteral("\n\n");
    }
    browser.setPlainText(all);
    browser.resize(900, 800);
    browser.show();
    QCoreApplication::processEvents();
    browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
  }
};

struct Notches {
  double chat1k = 0, chat10k = 0, browser1k = 0, browser10k = 0;
  int steps = 0;
} notches;

void BM_ChatNotches(benchmark::State& st) {
  const auto small = chatTexts(1'000);
  const auto large = chatTexts(10'000);
  ChatScene chat1k(small), chat10k(large);
  BrowserScene browser1k(small), browser10k(large);
  if (!chat1k.view() || !chat10k.view() || !chat1k.view()->hasPosition()) {
    st.SkipWithError("the chat screen has no feed");
    return;
  }
  // The stretch both chats have: half of the smaller one.
  const qreal stretch = chat1k.view()->maxOffset() / 2;
  QScrollBar* bar1k = browser1k.browser.verticalScrollBar();
  QScrollBar* bar10k = browser10k.browser.verticalScrollBar();
  const int browserStretch = bar1k->maximum() / 2;
  double spent[4] = {};
  int steps = 0;
  auto chatStep = [](ChatScene& c, qreal limit, double& sum) {
    feed::FeedView* v = c.view();
    if (v->offset() >= limit) {
      v->jumpTo(0);
      v->layoutNow();
      QCoreApplication::processEvents();
    }
    const double t = threadCpuUs();
    notch(v->viewport(), 120);
    sum += threadCpuUs() - t;
  };
  auto browserStep = [](BrowserScene& b, QScrollBar* bar, int limit, double& sum) {
    if (bar->value() <= bar->maximum() - limit) {
      bar->setValue(bar->maximum());
      QCoreApplication::processEvents();
    }
    const double t = threadCpuUs();
    notch(b.browser.viewport(), 120);
    sum += threadCpuUs() - t;
  };
  for (auto _ : st) {
    for (int i = 0; i < 400; ++i) {
      chatStep(chat1k, stretch, spent[0]);
      chatStep(chat10k, stretch, spent[1]);
      browserStep(browser1k, bar1k, browserStretch, spent[2]);
      browserStep(browser10k, bar10k, browserStretch, spent[3]);
      ++steps;
    }
  }
  notches.steps = steps;
  notches.chat1k = spent[0] / steps;
  notches.chat10k = spent[1] / steps;
  notches.browser1k = spent[2] / steps;
  notches.browser10k = spent[3] / steps;
  st.counters["chat_1k_us"] = notches.chat1k;
  st.counters["chat_10k_us"] = notches.chat10k;
  st.counters["browser_1k_us"] = notches.browser1k;
  st.counters["browser_10k_us"] = notches.browser10k;
}

BENCHMARK(BM_ChatNotches)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Switches {
  double install = 0, first1k = 0, first10k = 0, repaint1k = 0, repaint10k = 0;
} switches;

// Each chat alone on screen, 40 turns: a switch with the window's two paints
// after it (the second takes what the first left queued), then two bare
// repaints of the window.
void switchTurns(ChatScene& c, double& install, double& switched, double& bare) {
  const auto paint = [&c] {
    c.window.repaint();
    QCoreApplication::processEvents();
  };
  c.window.show();
  QCoreApplication::processEvents();
  double spent[3] = {};
  bool dark = false;
  constexpr int kTurns = 40;
  for (int i = 0; i < kTurns; ++i) {
    dark = !dark;
    double t = threadCpuUs();
    AppTheme::install(kavriTheme(dark ? Brightness::dark : Brightness::light));
    spent[0] += threadCpuUs() - t;
    paint();
    paint();
    spent[1] += threadCpuUs() - t;
    t = threadCpuUs();
    paint();
    paint();
    spent[2] += threadCpuUs() - t;
  }
  AppTheme::install(kavriTheme(Brightness::light));
  c.window.hide();
  QCoreApplication::processEvents();
  install = spent[0] / kTurns;
  switched = spent[1] / kTurns;
  bare = spent[2] / kTurns;
}

void BM_ChatThemeSwitch(benchmark::State& st) {
  ChatScene chat1k(chatTexts(1'000)), chat10k(chatTexts(10'000));
  if (!chat1k.view() || !chat10k.view() || !chat10k.view()->hasPosition()) {
    st.SkipWithError("the chat screen has no feed");
    return;
  }
  chat1k.window.hide();
  chat10k.window.hide();
  for (auto _ : st) {
    double ignored = 0;
    switchTurns(chat1k, ignored, switches.first1k, switches.repaint1k);
    switchTurns(chat10k, switches.install, switches.first10k, switches.repaint10k);
  }
  st.counters["install_us"] = switches.install;
  st.counters["switch_1k_us"] = switches.first1k;
  st.counters["switch_10k_us"] = switches.first10k;
  st.counters["repaint_10k_us"] = switches.repaint10k;
}

BENCHMARK(BM_ChatThemeSwitch)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    std::printf("chat notch: %d steps, 1,000 messages %.0f us, 10,000 %.0f us; QTextBrowser %.0f us, %.0f us\n",
                notches.steps, notches.chat1k, notches.chat10k, notches.browser1k, notches.browser10k);
    reportRatio("feed-chat-notch-10000/1000", notches.chat10k, notches.chat1k, Want::AtMost, 1.2);
    reportRatio("feed-chat-notch-1000/textbrowser", notches.chat1k, notches.browser1k, Want::AtMost, 1.5);
    reportRatio("feed-chat-notch-10000/textbrowser", notches.chat10k, notches.browser10k, Want::AtMost, 1.5);
    std::printf("theme switch: install %.0f us; with the window's paints after it: 1,000 messages %.0f us, "
                "10,000 %.0f us; the same paints bare %.0f us, %.0f us\n",
                switches.install, switches.first1k, switches.first10k, switches.repaint1k, switches.repaint10k);
    reportRatio("feed-theme-switch-10000/1000", switches.first10k, switches.first1k, Want::AtMost, 1.3);
    reportRatio("feed-theme-switch/repaint", switches.first10k, switches.repaint10k, Want::AtMost, 4);
    reportRatio("feed-theme-switch/frame", switches.first10k, kFrameUs, Want::AtMost, 2);
  });
}
