// The PNG reading of Fit and the key combinations: any bytes decode within
// the size bounds or are refused, never crash; a fitted picture is itself a
// PNG within the limit; a parsed combination prints as a text that parses
// to itself.

#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "internal/computer/computer.h"
#include "internal/screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto c = computer::ParseCombo(bytes)) {
    FUZZ_CHECK(!c->Key.empty() && c->Mods.size() <= 4);
    const auto again = computer::ParseCombo(c->String());
    FUZZ_CHECK(again && again->String() == c->String());
  }
  if (auto img = screen::Decode(bytes)) {
    FUZZ_CHECK(img->W > 0 && img->H > 0);
    FUZZ_CHECK(static_cast<int64_t>(img->W) * img->H <= screen::kMaxPixels);
    FUZZ_CHECK(img->Pix.size() == static_cast<size_t>(img->W) * img->H * 4);
    // Small pictures only: the fuzzer's time goes to the reader.
    if (static_cast<int64_t>(img->W) * img->H <= 4096 * 1024) {
      if (auto fitted = screen::Fit(bytes, size / 2)) {
        FUZZ_CHECK(fitted->size() <= size / 2);
        FUZZ_CHECK(screen::Decode(*fitted).ok());
      }
    }
  }
  return 0;
}
