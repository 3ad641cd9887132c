#pragma once

// Lexical path operations with Go's filepath meanings, for "/" paths.

#include <initializer_list>
#include <string>
#include <string_view>

namespace util {

// The shortest equivalent path: single separators, "." dropped, ".." folded,
// no trailing "/" except for the root; "" becomes ".".
std::string Clean(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);
// All but the last element, cleaned ("." when there is no "/").
std::string Dir(std::string_view path);
// The last element, trailing "/" removed; "." for "", "/" for the root.
std::string Base(std::string_view path);
inline bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace util
