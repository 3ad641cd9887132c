#pragma once

// Typed readers of request values, the request's line in the log, the pool
// a request runs in, and the operation sets.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "internal/util/json.h"

namespace agent {

using util::Json;

// A number from a request value: integers and reals as they are, text with
// "_" removed and blanks trimmed parsed as a real; anything else, NaN and
// infinities give the default. The result and the default are clamped to
// [lo, hi].
double Number(const Json* v, double def, double lo, double hi);
// A value as text: "None" for missing or null, whole numbers below 1e15
// without a decimal point, other reals in Go's shortest form, booleans as
// "true"/"false", text as it is, arrays and objects as compact JSON.
std::string text(const Json* v);
// An integer, or a finite real cut toward zero: (value, true); else (0, false).
std::pair<int64_t, bool> int64Field(const Json& obj, std::string_view key);
// The latest Unix time in seconds a server may name (9999-12-31): times
// outside [0, kMaxUnixTime] are refused before any arithmetic.
inline constexpr int64_t kMaxUnixTime = 253402300799;
// A device id fit for a header and a file: 1 to 128 printable ASCII
// characters without blanks.
bool ValidDeviceID(std::string_view id);
// The truth test of a request value: missing, null, false, 0 and "" are false.
bool Truthy(const Json* v);
// The value of a key of an object, or nullptr.
const Json* Field(const Json& obj, std::string_view key);
// "op folder:path job=.. timeout=.." for the log.
std::string Describe(const Json& req);
// "quick" or "long".
std::string PoolOf(const Json& req);
// The request's "op" when it is text, else "".
std::string OpOf(const Json& req);
// The first `n` characters of a text (request ids in log lines: 12).
std::string Cut(std::string_view s, size_t n);

// The operation sets built at start.
const std::set<std::string, std::less<>>& SharedMachineOps();
const std::set<std::string, std::less<>>& LongPoolOps();
const std::set<std::string, std::less<>>& ChangingOps();
const std::set<std::string, std::less<>>& FileOps();
const std::set<std::string, std::less<>>& NativeOps();

}  // namespace agent
