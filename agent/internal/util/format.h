#pragma once

// Go-style message formatting, shared by the log and every error text.
//
// Verbs: %s text, %d decimal integer (%+d with its sign always), %f a real
// number (%.0f rounded to a whole), %v plain value (an error's message),
// %q double-quoted text with Go's escapes, %w an error's message whose code
// the resulting Error keeps, %% a percent sign. A precision (%.100s, %.5q)
// keeps at most that many runes of a text. A verb that does not fit its
// argument prints like Go does: %!d(string=abc); a missing argument prints
// %!s(MISSING), arguments left over print %!(EXTRA string=x).

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/util/result.h"

namespace util {

// strconv.Quote: double quotes; \a \b \f \n \r \t \v \\ \" escaped; other
// control characters and invalid bytes as \xhh; printable runes as they are;
// other runes as \uhhhh or \Uhhhhhhhh.
std::string Quote(std::string_view s);

struct FmtArg {
  enum class Kind { kText, kInt, kUint, kBool, kDouble, kError };
  Kind kind = Kind::kText;
  std::string_view text;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const Error* error = nullptr;
};

inline FmtArg MakeFmtArg(std::string_view v) {
  FmtArg a;
  a.text = v;
  return a;
}
inline FmtArg MakeFmtArg(const std::string& v) { return MakeFmtArg(std::string_view(v)); }
inline FmtArg MakeFmtArg(const char* v) { return MakeFmtArg(std::string_view(v)); }
inline FmtArg MakeFmtArg(bool v) {
  FmtArg a;
  a.kind = FmtArg::Kind::kBool;
  a.i = v;
  return a;
}
inline FmtArg MakeFmtArg(double v) {
  FmtArg a;
  a.kind = FmtArg::Kind::kDouble;
  a.d = v;
  return a;
}
inline FmtArg MakeFmtArg(const Error& v) {
  FmtArg a;
  a.kind = FmtArg::Kind::kError;
  a.error = &v;
  return a;
}
template <std::signed_integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) FmtArg MakeFmtArg(T v) {
  FmtArg a;
  a.kind = FmtArg::Kind::kInt;
  a.i = v;
  return a;
}
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) FmtArg MakeFmtArg(T v) {
  FmtArg a;
  a.kind = FmtArg::Kind::kUint;
  a.u = v;
  return a;
}

// Formats; `wrapped` receives the code of the first error consumed by %w.
std::string FormatArgs(std::string_view format, std::span<const FmtArg> args,
                       std::error_code* wrapped = nullptr);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  const std::array<FmtArg, sizeof...(A)> list{MakeFmtArg(args)...};
  return FormatArgs(format, list);
}

// fmt.Errorf: an Error with the formatted message, keeping the code of the
// error given to %w.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const std::array<FmtArg, sizeof...(A)> list{MakeFmtArg(args)...};
  std::error_code code;
  std::string message = FormatArgs(format, list, &code);
  return Error(std::move(message), code);
}

// time.Duration.String: "20s", "1.5s", "200ms", "1m30s", "2h0m0s", "0s".
std::string DurationString(std::chrono::nanoseconds d);

}  // namespace util
