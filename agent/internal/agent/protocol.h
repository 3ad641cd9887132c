#pragma once

// What crosses the device link: the signed opening headers, the constants
// of the hello, the encoding of outgoing messages and the signed texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/chunks/chunks.h"
#include "internal/config/credentials.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace agent {

using util::Json;

inline constexpr int kProtocol = 2;
inline constexpr uint64_t kReadLimit = 50331648;  // 48 MiB

// The two lines that open a signed connection text: the scheme label (19
// characters) and the mode.
inline constexpr std::string_view kAuthLabel = "velmora-devlink-v02";
inline constexpr std::string_view kEnrollMode = "enroll";
inline constexpr std::string_view kConnectMode = "connect";
// The first line of the text a revoke order is signed over (19 characters).
inline constexpr std::string_view kWipeLabel = "velmora-revoke-v001";
static_assert(kAuthLabel.size() == 19 && kWipeLabel.size() == 19);

// The capability names of the hello, in the protocol's order: only those
// this build serves.
const std::vector<std::string>& Capabilities();

using Headers = std::vector<std::pair<std::string, std::string>>;

// The seven signed headers of the opening request. The credentials get a
// fresh seed when theirs is missing or unreadable (for this attempt only).
// Enrolment whenever a bootstrap token is present, else connection mode;
// neither token nor device id: "no credentials".
util::Result<Headers> SignedHeaders(config::Credentials& cred, const std::string& hardware,
                                    int64_t timestamp, const std::string& version);
// The signed text: label, mode, identity, timestamp, nonce, hardware hash.
std::string SignedText(std::string_view mode, std::string_view identity, std::string_view ts,
                       std::string_view nonce, std::string_view hardware);
// The text a revoke order is signed over.
std::string WipeText(std::string_view device, int64_t ts, std::string_view reason);
// Lower-case hex of the SHA-256 of the bytes.
std::string Sha256Hex(std::string_view data);

// JSON of an outgoing message: no HTML escaping, no final line feed, invalid
// UTF-8 replaced; NaN and infinities cannot be encoded.
util::Result<std::string> marshal(const Json& v);
// An incoming message as `marshal`'s reader sees it. A large request's
// top-level "data" text is taken over as it stands when it holds only
// printable ASCII without escapes, so the generic parse never walks it.
util::Result<Json> ParseFrame(std::string_view message);
// The JSON text of a get_chunk answer to request `id`, keys in the order
// the generic answer has them.
std::string EncodePieceAnswer(const std::string& id, const chunks::Piece& piece);

}  // namespace agent
