// Command output and diffs of agent steps: terminal escapes read into runs,
// unified diffs into numbered lines. Input: any text.

#include <cstdint>

#include "fuzz_check.h"
#include "steps/ansi.h"
#include "steps/diff_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  QString joined;
  for (const AnsiSpan& span : parseAnsi(text)) {
    FUZZ_CHECK(!span.text.isEmpty());
    FUZZ_CHECK(!span.fg || (*span.fg >= 0 && *span.fg <= 15));
    joined += span.text;
  }
  FUZZ_CHECK(!joined.contains(u'\r'));
  FUZZ_CHECK(joined.size() <= text.size());
  FUZZ_CHECK(joined == stripAnsi(text));
  FUZZ_CHECK(!joined.contains(u'\x1B'));
  FUZZ_CHECK(stripAnsi(joined) == joined);

  const std::vector<DiffLine> lines = parseDiff(text);
  for (const DiffLine& line : lines) {
    if (line.kind == DiffKind::add) FUZZ_CHECK(!line.oldNo);
    if (line.kind == DiffKind::del) FUZZ_CHECK(!line.newNo);
    if (line.kind == DiffKind::hunk || line.kind == DiffKind::note) FUZZ_CHECK(!line.oldNo && !line.newNo);
    FUZZ_CHECK(!line.oldNo || *line.oldNo >= 0);
    FUZZ_CHECK(!line.newNo || *line.newNo >= 0);
  }
  const std::vector<DiffLine> first = firstLines(lines);
  FUZZ_CHECK(first.size() <= lines.size());
  return 0;
}
