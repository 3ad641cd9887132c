#include "forms/checklist.h"

#include <QStringList>

#include "core/js_text.h"
#include "forms/block_text.h"
#include "reply/rich_hash.h"

namespace forms {

std::optional<ChecklistItem> ChecklistItem::parse(const Json& value) {
  const Json* text = value.is_object() ? jsonFind(value, "text") : &value;
  const auto raw = textOf(text);
  if (!raw) return std::nullopt;
  ChecklistItem item;
  item.fullText = jsTrim(*raw);
  if (item.fullText.isEmpty()) return std::nullopt;
  item.text = *cutText(item.fullText, 200);
  if (value.is_object()) {
    item.note = cutValue(jsonFind(value, "note"), 200);
    item.group = cutValue(jsonFind(value, "group"), 40);
    item.done = jsonTrue(value, "done");
  }
  return item;
}

std::optional<ChecklistBlock> ChecklistBlock::parse(const QString& body) {
  const Json json = jsonParseOrDiscarded(body);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const Json* items = jsonFind(json, "items");
  if (!items || !items->is_array()) return std::nullopt;
  ChecklistBlock block;
  for (const Json& entry : *items) {
    auto item = ChecklistItem::parse(entry);
    if (!item) continue;
    if (item->done) block.preDone.insert(int(block.items.size()));
    block.items.push_back(std::move(*item));
    if (int(block.items.size()) >= kMaxItems) break;
  }
  if (block.items.empty()) return std::nullopt;
  const std::set<int> listed = block.ticksOf(jsonFind(json, "done"));
  block.preDone.insert(listed.begin(), listed.end());
  block.title = cutValue(jsonFind(json, "title"), 120);
  return block;
}

std::set<int> ChecklistBlock::ticksOf(const Json* done) const {
  std::set<int> out;
  if (!done || !done->is_array()) return out;
  for (const Json& v : *done) {
    if (!v.is_number_integer()) continue;
    const auto i = jsonWhole(v);
    if (i && *i >= 0 && *i < qint64(items.size())) out.insert(int(*i));
  }
  return out;
}

QString ChecklistBlock::key() const {
  QStringList texts;
  for (const ChecklistItem& item : items) texts << item.fullText;
  return QStringLiteral("checklist#") + fnv1a32Hex(texts.join(QLatin1Char('\n')));
}

}  // namespace forms
