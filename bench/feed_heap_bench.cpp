// Heap in use by a chat of 2,000 messages (some with links) shown in the feed
// with the search open and scrolled from the newest end to the oldest,
// against the same texts as one word-wrapped QLabel per message in a
// QScrollArea scrolled the same way. Both sit in a window of the same size
// that is shown and painted before the heap is first read, so its backing
// store and the shared font caches count for neither side.

#include <benchmark/benchmark.h>

#include "bench_report.h"

#include <malloc.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_view.h"
#include "feed/message_rows.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"

namespace {

constexpr int kMessages = 2'000;
constexpr int kWidth = 900, kHeight = 800;
constexpr int kColumn = 760;

const char* const kSentences[] = {
    "Привет! Посмотри, пожалуйста, последний вариант отчёта.",
    "Сводка за неделю готова, цифры сходятся с прошлым месяцем.",
    "Я бы начал с малого: сначала проверить гипотезу на одном складе.",
    "The build passes locally but fails on the runner with a timeout in the upload step.",
    "Можно ли перенести встречу на четверг, после обеда?",
    "Вот ссылка на черновик: https://docs.example.com/d/1Xy7/edit, посмотри раздел про сроки.",
    "Ошибка воспроизводится только при медленном соединении и длинной истории чата.",
    "Let me know if the numbers in the second table look off (https://sheets.example.com/s/42).",
    "Список покупок: молоко, хлеб, яблоки, кофе и что-нибудь к чаю.",
    "Если коротко, то да, но с оговорками про сроки и бюджет.",
};

std::size_t heapInUse() { return mallinfo2().uordblks; }

struct Texts {
  Json messages = Json::array();
  std::vector<QString> texts;
  Texts() {
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> sentences(1, 4);
    std::uniform_int_distribution<int> pick(0, int(std::size(kSentences)) - 1);
    for (int i = 0; i < kMessages; ++i) {
      QString text;
      const int n = sentences(random);
      for (int k = 0; k < n; ++k) {
        if (k) text += u' ';
        text += QString::fromUtf8(kSentences[pick(random)]);
      }
      const std::string id = (QStringLiteral("m") + QString::number(i)).toStdString();
      messages.push_back({{"id", id},
                          {"role", "user"},
                          {"text", text.toStdString()},
                          {"created_at", "2026-01-02T10:00:00Z"}});
      texts.push_back(std::move(text));
    }
  }
};

Texts& texts() {
  static Texts* t = new Texts;
  return *t;
}

QImage& canvas() {
  static QImage* image = new QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  return *image;
}

// Lays out and draws every text once, so the glyph caches are full for both sides.
void warmFonts() {
  QPainter p(&canvas());
  for (const QString& text : texts().texts) {
    QTextLayout layout(text, AppText::body().font());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(kColumn);
    layout.endLayout();
    layout.draw(&p, QPointF(0, 0));
  }
}

std::unique_ptr<QWidget> shownWindow() {
  auto window = std::make_unique<QWidget>();
  window->resize(kWidth, kHeight);
  window->show();
  window->repaint();
  QCoreApplication::processEvents();
  return window;
}

struct Measured {
  double bytes = 0;
  double opened = 0;  // at the newest end, before scrolling
  int steps = 0;
} feedSide, labelSide;

void BM_FeedHeap(benchmark::State& st) {
  for (auto _ : st) {
    auto window = shownWindow();
    const std::size_t before = heapInUse();
    {
      auto* view = new feed::FeedView(window.get());
      auto list = std::make_shared<FeedList>();
      for (int i = 0; i < kMessages; ++i)
        list->entries.push_back({QStringLiteral("m") + QString::number(i), FeedEntryKind::message, i});
      list->width = kColumn;
      list->searchHits = true;
      auto context = std::make_shared<feed::RowContext>();
      context->messages = &texts().messages;
      context->needle = QStringLiteral("ссылка");
      feed::RowSource source;
      source.make = [context](const FeedEntry& e, const feed::BlockPtr& old) -> feed::BlockPtr {
        if (old) return old;
        return feed::messageRow(texts().messages[std::size_t(e.message)], *context);
      };
      source.estimate = [](const FeedEntry& e, qreal width) {
        const qreal perLine = std::max<qreal>(1, width / 7.5);
        return std::ceil(texts().texts[std::size_t(e.message)].size() / perLine) * 22 + 22;
      };
      view->setSource(std::move(source));
      view->setGeometry(0, 0, kWidth, kHeight);
      ChatFeedView::Frame frame;
      frame.messages = &texts().messages;
      view->setList(list, frame);
      view->layoutNow();
      view->viewport()->render(&canvas());
      feedSide.opened = double(heapInUse()) - double(before);
      int steps = 0;
      while (steps < 100'000) {
        view->viewport()->render(&canvas());
        if (view->offset() >= view->maxOffset()) break;
        view->jumpTo(view->offset() + view->viewportHeight() * 0.9);
        view->layoutNow();
        ++steps;
      }
      feedSide.steps = steps;
      if (view->offset() < view->maxOffset()) st.SkipWithError("the feed did not reach its oldest end");
      feedSide.bytes = double(heapInUse()) - double(before);
    }
  }
  st.counters["bytes_per_message"] = feedSide.bytes / kMessages;
  st.counters["opened_per_message"] = feedSide.opened / kMessages;
  st.counters["steps"] = feedSide.steps;
}

void BM_LabelHeap(benchmark::State& st) {
  for (auto _ : st) {
    auto window = shownWindow();
    const std::size_t before = heapInUse();
    {
      auto* area = new QScrollArea(window.get());
      area->setFrameShape(QFrame::NoFrame);
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      area->setWidgetResizable(true);
      auto* column = new QWidget;
      auto* layout = new QVBoxLayout(column);
      layout->setContentsMargins(70, 0, 70, 0);
      layout->setSpacing(12);
      const QFont font = AppText::body().font();
      for (const QString& text : texts().texts) {
        auto* label = new QLabel(text, column);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        layout->addWidget(label);
      }
      area->setWidget(column);
      area->setGeometry(0, 0, kWidth, kHeight);
      area->show();
      QCoreApplication::processEvents();
      QScrollBar* bar = area->verticalScrollBar();
      bar->setValue(bar->maximum());
      int steps = 0;
      while (steps < 100'000) {
        area->viewport()->render(&canvas());
        if (bar->value() <= bar->minimum()) break;
        bar->setValue(bar->value() - int(area->viewport()->height() * 0.9));
        ++steps;
      }
      labelSide.steps = steps;
      labelSide.bytes = double(heapInUse()) - double(before);
    }
  }
  st.counters["bytes_per_message"] = labelSide.bytes / kMessages;
  st.counters["steps"] = labelSide.steps;
}

BENCHMARK(BM_FeedHeap)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LabelHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  texts();
  canvas().fill(Qt::white);
  warmFonts();
  return runAndReport(argc, argv, [](const KeepingReporter&) {
    std::printf("feed heap: %.0f bytes (%.0f per message, %d steps); labels: %.0f bytes (%.0f per message, %d steps)\n",
                feedSide.bytes, feedSide.bytes / kMessages, feedSide.steps, labelSide.bytes,
                labelSide.bytes / kMessages, labelSide.steps);
    reportRatio("feed-heap/label-heap", feedSide.bytes, labelSide.bytes, Want::AtMost, 0.25);
  });
}
