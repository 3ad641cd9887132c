#include "usage/usage_by_model.h"

#include <QSet>
#include <algorithm>
#include <unordered_map>

#include "core/js_text.h"
#include "model_picker/limit_facts.h"
#include "usage/billing_texts.h"

namespace usage {

QList<ModelUsage> usageByModel(const Json& rows) {
  QList<ModelUsage> out;
  // Keyed by the id's text form as sent, made a QString once per model.
  std::unordered_map<std::string, qsizetype> at;
  QSet<QString> mixed;
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    // One pass over the row's members.
    const Json *id = nullptr, *input = nullptr, *cachedValue = nullptr, *output = nullptr, *calls = nullptr,
               *cost = nullptr, *kindValue = nullptr;
    for (const auto& [name, value] : row.items()) {
      if (name == "model") id = &value;
      else if (name == "input") input = &value;
      else if (name == "cached") cachedValue = &value;
      else if (name == "output") output = &value;
      else if (name == "calls") calls = &value;
      else if (name == "cost_usd") cost = &value;
      else if (name == "kind") kindValue = &value;
    }
    const std::string key = !id || id->is_null() ? std::string() : id->is_string() ? id->get_ref<const std::string&>()
                                                                                  : id->dump();
    auto it = at.find(key);
    if (it == at.end()) {
      it = at.emplace(key, out.size()).first;
      out.push_back(ModelUsage{.model = QString::fromStdString(key)});
    }
    ModelUsage& m = out[it->second];
    const QString& model = m.model;
    const double in = countOf(input);
    const double cached = countOf(cachedValue);
    const double freshIn = in <= 0 ? 0 : std::clamp(in - cached, 0.0, in);
    m.fresh += billing::freshTokens(row);
    m.freshInput += freshIn;
    m.output += countOf(output);
    m.cached += cached;
    m.calls += countOf(calls);
    m.costUsd += countOf(cost);
    if (!kindValue || !kindValue->is_string() || kindValue->get_ref<const std::string&>().empty()) continue;
    const QString kind = jsTrim(jsonQString(*kindValue));
    if (kind.isEmpty() || mixed.contains(model)) continue;
    if (!m.kind) m.kind = kind;
    else if (*m.kind != kind) {
      m.kind.reset();
      mixed.insert(model);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const ModelUsage& a, const ModelUsage& b) { return a.fresh > b.fresh; });
  return out;
}

bool isMediaOnly(const ModelUsage& m) {
  return m.fresh == 0 && m.freshInput == 0 && m.output == 0 && m.cached == 0 && m.calls > 0;
}

}  // namespace usage
