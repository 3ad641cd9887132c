#pragma once

// The path policy's making of real paths and its never-shared places.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/util/fs.h"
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

// --- inside a shared folder ---
//
// Request paths are read the way the server writes them for every system:
// "/" and "\" both separate, a leading "\", a drive ("C:") or a share is
// outside, a leading "/" lies inside the folder, and names that Windows
// treats specially are refused everywhere.

// The real target of `path` inside the folder `root` (made real), or a
// refusal: "path outside the folder", "this location is never shared", or a
// name check's text. "" and "." are the root itself.
util::Result<std::string> Resolve(std::string_view root, std::string_view path);
// The target's path relative to the real root with "/" separators ("." for
// the root itself), or "path outside the folder".
util::Result<std::string> Rel(std::string_view root, std::string_view target);
// The name checks of a relative path: device paths, colons, reserved
// characters, trailing dots and blanks, device names and 8.3 short names.
util::Result<void> unsafeWindowsName(std::string_view rel);

// A directory handle on a real folder through which every open, examination,
// creation, rename and removal stays beneath it: ".." or a link that leads
// out (every absolute link) fails with the system's error.
class Root {
 public:
  Root() = default;
  Root(util::UniqueFd dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;

  int Fd() const { return dir_.get(); }
  // The real folder the handle was opened on.
  const std::string& Path() const { return path_; }

  // Opens a relative name ("." is the folder) with open(2) flags; links are
  // followed only while they stay beneath the folder (O_NOFOLLOW in `flags`
  // refuses a final link).
  util::Result<util::UniqueFd> Open(std::string_view rel, int flags, mode_t mode = 0) const;
  // The entry's information; the final link is not followed.
  util::Result<struct ::stat> Lstat(std::string_view rel) const;
  // The same with links followed beneath the folder.
  util::Result<struct ::stat> Stat(std::string_view rel) const;
  // Creates the folder and its missing parents with the mode.
  util::Result<void> MkdirAll(std::string_view rel, mode_t mode) const;
  // Renames an entry over another; a link at `to` is replaced, not followed.
  util::Result<void> Rename(std::string_view from, std::string_view to) const;
  // Removes a file, a link or an empty folder; a link is never followed.
  util::Result<void> Remove(std::string_view rel) const;

 private:
  util::UniqueFd dir_;
  std::string path_;
};

// A rooted handle on the folder made real, or the system's error.
util::Result<Root> OpenRoot(std::string_view folder);
// Opens an entry that is and stays a regular file ("not a regular file"
// otherwise); O_NONBLOCK is added so that a named pipe never hangs the open.
util::Result<util::UniqueFd> OpenRegular(const Root& root, std::string_view rel, int flags);
// "file has several hard links" unless the open file has exactly one name.
util::Result<void> SingleLink(int fd);
// A whole regular file; with `limit` >= 0 a larger one is refused with "not a
// file, or larger than the limit".
util::Result<std::string> ReadFile(const Root& root, std::string_view rel, int64_t limit);

// One entry of a listed folder, as lstat sees it.
struct DirEntry {
  enum class Type { kFile, kDir, kLink, kOther };
  std::string Name;
  Type Kind = Type::kOther;
};
// The most entries ReadDir gives for one folder.
inline constexpr size_t kDirEntries = 10000;
// The entries of a folder beneath the root, sorted by name in byte order; of
// a folder with more than the limit, only the first by name, and `cut` (when
// given) tells so. Memory stays within the limit however large the folder.
util::Result<std::vector<DirEntry>> ReadDir(const Root& root, std::string_view rel,
                                            bool* cut = nullptr);
// Writes a file whole through a temporary file beside it: an existing file
// keeps its mode bits, a folder at the name is "not a file path", parents are
// made with 0755, and on any failure the old file stays and no temporary
// file is left.
util::Result<void> WriteFileAtomic(const Root& root, std::string_view rel, std::string_view data,
                                   mode_t perm);

// Tests: the limit of ReadDir (0: kDirEntries).
void SetDirLimit(size_t n);
// Tests: resolve names beneath a folder by the element walk even where the
// kernel's openat2 exists.
void SetWalkOnly(bool on);
// Tests: the source of the random bytes in temporary names (nullptr: the
// system's secure source).
void SetTempRandom(util::Result<std::string> (*source)(size_t));

// True when the glob matches the whole name, letter case ignored ("*" also
// crosses "/"); false for a pattern that does not compile.
bool Match(std::string_view pattern, std::string_view name);
// The RE2 expression a glob compiles to (for tests).
std::string GlobExpression(std::string_view pattern);

}  // namespace paths

template <>
struct std::is_error_code_enum<paths::Errc> : std::true_type {};
