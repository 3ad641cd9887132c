#include "stat_cards/figure_text.h"
#include "stat_cards/stats.h"

namespace stat_cards {

std::optional<QString> StatItem::verdict() const {
  if (!trend || *trend == QLatin1String("flat") || !good) return std::nullopt;
  return *trend == *good ? QStringLiteral("ok") : QStringLiteral("bad");
}

std::optional<StatItem> StatItem::parse(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  StatItem item;
  const auto label = cutText(entry, "label", 40);
  std::optional<QString> value;
  if (const Json* v = jsonFind(entry, "value"); v && v->is_number()) {
    if (auto n = finiteNumber(v)) value = cutString(numberText(*n), 24);
  } else {
    value = cutText(v, 24);
  }
  if (!label || !value) return std::nullopt;
  item.label = *label;
  item.value = *value;
  item.delta = cutText(entry, "delta", 12);
  const QString trend = jsonText(entry, "trend");
  if (trend == QLatin1String("up") || trend == QLatin1String("down") || trend == QLatin1String("flat")) {
    item.trend = trend;
  } else if (item.delta) {
    if (item.delta->startsWith(u'+')) item.trend = QStringLiteral("up");
    else if (item.delta->startsWith(u'-') || item.delta->startsWith(QChar(0x2212))) item.trend = QStringLiteral("down");
  }
  const QString good = jsonText(entry, "good");
  if (good == QLatin1String("up") || good == QLatin1String("down")) item.good = good;
  item.note = cutText(entry, "note", 60);
  return item;
}

std::optional<StatsBlock> StatsBlock::parse(const QString& body) {
  const Json doc = jsonParseOrDiscarded(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const Json* items = jsonFind(doc, "items");
  if (!items || !items->is_array()) return std::nullopt;
  StatsBlock block;
  for (const Json& entry : *items) {
    if (auto item = StatItem::parse(entry)) block.items.push_back(std::move(*item));
    if (block.items.size() == 8) break;
  }
  if (block.items.empty()) return std::nullopt;
  block.title = cutText(doc, "title", 120);
  block.source = cutText(doc, "source", 120);
  return block;
}

int statColumns(qreal width, bool narrowWindow) {
  if (narrowWindow) return 2;
  if (width >= 640) return 4;
  if (width >= 440) return 3;
  return 2;
}

int statsPerRow(int items, int columns) {
  if (items <= 0 || columns <= 0) return 0;
  const int rows = (items + columns - 1) / columns;
  return (items + rows - 1) / rows;
}

}  // namespace stat_cards
