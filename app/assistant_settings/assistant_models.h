#pragma once

// The assistant's model rows: which model answers in its chat, does its
// tasks, speaks, and runs each background service; their value texts,
// chains of fallbacks and what the picker sheet offers for each.

#include <QString>
#include <optional>
#include <vector>

#include "api/assistant_info.h"
#include "assistant_settings/model_pick_sheet.h"
#include "core/json.h"

namespace assistant_settings {

// The catalogue's label of a model id shortened, the id itself when the
// catalogue lacks it; empty for no id.
QString shortLabel(const Json& models, const std::optional<QString>& id);
// "Цепочка · A → B → C → …", "Цепочка · A", or "Цепочка".
QString chainValue(const AssistantInfo& info, const Json& models, const QString& role);

struct ModelRowSpec {
  QString key;  // the settings key
  QString title, subtitle, value;
  bool background = false;  // second group
  ModelSheetArgs sheet;     // current, automatic value and offers of the picker
};

// The rows of both groups, in order, as the settings and catalogue stand.
std::vector<ModelRowSpec> modelRows(const AssistantInfo& info, const Json& models);

}  // namespace assistant_settings
