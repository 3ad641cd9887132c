// The main window's placement file, and the frame the app kept in its
// preferences before, whatever their bytes: a placement read back has sane
// numbers and is written and read again the same; and a placement fits
// only when it is at least 200 by 200 and its title-bar point lies in one of
// the screens' areas.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "main_placement.h"

namespace {

bool sane(int v) { return v > -(1 << 20) && v < (1 << 20); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Screens' areas as Qt gives them: far from the ends of int.
  QList<QRect> areas;
  const int screens = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < screens; ++i) {
    const int x = in.ConsumeIntegralInRange<int>(-(1 << 24), 1 << 24);
    const int y = in.ConsumeIntegralInRange<int>(-(1 << 24), 1 << 24);
    areas << QRect(x, y, in.ConsumeIntegralInRange<int>(0, 1 << 16), in.ConsumeIntegralInRange<int>(0, 1 << 16));
  }
  // 0: the placement file; 1: a kept frame's bytes; 2: a kept frame's text as it stands.
  const int form = in.ConsumeIntegralInRange<int>(0, 2);
  const std::string body = in.ConsumeRemainingBytesAsString();
  const QByteArray bytes = QByteArray::fromStdString(body);
  const std::optional<Placement> read =
      form == 0   ? placementFromJson(bytes)
      : form == 1 ? placementFromKeptFrame(QString::fromLatin1(bytes.toBase64()))
                  : placementFromKeptFrame(QString::fromLatin1(bytes));
  if (!read) return 0;
  const QRect& r = read->normal;
  FUZZ_CHECK(sane(r.x()) && sane(r.y()) && sane(r.width()) && sane(r.height()));

  const std::optional<Placement> again = placementFromJson(placementJson(*read));
  FUZZ_CHECK(again && again->normal == r && again->maximized == read->maximized);

  if (placementFits(*read, areas)) {
    FUZZ_CHECK(r.width() >= 200 && r.height() >= 200);
    const QPoint title(r.x() + r.width() / 2, r.y() + 20);
    FUZZ_CHECK(std::any_of(areas.begin(), areas.end(), [&](const QRect& a) { return a.contains(title); }));
  }
  return 0;
}
