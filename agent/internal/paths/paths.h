#pragma once

// The path policy's making of real paths and its never-shared places.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/util/result.h"

namespace paths {

// The agent's refusals on policy grounds ("path outside the folder",
// "unknown op"): the error's message is the refusal's text.
enum class Errc { kRefused = 1 };
const std::error_category& Category();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }
util::Error Refused(std::string message);

// The user's home folder made real; "/" when the system knows none.
std::string Home();
// A leading "~" (alone or before "/") replaced by the home folder as the
// system gives it (empty when unknown).
std::string Expand(std::string_view path);
// "~" expanded, made absolute against the working folder and cleaned (only
// cleaned when that fails), links resolved for the longest leading part that
// exists and the rest appended as it was. Never fails.
std::string Real(std::string_view path);
// True when the path, cleaned and compared in lower case, lies at or under a
// place that is never shared: fixed places of the system, fixed places under
// the home folder, and every path handed to Protect. False for "".
bool IsForbidden(std::string_view path);
// Adds each non-empty path, made real, to the program-wide protected list.
void Protect(const std::vector<std::string>& list);

// The never-shared places under the home folder, relative to it.
const std::vector<std::string>& HomePlaces();
// The never-shared places of the system.
const std::vector<std::string>& SystemPlaces();

}  // namespace paths

template <>
struct std::is_error_code_enum<paths::Errc> : std::true_type {};
