// File contents and artifact records from the server: text decoding at its
// limit, the table parser, file links of replies and their block bodies, the
// artifact records and the line diff. Input: bytes; as JSON, also records.

#include <cstdint>

#include "core/json.h"
#include "files/artifacts_api.h"
#include "files/file_links.h"
#include "files/table_parse.h"
#include "files/text_decode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const files::DecodedText text = files::decodeText(bytes);
  FUZZ_CHECK(!text.text.startsWith(QChar(0xfeff)) || bytes.startsWith("\xEF\xBB\xBF\xEF\xBB\xBF"));

  const files::ParsedTable table = files::parseTable(text.text, std::nullopt, 50);
  FUZZ_CHECK(table.rows.size() <= 50);
  for (double w : files::tableColumnWidths(table)) FUZZ_CHECK(w >= 64 && w <= 320);

  const QString rewritten = files::fileLinksToBlocks(text.text);
  FUZZ_CHECK(rewritten.contains(QStringLiteral("velmora-file")) || rewritten == text.text);
  if (auto body = files::readFileBlockBody(text.text)) FUZZ_CHECK(!body->path.isEmpty());

  const qsizetype half = text.text.size() / 2;
  const auto diff = files::lineDiff(text.text.left(half), text.text.mid(half));
  qsizetype kept = 0;
  for (const auto& line : diff) kept += line.op != files::DiffOp::add;
  FUZZ_CHECK(kept == (half == 0 ? 0 : text.text.left(half).count(u'\n') + 1));

  const Json json = jsonParseOrDiscarded(bytes);
  if (json.is_object()) {
    try {
      files::Artifact::fromJson(json);
    } catch (const files::ArtifactFormatError&) {
      // a refused record is an answer too
    }
    try {
      files::ArtifactVersion::fromJson(json);
    } catch (const files::ArtifactFormatError&) {
      // likewise
    }
  }
  return 0;
}
