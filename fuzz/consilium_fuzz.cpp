// Both consilium readers on any input: the block body as text, and the turn
// status as decoded JSON. Neither may throw; the records keep their limits.

#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz_check.h"
#include "fuzz_json.h"
#include "model_picker/consilium_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const auto block = ConsiliumBlock::parse(QString::fromUtf8(begin, qsizetype(size)));
  if (block) {
    FUZZ_CHECK(!block->members.empty() && block->members.size() <= size_t(ConsiliumBlock::kMaxMembers));
    FUZZ_CHECK(!block->outcome.isEmpty());
    for (const auto& m : block->members) {
      FUZZ_CHECK(!m.letter.isEmpty() && m.letter.size() <= 2);
      FUZZ_CHECK(!m.model.isEmpty() && m.model.size() <= 120);
      FUZZ_CHECK(!m.position || m.position->size() <= 4000);
    }
    FUZZ_CHECK(block->answered() <= int(block->members.size()));
    (void)block->outcomeText();
    (void)summaryLine(block->calls, block->rounds, block->secs);
    (void)percentText(block->confidence);
  }
  const Json v = jsonParseOrDiscarded(begin, begin + size);
  if (v.is_discarded()) return 0;
  const ConsiliumState s = ConsiliumState::fromJson(v);
  for (const auto& seat : s.seats) {
    FUZZ_CHECK(!seat.letter.isEmpty() && seat.letter.size() <= 2);
    FUZZ_CHECK(!seat.preview || seat.preview->size() <= 240);
    (void)seatWord(seat, s.inReview());
  }
  for (const auto& r : s.rounds) {
    FUZZ_CHECK(r.kind == QLatin1String("answers") || r.kind == QLatin1String("review"));
    for (const auto& a : r.answers) FUZZ_CHECK(!a.text || a.text->size() <= 60000);
  }
  if (s.verdict) FUZZ_CHECK(!s.verdict->outcome.isEmpty());
  if (auto agreement = s.agreement()) (void)agreementLine(agreement->groups);
  (void)stageWord(s.stage);
  (void)durationWord(s.elapsedSeconds);
  (void)charsWord(s.calls);
  return 0;
}
