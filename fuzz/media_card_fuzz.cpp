// The media job card's reading of its fence body and of any job: the job id
// of the body, and every text the card makes of a job the server sends.

#include <cstdint>

#include "api/media_records.h"
#include "core/errors.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "media_studio/media_card_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto job = media_card::jobIdOf(body)) FUZZ_CHECK(!job->isEmpty() && body.size() <= media_card::kMaxBody);
  const Json v = jsonParseOrDiscarded(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  if (v.is_discarded()) return 0;
  if (const auto amount = mediaAmount(v)) FUZZ_CHECK(std::isfinite(*amount));
  try {
    const MediaJob job = MediaJob::fromJson(v);
    FUZZ_CHECK(!media_card::title(job).isEmpty());
    (void)media_card::whoLabel(job, v.is_object() && v.contains("models") ? v["models"] : Json());
    (void)media_card::params(job);
    (void)media_card::progressText(job);
    FUZZ_CHECK(!media_card::costLabel(job).isEmpty());
    FUZZ_CHECK(!media_card::errorText(job).isEmpty());
    (void)media_card::triedText(job);
    for (const MediaFile& f : job.files) {
      const double a = media_card::tileAspect(f, true);
      FUZZ_CHECK(a >= 0.45 && a <= 2.4);
      const double va = media_card::videoAspect(f);
      FUZZ_CHECK(va >= 0.5 && va <= 2.5);
      FUZZ_CHECK(!media_card::saveName(f).isEmpty());
    }
    if (job.words && job.words->is_array())
      for (const Json& w : *job.words) (void)media_card::wordLine(w);
  } catch (const FormatError&) {
    // "files" or "tried" that is no list: the card counts a failed load.
  }
  return 0;
}
