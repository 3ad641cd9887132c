#pragma once

// Records are JSON maps kept in key order, with integers and fractions as
// written.

#include <QString>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Thrown for a body that is not the JSON it should be.
using JsonFormatError = nlohmann::json::exception;

inline QString jsonText(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}
