// The window link's frame reader fed in pieces of random sizes must give the
// same frames and the same failure as the whole input decoded at once, and
// every frame it takes must encode back to itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/window_frames.h"

namespace frames = platform::frames;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Small caps reach the length checks without huge inputs.
  const quint32 cap = in.ConsumeBool() ? frames::kMaxFrame : in.ConsumeIntegralInRange<quint32>(0, 4096);
  std::vector<std::size_t> sizes;
  const int pieces = in.ConsumeIntegralInRange<int>(0, 64);
  for (int i = 0; i < pieces; ++i) sizes.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string body = in.ConsumeRemainingBytesAsString();
  const QByteArrayView whole(body.data(), qsizetype(body.size()));

  const frames::Decoded once = frames::decode(whole, cap);
  FUZZ_CHECK(once.consumed >= 0 && once.consumed <= whole.size());

  frames::FrameReader reader(cap);
  std::vector<Json> got;
  bool broken = false;
  std::size_t at = 0;
  auto feed = [&](std::size_t n) {
    n = std::min(n, body.size() - at);
    if (broken) return;
    try {
      for (Json& f : reader.feed(whole.sliced(qsizetype(at), qsizetype(n)))) got.push_back(std::move(f));
    } catch (const frames::FrameError&) {
      broken = true;
    }
    at += n;
  };
  for (std::size_t n : sizes) feed(n);
  feed(body.size());
  FUZZ_CHECK(got == once.frames);
  FUZZ_CHECK(broken == once.error.has_value());

  for (const Json& f : once.frames) {
    FUZZ_CHECK(f.is_object());
    const QByteArray again = frames::encode(f);
    const frames::Decoded back = frames::decode(again);
    FUZZ_CHECK(!back.error && back.frames.size() == 1 && back.frames[0].dump() == f.dump());
    if (auto call = frames::readCall(f)) FUZZ_CHECK(call->id >= 1 && call->id <= frames::kMaxCallId);
    if (auto answer = frames::readAnswer(f)) FUZZ_CHECK(answer->id >= 1 && answer->id <= frames::kMaxCallId);
    if (auto hello = frames::readHello(f)) FUZZ_CHECK(!hello->window.isEmpty() && !hello->secret.isEmpty());
  }
  return 0;
}
