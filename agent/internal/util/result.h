#pragma once

// Errors as values: an `Error` is a message plus the code that callers test
// for; `Result<T>` holds either a value or an error.

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

// A failure. The message is what gets printed; the code is what stays
// recognisable when the error is wrapped into another message ("%w").
class Error {
 public:
  explicit Error(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}

  const std::string& message() const { return message_; }
  std::error_code code() const { return code_; }

  // True when this error, or the error it wraps, has the code.
  bool Is(std::error_code code) const { return code_ && code_ == code; }
  bool Is(std::errc code) const { return code_ && code_ == code; }
  template <class E>
  requires std::is_error_code_enum_v<E>
  bool Is(E code) const { return Is(std::error_code(code)); }

 private:
  std::string message_;
  std::error_code code_;
};

// An error from errno, worded like "open /x: no such file or directory".
Error SysError(std::string_view op, std::string_view path, int err);
// The same with the errno text alone: "no such file or directory".
Error SysError(int err);

struct OkTag {};
inline constexpr OkTag Ok() { return {}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result(OkTag) {}                                               // NOLINT
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool ok_ = true;
};

}  // namespace util
