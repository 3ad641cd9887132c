#pragma once

// The checklist block's model: items with notes and groups, the ticks the
// reply gives, and the block key its stored ticks go under.

#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "core/json.h"

namespace forms {

struct ChecklistItem {
  QString text, fullText;
  std::optional<QString> note, group;
  bool done = false;
  static std::optional<ChecklistItem> parse(const Json& value);
};

struct ChecklistBlock {
  std::optional<QString> title;
  std::vector<ChecklistItem> items;
  std::set<int> preDone;

  static constexpr int kMaxItems = 100;
  static std::optional<ChecklistBlock> parse(const QString& body);
  QString key() const;
  // The valid indexes of a "done" list: integers from 0 below the item count.
  std::set<int> ticksOf(const Json* done) const;
};

}  // namespace forms
