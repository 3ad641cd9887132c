// A 5,000-row, 8-column reply table from a new grid view to its first painted
// frame (typing every cell, the widths, the rows in view), against a
// QTableView over a QStandardItemModel of the same texts, painted once, in
// one run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdio>

#include "bench_report.h"
#include "grid/grid_view.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kRows = 5000;
constexpr int kCols = 8;
const QSize kSize(1100, 800);

QString cellOf(int r, int k) {
  switch (k) {
    case 0: return QStringLiteral("Позиция %1").arg(r);
    case 1: return QStringLiteral("%1 %2 ₽").arg(1 + r % 90).arg(100 + r % 900);
    case 2: return QStringLiteral("%1,%2%").arg(r % 100).arg(r % 10);
    case 3: return QStringLiteral("%1.%2.2024").arg(1 + r % 28, 2, 10, QChar(u'0')).arg(1 + r % 12, 2, 10, QChar(u'0'));
    case 4: return QStringLiteral("%1 ч %2 мин").arg(r % 9).arg(r % 60);
    case 5: return r % 7 ? QStringLiteral("склад №%1").arg(r % 7) : QStringLiteral("—");
    case 6: return QStringLiteral("$%1.%2").arg(r * 3).arg(r % 100, 2, 10, QChar(u'0'));
    default: return QStringLiteral("примечание к строке %1").arg(r);
  }
}

const rich::ReplyTable& table() {
  static const rich::ReplyTable t = [] {
    rich::ReplyTable out;
    out.rows.push_back({u"Товар"_qs, u"Цена"_qs, u"Доля"_qs, u"Дата"_qs, u"Срок"_qs, u"Где"_qs, u"Сумма"_qs, u"Примечание"_qs});
    for (int r = 0; r < kRows; ++r) {
      QStringList row;
      for (int k = 0; k < kCols; ++k) row << cellOf(r, k);
      out.rows.push_back(row);
    }
    return out;
  }();
  return t;
}

void BM_GridFirstFrame(benchmark::State& state) {
  table();
  QImage frame(kSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    grid::DataGridView view({}, table(), QStringLiteral("Товар, Цена"), [] {});
    view.resize(kSize);
    view.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_GridFirstFrame)->Unit(benchmark::kMillisecond);

void BM_QTableViewFirstFrame(benchmark::State& state) {
  table();
  QImage frame(kSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QStandardItemModel model(kRows, kCols);
    const auto& rows = table().rows;
    model.setHorizontalHeaderLabels(rows[0]);
    for (int r = 0; r < kRows; ++r)
      for (int k = 0; k < kCols; ++k) model.setItem(r, k, new QStandardItem(rows[std::size_t(r + 1)][k]));
    QTableView view;
    view.setModel(&model);
    view.resize(kSize);
    view.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_QTableViewFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  return runAndReport(argc, argv, [](const KeepingReporter& seen) {
    const double grid = seen.of("BM_GridFirstFrame").realTime;
    const double qt = seen.of("BM_QTableViewFirstFrame").realTime;
    std::printf("grid of %d rows x %d columns: first frame %.2f ms, QTableView %.2f ms\n", kRows, kCols, grid, qt);
    reportRatio("grid-first-frame/qtableview", grid, qt, Want::AtMost, 2.0);
  });
}
