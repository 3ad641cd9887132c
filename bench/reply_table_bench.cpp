// The first layout of a 200-row, 6-column reply table at 720 px with an empty
// measurement cache, against a QTableWidget holding the same texts sized with
// resizeColumnsToContents(), in one run; then a new view of the same table
// with the caches warm. The measure alone is timed both ways beside them.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QString>
#include <QTableWidget>
#include <cstdio>
#include <memory>

#include "bench_report.h"
#include "markdown/md_parse.h"
#include "reply/reply_slots.h"
#include "reply/table_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kRows = 200;
constexpr int kCols = 6;
constexpr qreal kWidth = 720;

QString cellOf(int r, int k) {
  switch (k) {
    case 0: return QStringLiteral("Позиция %1").arg(r);
    case 1: return QStringLiteral("%1 %2 ₽").arg(1 + r % 90).arg(100 + r % 900);
    case 2: return QStringLiteral("%1 %").arg(r % 100);
    case 3: return r % 3 ? QStringLiteral("склад №%1").arg(r % 7) : QStringLiteral("**в пути**");
    case 4: return QStringLiteral("`SKU-%1`").arg(10000 + r);
    default: return QStringLiteral("примечание к строке %1, короткое").arg(r);
  }
}

const md::NodePtr& tableNode() {
  static const md::NodePtr node = [] {
    QString text = QStringLiteral("| Товар | Цена | Доля | Где | Код | Примечание |\n|---|--:|--:|---|---|---|\n");
    for (int r = 0; r < kRows; ++r) {
      text += u'|';
      for (int k = 0; k < kCols; ++k) text += u' ' + cellOf(r, k) + QStringLiteral(" |");
      text += u'\n';
    }
    md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(),
                      .blockSyntaxes = rich::newReplyBlockSyntaxes(),
                      .inlineSyntaxes = rich::newReplyInlineSyntaxes()});
    return doc.parse(text).at(0);
  }();
  return node;
}

std::shared_ptr<rich::ReplyTableView> newView() {
  rich::ReplyTableBuilder builder(std::nullopt);
  md::BuildContext context{&AppTokens::light(), 1};
  auto built = builder.visitElementAfter(context, *tableNode(), nullptr, nullptr);
  return std::static_pointer_cast<rich::ReplyTableView>(built->block);
}

void BM_ReplyTableColdLayout(benchmark::State& state) {
  tableNode();
  for (auto _ : state) {
    rich::ReplyTableView::clearMeasuredForTests();
    auto view = newView();
    benchmark::DoNotOptimize(view->size(kWidth));
  }
}
BENCHMARK(BM_ReplyTableColdLayout)->Unit(benchmark::kMillisecond);

// The cold measure alone: the word widths of every cell.
void BM_ReplyTableColdMeasure(benchmark::State& state) {
  tableNode();
  for (auto _ : state) {
    rich::ReplyTableView::clearMeasuredForTests();
    auto view = newView();
    benchmark::DoNotOptimize(view->measure());
  }
}
BENCHMARK(BM_ReplyTableColdMeasure)->Unit(benchmark::kMillisecond);

void BM_QTableWidgetResize(benchmark::State& state) {
  QStringList texts;
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols; ++k) texts << cellOf(r, k);
  for (auto _ : state) {
    QTableWidget table(kRows, kCols);
    table.resize(int(kWidth), 600);
    for (int r = 0; r < kRows; ++r)
      for (int k = 0; k < kCols; ++k) table.setItem(r, k, new QTableWidgetItem(texts[r * kCols + k]));
    table.resizeColumnsToContents();
    benchmark::DoNotOptimize(table.horizontalHeader()->length());
  }
}
BENCHMARK(BM_QTableWidgetResize)->Unit(benchmark::kMillisecond);

void BM_ReplyTableWarmRebuild(benchmark::State& state) {
  newView()->size(kWidth);
  for (auto _ : state) {
    auto view = newView();
    benchmark::DoNotOptimize(view->size(kWidth));
  }
}
BENCHMARK(BM_ReplyTableWarmRebuild)->Unit(benchmark::kMicrosecond);

// The measure alone: what the cache serves a new view.
void BM_ReplyTableWarmMeasure(benchmark::State& state) {
  newView()->size(kWidth);
  for (auto _ : state) {
    auto view = newView();
    benchmark::DoNotOptimize(view->measure());
  }
}
BENCHMARK(BM_ReplyTableWarmMeasure)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  // In turns, each side's fastest: the machine's noise only slows a turn.
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& seen) {
    const double cold = seen.fastest("BM_ReplyTableColdLayout").realTime;
    const double widget = seen.fastest("BM_QTableWidgetResize").realTime;
    const double warm = seen.fastest("BM_ReplyTableWarmRebuild").realTime / 1000;  // in ms
    const double measure = seen.fastest("BM_ReplyTableWarmMeasure").realTime / 1000;
    std::printf("table of %d rows x %d columns at %.0f px: first layout %.2f ms, QTableWidget %.2f ms, "
                "warm rebuild %.3f ms (of it the measure %.3f ms)\n",
                kRows, kCols, kWidth, cold, widget, warm, measure);
    reportRatio("reply-table-cold/qtablewidget", cold, widget, Want::AtMost, 2.0);
    reportRatio("reply-table-cold/warm-rebuild", cold, warm, Want::AtLeast, 10.0);
  });
}
