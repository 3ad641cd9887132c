#pragma once

// One use of a local MCP server over its standard input and output: start
// it, shake hands, list its tools or call one, and end it again.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace mcpstdio {

using util::Json;

// A failure that lies with the command or the server, with the end of its
// error output.
struct Error {
  std::string Msg;
  std::string Stderr;
};

struct Outcome {
  Json Init;                    // {"serverInfo", "protocolVersion"}
  std::optional<Json> Result;   // the result, or
  std::optional<Json> RpcError; // the server's error object
  std::string Stderr;
};

// Exactly one of the three is set.
struct Answer {
  std::optional<Outcome> Ok;
  std::optional<Error> Failure;
  std::optional<util::Error> Fault;  // the pipes could not be made
};

// The limits of one use.
inline constexpr size_t kMaxLine = 8388608;
inline constexpr size_t kMaxOutput = 16777216;
inline constexpr size_t kMaxTools = 500;
inline constexpr int kMaxPages = 20;

Answer Run(std::stop_token stop, const std::string& command, const std::vector<std::string>& args,
           const info::EnvList& base, const std::map<std::string, std::string>& extra,
           const std::string& dir, const std::string& method, const Json& params,
           std::chrono::milliseconds limit);

// The program on the environment's PATH: a name with "/" as it is, else the
// bare name when it is an executable file, then the name with ".com",
// ".exe", ".bat" or ".cmd".
util::Result<std::string> LookPath(const std::string& command, const info::EnvList& env);

// The end of an error output: at most 8 KiB kept, the last 4 KiB shown.
class Tail {
 public:
  void Write(std::string_view bytes);
  std::string String();

 private:
  std::mutex mu_;
  std::string buf_;
  bool cut_ = false;  // earlier bytes were let go
};

}  // namespace mcpstdio
