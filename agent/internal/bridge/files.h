#pragma once

// The nine file operations of the server's requests in the shared folders:
// list, read, search, get, write, put, edit, open and run.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace bridge {

using util::Json;

// The "run" commands in flight, by request id; the agent has one.
class Running {
 public:
  // Kills the tree of the command registered under the id; whether there was one.
  bool Kill(const std::string& id);
  void Add(const std::string& id, pid_t pid);
  void Remove(const std::string& id);

 private:
  std::mutex mu_;
  std::map<std::string, pid_t> procs_;
};

// The file operation the request names, in the folder it names (alias to
// path), or the error that ErrorText renders.
util::Result<Json> Handle(const std::map<std::string, std::string>& folders, const Json& req,
                          Running& running);

// A whole number of a request ("offset", "limit", "timeout"): absent, null,
// false, 0 and "" give the default; true gives 1; finite numbers are cut
// toward zero; a text must be a signed 64-bit integer ("invalid literal for
// int(): %q"); anything else is "bad number".
util::Result<int64_t> Int(const Json& req, std::string_view key, int64_t def);

// The largest file read, changed or sent whole ("get", "edit").
inline constexpr int64_t kMaxWholeFile = 20000000;

}  // namespace bridge
