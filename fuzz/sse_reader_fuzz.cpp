// The event-stream framer fed in pieces of random sizes must give the same
// records and the same kind of failure as when fed the whole body at once.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "api/human_error.h"
#include "net/sse_reader.h"

namespace {

struct Outcome {
  std::vector<std::pair<std::string, std::string>> records;
  int error = 0;  // 0 none, 1 FormatError, 2 JsonFormatError
};

// Feeds `body` cut at `cuts`, framing either all at once (feed) or one
// record at a time (push and frameNext), then ends it.
Outcome frame(const std::string& body, const std::vector<std::size_t>& cuts, qsizetype maxBlock,
              bool stepwise) {
  Outcome out;
  net::SseFramer framer(
      [&](QString&& name, std::optional<Json>&& data) {
        out.records.emplace_back(name.toStdString(),
                                 data ? data->dump(-1, ' ', false, Json::error_handler_t::replace) : "-");
      },
      maxBlock);
  try {
    std::size_t at = 0;
    auto piece = [&](std::size_t end) {
      const QByteArrayView view(body.data() + at, qsizetype(end - at));
      at = end;
      if (!stepwise) {
        framer.feed(view);
        return;
      }
      framer.push(view);
      while (framer.frameNext()) {
      }
    };
    for (std::size_t cut : cuts) piece(cut);
    piece(body.size());
    framer.finish();
  } catch (const FormatError&) {
    out.error = 1;
  } catch (const JsonFormatError&) {
    out.error = 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Small limits reach the size checks without huge inputs.
  const qsizetype maxBlock =
      in.ConsumeBool() ? net::SseFramer::kMaxBlock : in.ConsumeIntegralInRange<qsizetype>(0, 4096);
  const bool stepwise = in.ConsumeBool();
  std::vector<std::size_t> sizes;
  const int pieces = in.ConsumeIntegralInRange<int>(0, 64);
  for (int i = 0; i < pieces; ++i) sizes.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string body = in.ConsumeRemainingBytesAsString();

  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    at += n;
    if (at >= body.size()) break;
    cuts.push_back(at);
  }
  // Single bytes for the rest of a short body: every split point is tried.
  if (body.size() <= 256) {
    for (std::size_t i = at + 1; i < body.size(); ++i) cuts.push_back(i);
  }

  const Outcome whole = frame(body, {}, maxBlock, false);
  const Outcome split = frame(body, cuts, maxBlock, stepwise);
  FUZZ_CHECK(whole.records == split.records && whole.error == split.error);
  return 0;
}
