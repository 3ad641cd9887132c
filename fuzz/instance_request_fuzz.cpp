// The first instance's reading of a second start's frame: whatever the
// bytes, a request comes back only from a tagged frame of at most 4 KiB of
// UTF-8, and it is those bytes. The same bytes as a command line (split at
// zero bytes): the frame a second start makes reads back as its request,
// and there is none exactly when "--background" is among the arguments.

#include <algorithm>
#include <cstdint>

#include "fuzz_check.h"
#include "single_instance.h"

namespace si = single_instance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const std::optional<QString> request = si::requestOfFrame(bytes)) {
    FUZZ_CHECK(bytes.startsWith(QByteArray(si::kTag, si::kTagSize)));
    FUZZ_CHECK(bytes.size() - si::kTagSize <= si::kMaxRequest);
    FUZZ_CHECK(request->toUtf8() == bytes.mid(si::kTagSize));
  }

  QStringList args;
  for (const QByteArray& arg : bytes.split('\0')) args << QString::fromUtf8(arg);
  const std::optional<QByteArray> frame = si::frameOf(args);
  FUZZ_CHECK(frame.has_value() != std::any_of(args.begin(), args.end(), si::isBackgroundFlag));
  if (!frame) return 0;
  FUZZ_CHECK(frame->size() <= si::kTagSize + si::kMaxRequest);
  const std::optional<QString> back = si::requestOfFrame(*frame);
  FUZZ_CHECK(back.has_value());
  const QString wanted = si::requestOf(args);
  FUZZ_CHECK(*back == (wanted.toUtf8().size() > si::kMaxRequest ? QStringLiteral("activate") : wanted));
  FUZZ_CHECK(*back == QLatin1String("activate") || back->startsWith(QLatin1String("open:")));
  return 0;
}
