#pragma once

// The small text files of a job folder: bounded reads that never block on
// special files, strict numbers, and writes that replace a file whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/util/result.h"

namespace jobs {

// Largest field file read; "command" may be longer.
inline constexpr size_t kFieldLimit = 4096;
inline constexpr size_t kCommandLimit = 1 << 20;

// The bytes of a regular file of at most `limit` bytes. A missing file gives
// an error with code ENOENT; links, FIFOs and other special files are not
// opened for reading.
util::Result<std::string> ReadField(const std::string& path, size_t limit = kFieldLimit);
// The file's text with surrounding white space trimmed; none when unreadable.
std::optional<std::string> ReadText(const std::string& path);
// A decimal signed 64-bit integer: an optional "-" and digits, nothing else
// once trimmed; none on overflow.
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<int64_t> ReadInt(const std::string& path);
// Whether an entry of that name exists (links not followed).
bool Present(const std::string& path);
// Writes the value to "<dir>/<name>.tmp" (0600) and moves it over the field.
util::Result<void> WriteAtomic(const std::string& dir, std::string_view name,
                               std::string_view value);
// Creates a file that must not exist yet, 0600, with the value.
util::Result<void> WriteNew(const std::string& path, std::string_view value);
// Unix seconds of the wall clock.
int64_t UnixNow();

}  // namespace jobs
