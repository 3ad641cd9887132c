#pragma once

// The 30-day usage answer's rows summed per model: pure, for the usage page's
// lists and cards.

#include <QList>
#include <QString>
#include <optional>

#include "core/json.h"

namespace usage {

// One model's 30-day use, summed over its rows.
struct ModelUsage {
  QString model;
  double fresh = 0, freshInput = 0, output = 0, cached = 0, calls = 0;
  std::optional<QString> kind{};
  double costUsd = 0;
};

// One entry per model, most new tokens first; rows that are no maps are skipped.
QList<ModelUsage> usageByModel(const Json& rows);
bool isMediaOnly(const ModelUsage& m);

}  // namespace usage
