// Revision bodies and the word diff on any text: the strict reader's limits
// and file rule, and the diff's invariants (both texts rebuilt from the
// segments, no empty or repeated kinds, never an insertion before a deletion).

#include <cstdint>

#include "fuzz_check.h"
#include "reply_cards/textdiff.h"

using namespace reply_cards;

namespace {

void checkDiff(const QString& a, const QString& b) {
  const text_diff::TextDiff d = text_diff::diffText(a, b);
  QString old, now;
  for (std::size_t i = 0; i < d.segs.size(); ++i) {
    const auto& s = d.segs[i];
    FUZZ_CHECK(!s.text.isEmpty());
    if (i) {
      FUZZ_CHECK(s.kind != d.segs[i - 1].kind);
      FUZZ_CHECK(!(s.kind == text_diff::DiffKind::del && d.segs[i - 1].kind == text_diff::DiffKind::insert));
    }
    if (s.kind != text_diff::DiffKind::insert) old += s.text;
    if (s.kind != text_diff::DiffKind::del) now += s.text;
  }
  FUZZ_CHECK(old == a && now == b);
  FUZZ_CHECK(d.added >= 0 && d.removed >= 0);
  FUZZ_CHECK(text_diff::diffTokens(a).join(QString()) == a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto b = TextDiffBlock::parse(text)) {
    FUZZ_CHECK(b->before != b->after);
    FUZZ_CHECK(b->before.size() <= TextDiffBlock::kMaxText && b->after.size() <= TextDiffBlock::kMaxText);
    FUZZ_CHECK(!b->title || (!b->title->isEmpty() && b->title->size() <= TextDiffBlock::kMaxTitle));
    FUZZ_CHECK(!b->note || (!b->note->isEmpty() && b->note->size() <= TextDiffBlock::kMaxNote));
    FUZZ_CHECK(!b->file || (textDiffFile(*b->file) && b->file->size() <= 600));
    checkDiff(b->before, b->after);
  }
  // Any text split in two as a pair of revisions.
  const qsizetype half = text.size() / 2;
  checkDiff(text.left(half), text.mid(half));
  return 0;
}
