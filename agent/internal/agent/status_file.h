#pragma once

// status.json of the agent's state folder, as the running agent writes it and
// the local "status" command reads it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/util/json.h"

namespace agent {

struct Status {
  std::string Version;
  int64_t Pid = 0;
  std::string Server;
  bool Connected = false;
  int64_t Since = 0;
  std::string Device;
  int64_t Updated = 0;
  util::Json Permissions = util::Json::array();
  std::vector<std::string> Grants;
  bool Chosen = false;
  // Why the grants record on disk is not believed (nothing gated runs
  // then); "" while it is.
  std::string GrantsError;
  // Why the last attempt to link failed or the last link ended; "" while
  // linked and before the first attempt.
  std::string LinkError;
};

// The record of status.json in the state folder, and whether it was read
// and decoded.
std::pair<Status, bool> ReadStatus(const std::string& stateDir);
// The record as status.json holds it: indented, with a final line feed.
std::string EncodeStatus(const Status& s);

}  // namespace agent
