#pragma once

// The error types of our own readers and file code, shown by humanError.

#include <stdexcept>

// Thrown by our readers of formats other than JSON (XML, archives and the
// like) for input they cannot make sense of. Shown as a format error, as a
// JsonFormatError is.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by our own file code for a file it cannot read or write. Shown as a
// file-system error, as std::filesystem::filesystem_error is.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
