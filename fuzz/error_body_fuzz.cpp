// Error answers of the server: the detail code and extra fields of a body,
// the lenient UTF-8 of a download's body, and the sentence shown for them.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "fuzz_check.h"
#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int status = in.ConsumeIntegral<int>();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const QByteArray body(raw.data(), qsizetype(raw.size()));

  const QByteArray text = Api::lenientUtf8(body);
  FUZZ_CHECK(QString::fromUtf8(text).toUtf8() == text);
  for (const QByteArray& b : {body, text}) {
    const QString detail = Api::errorDetail(b, status);
    FUZZ_CHECK(!detail.isEmpty() || jsonParseOrDiscarded(b).is_object());
    std::optional<Json> extra = Api::errorExtra(b);
    FUZZ_CHECK(!extra || extra->is_object());
    (void)humanDetail(detail, status);
    (void)humanDetail(detail);
    const QString shown = humanError(std::make_exception_ptr(ApiError(status, detail, std::move(extra))));
    FUZZ_CHECK(!shown.isEmpty());
  }
  return 0;
}
