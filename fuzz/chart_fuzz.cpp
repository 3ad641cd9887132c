// The chart body reader and what the views derive from its model, on any
// text: no crash, no NaN in a range, cuts that keep surrogate pairs whole.
// Input: UTF-8 bytes.

#include <cmath>
#include <cstdint>

#include "charts/chart_data.h"
#include "charts/chart_geometry.h"
#include "fuzz_check.h"

namespace {

bool wholePairs(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
      continue;
    }
    if (c.isSurrogate()) return false;
  }
  return true;
}

bool finite(const charts::Range& r) {
  return std::isfinite(r.low) && std::isfinite(r.high) && std::isfinite(r.step) && r.step > 0 && r.high >= r.low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  charts::parseChartTime(Json(text.toStdString()));
  const auto spec = charts::ChartSpec::parseText(text);
  if (!spec) return 0;
  const bool inputWhole = wholePairs(text);
  FUZZ_CHECK(!spec->series.empty() && spec->series.size() <= 8);
  for (const auto& s : spec->series) {
    FUZZ_CHECK(!s.name.isEmpty() && s.name.size() <= 40);
    FUZZ_CHECK(s.ys.size() <= 4000);
    for (const auto& y : s.ys) FUZZ_CHECK(!y || (std::isfinite(*y) && std::fabs(*y) <= 1e300));
    if (inputWhole) FUZZ_CHECK(wholePairs(s.name));
  }
  if (spec->title) FUZZ_CHECK(spec->title->size() <= 120 && (!inputWhole || wholePairs(*spec->title)));
  const auto [lo, hi] = spec->range();
  FUZZ_CHECK(!std::isnan(lo) && !std::isnan(hi));

  std::vector<int> visible;
  for (int i = 0; i < int(spec->series.size()); ++i) visible.push_back(i);
  charts::Measure m;
  m.width = [](const QString& t) { return qreal(t.size()) * 7; };
  m.lines = [](const QString& t, qreal w) { return int(std::ceil(qreal(t.size()) * 7 / std::max<qreal>(w, 1))); };
  const charts::Range y = charts::yRange(*spec, visible);
  FUZZ_CHECK(finite(y));
  FUZZ_CHECK(finite(charts::xRange(*spec, visible, false)));
  const auto right = charts::prepRight(*spec, visible, y, m);
  FUZZ_CHECK(std::isfinite(right.width));
  charts::yWidth(*spec, y, m);
  if (spec->byCategory() && spec->count() <= 60) charts::xPlan(*spec, spec->count(), m, 600);
  for (int row = 0; row < std::min(spec->count(), 60); ++row) charts::rodsOf(*spec, row, visible, right);
  charts::hBarPlan(*spec, y, m, 600);

  const QString summary = spec->summary();
  FUZZ_CHECK(!summary.contains(QStringLiteral("nan")));
  const QString csv = spec->toCsv();
  FUZZ_CHECK(csv.startsWith(QChar(0xFEFF)) && csv.endsWith(QStringLiteral("\r\n")));
  const QString stem = spec->fileStem();
  FUZZ_CHECK(!stem.isEmpty() && stem.size() <= 60);
  spec->table();
  return 0;
}
