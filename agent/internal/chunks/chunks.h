#pragma once

// Files moved in pieces of at most 1 MiB: a download answers each piece and,
// with the last, the SHA-256 of the whole file; an upload gathers pieces in a
// hidden part file beside the target that replaces it once the hash agrees.

#include <string>
#include <string_view>

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace chunks {

using util::Json;

inline constexpr int64_t kMaxChunk = 1048576;

// What "get_chunk" answers, with the data already in standard Base64.
struct Piece {
  std::string data;
  int64_t size = 0;
  bool eof = false;
  std::string sha256;  // only with eof
};

// "get_chunk" in the shared folder `root`.
util::Result<Json> Get(const std::string& root, const Json& req);
util::Result<Piece> GetPiece(const std::string& root, const Json& req);
// "put_chunk" in the shared folder `root`.
util::Result<Json> Put(const std::string& root, const Json& req);
// The part file of a relative target: "docs/.report.pdf.velmora-part".
std::string PartPath(std::string_view rel);

}  // namespace chunks
