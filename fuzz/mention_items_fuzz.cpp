// Mention items from hostile lists, and the mention at a caret with its
// replacement on any text. Input: a JSON value whose "mcp" and "skills" are
// the two lists, "text" the composer text, "base" and "extent" its selection
// and "name" the picked name; input that is no JSON is the text itself, the
// caret at its end.

#include <cstdint>

#include "core/js_text.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "composer/mentions.h"

namespace {

bool queryChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

int number(const Json& v, const char* key, int fallback) {
  const auto n = jsonWhole(v, key);
  return n && *n >= -2 && *n <= 1'000'000 ? int(*n) : fallback;
}

void checkText(const EditingValue& value, const QString& name) {
  const auto mention = mentionAt(value);
  const int caret = value.base < 0 || value.extent < 0 ? int(value.text.size()) : value.base;
  if (mention) {
    FUZZ_CHECK(mention->start >= 0 && mention->start < caret && caret <= value.text.size());
    FUZZ_CHECK(value.text.at(mention->start) == u'@');
    FUZZ_CHECK(mention->start == 0 || jsBlank(value.text.at(mention->start - 1)));
    FUZZ_CHECK(value.text.mid(mention->start + 1, caret - mention->start - 1) == mention->query);
    for (const QChar c : mention->query) FUZZ_CHECK(queryChar(c));
  }
  const EditingValue next = applyMention(value, name);
  if (!mention) {
    FUZZ_CHECK(next == value);
    return;
  }
  const QString put = QStringLiteral("@") + name + u' ';
  FUZZ_CHECK(next.text == value.text.left(mention->start) + put + value.text.mid(caret));
  FUZZ_CHECK(next.base == mention->start + put.size() && next.extent == next.base);
  // The caret now follows a space: the list closes.
  FUZZ_CHECK(!mentionAt(next));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* first = reinterpret_cast<const char*>(data);
  const Json v = jsonParseOrDiscarded(first, first + size);
  if (v.is_discarded() || !v.is_object()) {
    const QString text = QString::fromUtf8(first, qsizetype(size));
    checkText(EditingValue{text, -1, -1}, QStringLiteral("github"));
    checkText(EditingValue::at(text, int(text.size() / 2)), mentionName(text));
    return 0;
  }

  const Json none;
  const Json* mcp = jsonFind(v, "mcp");
  const Json* skills = jsonFind(v, "skills");
  const QList<MentionItem> items = mentionItems(mcp ? *mcp : none, skills ? *skills : none);
  FUZZ_CHECK(items.size() <= 2 * 5000);
  bool seenSkill = false;
  for (const MentionItem& item : items) {
    FUZZ_CHECK(!item.name.isEmpty() && item.name.size() <= kMentionNameMax);
    FUZZ_CHECK(!item.name.back().isHighSurrogate());
    for (const QChar c : item.name) {
      FUZZ_CHECK(!jsBlank(c));
      FUZZ_CHECK(c.category() != QChar::Other_Format && c.category() != QChar::Other_Control);
    }
    // Servers first, then skills.
    FUZZ_CHECK(item.skill || !seenSkill);
    seenSkill = seenSkill || item.skill;
    FUZZ_CHECK(item.kind == (item.skill ? QStringLiteral("Навык") : QStringLiteral("MCP-сервер")));
  }

  const QString text = jsonString(v, "text").value_or(QString());
  const QString name = jsonString(v, "name").value_or(QStringLiteral("x"));
  const int base = number(v, "base", -1);
  const int extent = number(v, "extent", base);
  checkText(EditingValue{text, base, extent}, name);
  for (const MentionItem& item : items) {
    checkText(EditingValue{text, base, extent}, item.name);
    break;
  }
  return 0;
}
