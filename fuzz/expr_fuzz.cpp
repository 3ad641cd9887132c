// Formulas of any text: a parse ends in a formula or an ExprError, the value
// is a finite number or NaN, and every value has a text.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "calc/expr.h"
#include "calc/value_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool utf16 = in.ConsumeBool();
  const double x = in.ConsumeFloatingPoint<double>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  QString text;
  if (utf16) {
    text.resize(qsizetype(bytes.size() / 2));
    std::memcpy(text.data(), bytes.data(), std::size_t(text.size()) * 2);
  } else {
    text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  }
  try {
    const calc::Expr e = calc::Expr::parse(text);
    FUZZ_CHECK(text.size() <= 500);
    calc::Vars vars;
    for (const QString& name : e.names()) vars.insert(name, x);
    const double v = e.eval(vars);
    FUZZ_CHECK(std::isnan(v) || std::isfinite(v));
    FUZZ_CHECK(!calc::formatNumber(v).isEmpty());
  } catch (const calc::ExprError& err) {
    FUZZ_CHECK(!err.message().isEmpty());
  }
  FUZZ_CHECK(!calc::formatValue(x, QStringLiteral("₽"), QStringLiteral("money")).isEmpty());
  FUZZ_CHECK(!calc::formatDuration(x).isEmpty());
  return 0;
}
