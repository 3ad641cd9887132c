// A calculator block from any body: parsed or refused, and once parsed its
// results, question and chart come out bounded for its own starting values.

#include <cmath>
#include <cstdint>

#include "fuzz_check.h"
#include "html_widgets/calculator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<html_widgets::UiBlock> block = html_widgets::UiBlock::parse(body);
  if (!block) return 0;
  FUZZ_CHECK(int(block->inputs.size()) <= html_widgets::UiBlock::kMaxInputs);
  FUZZ_CHECK(int(block->outputs.size()) <= html_widgets::UiBlock::kMaxOutputs);
  html_widgets::UiValues values;
  html_widgets::UiTexts texts;
  for (const html_widgets::UiInput& in : block->inputs) {
    FUZZ_CHECK(html_widgets::isUiId(in.id));
    FUZZ_CHECK(std::isfinite(in.value));
    values.insert(in.id, in.value);
    texts.insert(in.id, in.text);
  }
  const std::vector<double> results = block->compute(values);
  FUZZ_CHECK(results.size() == block->outputs.size());
  for (int i = 0; i < int(results.size()); ++i) (void)block->outText(i, results);
  (void)block->askText(values, texts);
  if (const auto chart = block->chartData(values, results)) {
    FUZZ_CHECK(int(chart->xs.size()) <= html_widgets::UiBlock::kMaxSamples);
    for (const auto& ys : chart->ys) FUZZ_CHECK(ys.size() == chart->xs.size());
  }
  return 0;
}
