#pragma once

// What the file operations share inside the package.

#include <functional>
#include <string>

#include "internal/bridge/files.h"
#include "internal/paths/paths.h"

namespace bridge {

// true, a number other than 0, or a non-empty text.
bool Truthy(const Json& req, std::string_view key);

// One file met by a walk.
struct Found {
  std::string full;  // the real folder joined with `root`
  std::string rel;   // relative to the directory walked, "/" separated
  std::string name;
  std::string root;  // relative to the folder
};

// Reports every file beneath the directory `start` (relative to the folder)
// in name order, depth first, without entering the skipped folders, links to
// folders or places never shared; stops when `visit` answers false. The
// folders still to enter wait on a list, each listed and closed before the
// next, so depth costs neither stack nor descriptors. A folder of more
// entries than a listing takes gives only its first ones; the answer is
// whether that happened.
bool Walk(const paths::Root& root, const std::string& start,
          const std::function<bool(const Found&)>& visit);

util::Result<Json> Write(const paths::Root& root, const std::string& rel, const Json& req);
util::Result<Json> Put(const paths::Root& root, const std::string& rel, const Json& req);
util::Result<Json> Edit(const paths::Root& root, const std::string& rel, const Json& req);
util::Result<Json> Open(const std::string& target, Running& running);
util::Result<Json> Run(const std::string& folder, const std::string& target, const Json& req,
                       Running& running);

}  // namespace bridge
