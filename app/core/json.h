#pragma once

// Records are JSON maps kept in key order, with integers and fractions as
// written.

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstring>
#include <string_view>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Thrown for a body that is not the JSON it should be.
using JsonFormatError = nlohmann::json::exception;

// Outside JSON may nest at most this deep: copying, printing and comparing
// values recurse once per level.
inline constexpr int kJsonMaxDepth = 256;

// The offset of the first bracket that opens a level beyond `maxDepth`, or
// -1. Brackets inside strings do not count.
qsizetype jsonTooDeepAt(const char* first, const char* last, int maxDepth = kJsonMaxDepth);

// Parses outside input: JsonFormatError for text that is not JSON or nests
// deeper than kJsonMaxDepth.
Json jsonParse(const char* first, const char* last);
inline Json jsonParse(const QByteArray& bytes) {
  return jsonParse(bytes.constData(), bytes.constData() + bytes.size());
}
inline Json jsonParse(const std::string& text) { return jsonParse(text.data(), text.data() + text.size()); }

// The same without throwing: a discarded value (is_discarded()) for what the
// throwing form refuses.
Json jsonParseOrDiscarded(const char* first, const char* last);
inline Json jsonParseOrDiscarded(const QByteArray& bytes) {
  return jsonParseOrDiscarded(bytes.constData(), bytes.constData() + bytes.size());
}
inline Json jsonParseOrDiscarded(const std::string& text) {
  return jsonParseOrDiscarded(text.data(), text.data() + text.size());
}
inline Json jsonParseOrDiscarded(const QString& text) { return jsonParseOrDiscarded(text.toUtf8()); }

// Typed reads of server and kept data; none of them throws.

// The member `key` of an object, or nullptr. Keys are compared by length
// first: records are read by many such look-ups.
inline const Json* jsonFind(const Json& j, const char* key) {
  const auto* members = j.get_ptr<const Json::object_t*>();
  if (!members) return nullptr;
  const std::string_view wanted(key);
  for (const auto& [name, value] : *members)
    if (name.size() == wanted.size() && std::memcmp(name.data(), wanted.data(), wanted.size()) == 0)
      return &value;
  return nullptr;
}

// A member of a temporary would dangle once the expression ends.
const Json* jsonFind(Json&&, const char*) = delete;

// A text value as a QString, read in place.
inline QString jsonQString(const Json& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }

// The member when it is a text.
inline std::optional<QString> jsonString(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || !v->is_string()) return std::nullopt;
  return jsonQString(*v);
}

// The member when it is a text; empty otherwise.
inline QString jsonText(const Json& j, const char* key) { return jsonString(j, key).value_or(QString()); }

// A text member that is not empty.
inline std::optional<QString> jsonNonEmpty(const Json& j, const char* key) {
  auto s = jsonString(j, key);
  if (!s || s->isEmpty()) return std::nullopt;
  return s;
}

// The member is the boolean true.
inline bool jsonTrue(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The member is present and not null.
inline bool jsonPresent(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null();
}

inline bool jsonIsMap(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_object();
}

inline bool jsonIsList(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_array();
}

// A number with its fraction dropped ("made whole"); none for other values
// and for numbers out of range.
inline std::optional<qint64> jsonWhole(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
      return std::nullopt;
    return v.get<qint64>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
    return static_cast<qint64>(std::trunc(d));
  }
  return std::nullopt;
}

inline std::optional<qint64> jsonWhole(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v ? jsonWhole(*v) : std::nullopt;
}

// A whole number as written (an integer, not a fraction).
inline std::optional<qint64> jsonInteger(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return jsonWhole(*v);
}

// The text itself, or the value's printed form.
inline QString jsonTextForm(const Json& v) {
  if (v.is_string()) return jsonQString(v);
  return QString::fromStdString(v.dump());
}
// The member `key` in its text form; empty when missing or null.
inline QString jsonMemberText(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  if (!v || v->is_null()) return {};
  return jsonTextForm(*v);
}

// The first map of a list whose "id" is that text; null when none.
inline const Json* jsonRowWithId(const Json& rows, const QString& id) {
  if (!rows.is_array()) return nullptr;
  for (const auto& row : rows)
    if (jsonString(row, "id") == id) return &row;
  return nullptr;
}

inline std::string jsonKey(const QString& s) { return s.toStdString(); }
inline Json jsonValue(const QString& s) { return Json(s.toStdString()); }
