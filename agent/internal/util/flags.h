#pragma once

// Command-line flags with the meanings of Go's flag package in its
// ContinueOnError mode: "-name" or "--name", the value after "=" or as the
// next argument (a boolean only after "="), parsing stops at the first
// argument that is not a flag ("-" counts as one) and after "--", which is
// consumed. "-h" and "-help" ask for the flag list unless defined.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/util/result.h"

namespace util {

enum class FlagErrc {
  kHelp = 1,  // "flag: help requested"
  kBad,       // the parser refused the arguments
};
const std::error_category& FlagCategory();
inline std::error_code make_error_code(FlagErrc e) { return {static_cast<int>(e), FlagCategory()}; }

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  // A complaint line then begins "PROGRAM: ".
  FlagSet(std::string name, std::string program)
      : name_(std::move(name)), program_(std::move(program)) {}

  // Each stores into *p: the default at once, a parsed value when given.
  void String(std::string name, std::string* p, std::string def, std::string usage);
  void Int(std::string name, int64_t* p, int64_t def, std::string usage);
  void Bool(std::string name, bool* p, bool def, std::string usage);
  // A flag of its own kind: `set` takes each occurrence's text, `text` gives
  // the current value for the flag list.
  void Var(std::string name, std::function<Result<void>(std::string_view)> set,
           std::function<std::string()> text, std::string usage);

  // On a refusal the complaint (none for a help request) and the flag list
  // go to `err`; the error's code is FlagErrc::kHelp or FlagErrc::kBad.
  Result<void> Parse(const std::vector<std::string>& args, std::ostream& err);
  // What follows the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // Whether the flag was given on the command line.
  bool Given(std::string_view name) const;
  // "Usage of NAME:" and every flag with its help, sorted by name, but for
  // the hidden ones.
  void PrintUsage(std::ostream& out) const;
  // Leaves a flag for the program's own use out of the list.
  void Hide(std::string_view name);

 private:
  enum class Kind { kString, kInt, kBool, kVar };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string def;  // the default as text
    std::function<Result<void>(std::string_view)> set;
    bool hidden = false;
  };
  void Add(std::string name, Flag flag);

  std::string name_;
  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::map<std::string, bool, std::less<>> given_;
  std::vector<std::string> rest_;
};

// strconv.ParseInt(s, 0, 64): a sign, then "0x", "0o", "0b" or a leading
// "0" for the base, "_" between digits. The error is "parse error" or
// "value out of range".
Result<int64_t> ParseGoInt(std::string_view s);
// strconv.ParseBool: 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> ParseGoBool(std::string_view s);

}  // namespace util

template <>
struct std::is_error_code_enum<util::FlagErrc> : std::true_type {};
