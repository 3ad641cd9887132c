// Table cells of any text: the readers answer a value or none, a model of
// those cells types, sorts, totals and formats without failing, and its
// sorts keep every row once.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "grid/grid_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int columns = in.ConsumeIntegralInRange<int>(1, 6);
  const bool utf16 = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  QString text;
  if (utf16) {
    text.resize(qsizetype(bytes.size() / 2));
    std::memcpy(text.data(), bytes.data(), std::size_t(text.size()) * 2);
  } else {
    text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  }
  // Cells split at "|", rows at line ends.
  std::vector<QStringList> rows;
  for (const QString& line : text.split(u'\n')) {
    const QStringList cells = line.split(u'|');
    rows.push_back(cells.mid(0, columns * 2));
    for (const QString& cell : cells) {
      if (const auto v = grid::parseGridNumber(cell)) FUZZ_CHECK(std::isfinite(*v));
      if (const auto d = grid::parseGridDate(cell)) FUZZ_CHECK(*d == std::floor(*d));
      if (const auto m = grid::parseGridDuration(cell)) FUZZ_CHECK(*m >= 0);
    }
  }
  const grid::GridModel model(rows);
  const std::size_t n = model.body().size();
  for (int c = 0; c < model.columnCount(); ++c) {
    for (bool asc : {true, false}) {
      std::vector<int> order = model.visible({}, c, asc);
      FUZZ_CHECK(order.size() == n);
      std::sort(order.begin(), order.end());
      for (std::size_t i = 0; i < order.size(); ++i) FUZZ_CHECK(order[i] == int(i));
    }
    const std::vector<int> all = model.visible();
    if (const auto t = model.total(all, c, true)) FUZZ_CHECK(!model.format(c, *t).isEmpty());
  }
  if (!rows.empty() && !rows.front().isEmpty()) (void)model.visible(rows.front().front());
  FUZZ_CHECK(model.exportRows(model.visible()).rows.size() == n + 1);
  return 0;
}
