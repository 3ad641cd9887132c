// The reply tables on any text: the tables a reply gives the tables tool and
// their TSV and CSV forms, the reply table syntax inside a full reply parse,
// and the cell texts and number joining of the grid.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <cstdint>
#include <vector>

#include "core/js_text.h"
#include "fuzz_check.h"
#include "markdown/md_parse.h"
#include "reply/markdown_fast.h"
#include "reply/reply_slots.h"
#include "reply/table_view.h"
#include "reply/tables.h"

namespace {

bool isNumberBlank(QChar c) { return c == u' ' || c == QChar(0x2009) || c == QChar(0x202F); }

void checkKeepNumbersWhole(const QString& text) {
  const QString kept = rich::keepNumbersWhole(text);
  FUZZ_CHECK(kept.size() == text.size());
  for (qsizetype i = 0; i < text.size(); ++i)
    if (kept[i] != text[i]) FUZZ_CHECK(isNumberBlank(text[i]) && kept[i] == QChar(0x00A0));
  FUZZ_CHECK(rich::keepNumbersWhole(kept) == kept);
}

bool risky(const QString& cell) {
  return !cell.isEmpty() && (cell[0] == u'=' || cell[0] == u'+' || cell[0] == u'-' || cell[0] == u'@') &&
         !rich::_wholeNumber(cell);
}

void checkTable(const rich::ReplyTable& table) {
  FUZZ_CHECK(!table.rows.empty() && !table.rows.front().isEmpty());
  for (const QStringList& row : table.rows)
    for (const QString& cell : row) {
      FUZZ_CHECK(!cell.contains(u'\n') && !cell.contains(u'\r') && !cell.contains(u'\t'));
      FUZZ_CHECK(jsTrim(cell) == cell);
    }

  const QString tsv = rich::tableToTsv(table);
  FUZZ_CHECK(tsv.count(u'\n') == qsizetype(table.rows.size()) - 1);
  FUZZ_CHECK(!tsv.contains(u'\r'));
  const QStringList lines = tsv.split(u'\n');
  FUZZ_CHECK(lines.size() == qsizetype(table.rows.size()));
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const QStringList& row = table.rows[r];
    const QStringList cells = lines[qsizetype(r)].split(u'\t');
    FUZZ_CHECK(cells.size() == std::max<qsizetype>(row.size(), 1));
    for (qsizetype c = 0; c < row.size(); ++c)
      FUZZ_CHECK(cells[c] == (risky(row[c]) ? u'\'' + row[c] : row[c]));
  }

  const QByteArray csv = rich::tableToCsv(table);
  FUZZ_CHECK(csv.startsWith("\xEF\xBB\xBF"));
  FUZZ_CHECK(csv.endsWith("\r\n"));
  FUZZ_CHECK(csv.count('\r') == qsizetype(table.rows.size()));
  for (qsizetype i = 0; i < csv.size(); ++i)
    if (csv[i] == '\n') FUZZ_CHECK(i > 0 && csv[i - 1] == '\r');
  for (const QStringList& row : table.rows)
    for (const QString& cell : row) {
      const QString out = rich::_csvCell(cell);
      const bool quoted = out.startsWith(u'"');
      FUZZ_CHECK(quoted == (cell.contains(u';') || cell.contains(u'"')));
      const QString body = quoted ? out.mid(1, out.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""))
                                  : out;
      FUZZ_CHECK(body == (risky(cell) ? u'\'' + cell : cell));
      FUZZ_CHECK(!rich::_wholeNumber(cell) || out == cell);
    }
  FUZZ_CHECK(rich::tableToCsv(table) == csv && rich::tableToTsv(table) == tsv);
}

// The reply dialect: every "reply-table" holds one "table"; cells of every
// table give a text without crashing, and their numbers keep whole.
void checkReplyParse(const QString& text) {
  md::Document document({.extensions = &rich::fastMarkdownSet(),
                         .blockSyntaxes = rich::newReplyBlockSyntaxes(),
                         .inlineSyntaxes = rich::newReplyInlineSyntaxes(),
                         .encodeHtml = false});
  const md::Nodes nodes = document.parse(text);
  std::vector<const md::Node*> stack;
  for (const auto& n : nodes)
    if (n) stack.push_back(n.get());
  while (!stack.empty()) {
    const md::Node* n = stack.back();
    stack.pop_back();
    if (!n->isElement()) continue;
    if (n->tag == u"reply-table") {
      FUZZ_CHECK(n->children && n->children->size() == 1);
      const md::NodePtr& table = n->children->front();
      FUZZ_CHECK(table && table->isElement() && table->tag == u"table");
    }
    if (n->tag == u"th" || n->tag == u"td") {
      const QString cell = rich::cellText(*n);
      FUZZ_CHECK(cell == rich::cellText(*n));
      checkKeepNumbersWhole(cell);
    }
    if (n->children)
      for (const auto& c : *n->children)
        if (c) stack.push_back(c.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // UTF-8, or raw UTF-16 code units (lone surrogates included).
  const bool raw = in.ConsumeBool();
  const bool fresh = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const QString text = raw ? QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(bytes.size() / 2))
                           : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  if (fresh) rich::forgetTables();

  const rich::ReplyTables tables = rich::tablesOf(text);
  FUZZ_CHECK(tables);
  for (const rich::ReplyTable& table : *tables) checkTable(table);
  const rich::ReplyTables again = rich::tablesOf(text);
  FUZZ_CHECK(again && *again == *tables);
  const bool parsed = text.contains(u'|') && text.contains(u'-');
  if (!parsed) FUZZ_CHECK(tables->empty());
  FUZZ_CHECK(rich::tablesCacheHolds(text) == (parsed && text.size() <= rich::kTablesLongestCached));
  // A parse of its own gives the same tables as the cached one.
  rich::forgetTables();
  const rich::ReplyTables alone = rich::tablesOf(text);
  FUZZ_CHECK(*alone == *tables);

  checkKeepNumbersWhole(text);
  checkReplyParse(text);
  return 0;
}
