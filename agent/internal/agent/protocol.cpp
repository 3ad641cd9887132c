#include "internal/agent/protocol.h"

#include <openssl/evp.h>

#include <cmath>
#include <optional>
#include <utility>

#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace agent {

namespace {

bool Finite(const Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const Json& item : v) {
      if (!Finite(item)) return false;
    }
  }
  return true;
}

}  // namespace

const std::vector<std::string>& Capabilities() {
  // Every capability of the protocol, in its order, and whether this build
  // serves it. A feature turns its own entry on when it lands.
  static constexpr std::pair<const char*, bool> kAll[] = {
      {"exec", true},
      {"jobs", true},
      {"jobs_scope", true},
      {"chunks", true},
      {"permissions", true},
      {"screenshot", true},
      {"grants", true},
      {"update", true},
      {"wizard", true},
      {"mcp_stdio", true},
      {"terminal", true},
      {"browser", true},
      {"agent_auth", true},
      {"revoke_wipe", true},
      {"browser_takeover", true},
      {"computer_use", true},
      {"computer_secure", false},
  };
  static const std::vector<std::string> list = [] {
    std::vector<std::string> built;
    for (const auto& [name, served] : kAll) {
      if (served) built.emplace_back(name);
    }
    return built;
  }();
  return list;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return util::HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string SignedText(std::string_view mode, std::string_view identity, std::string_view ts,
                       std::string_view nonce, std::string_view hardware) {
  std::string out(kAuthLabel);
  for (std::string_view line : {mode, identity, ts, nonce, hardware}) {
    out += '\n';
    out += line;
  }
  return out;
}

std::string WipeText(std::string_view device, int64_t ts, std::string_view reason) {
  return std::string(kWipeLabel) + "\n" + util::ToLower(device) + "\n" + std::to_string(ts) + "\n" +
         std::string(reason);
}

util::Result<Headers> SignedHeaders(config::Credentials& cred, const std::string& hardware,
                                    int64_t timestamp, const std::string& version) {
  // A bound device signs with its own key or not at all: a new key would
  // make it another device.
  if (cred.BootstrapToken.empty() && !cred.DeviceID.empty() && !cred.Seed())
    return util::Error("the device key is missing or damaged: enrol this machine again",
                       config::CredErrc::kMissingSeed);
  if (auto r = cred.EnsureSeed(); !r) return r.error();
  auto pub = cred.PublicKeyString();
  if (!pub) return pub.error();
  const std::string ts = std::to_string(timestamp);
  auto random = util::RandomBytes(16);
  if (!random) return random.error();
  const std::string nonce = util::HexLower(*random);

  std::string auth;
  std::string text;
  if (!cred.BootstrapToken.empty()) {
    auth = "Bearer " + cred.BootstrapToken;
    text = SignedText(kEnrollMode, Sha256Hex(cred.BootstrapToken), ts, nonce, hardware);
  } else if (!cred.DeviceID.empty()) {
    const std::string device = util::ToLower(cred.DeviceID);
    auth = "AgentKey " + device;
    text = SignedText(kConnectMode, device, ts, nonce, hardware);
  } else {
    return util::Error("no credentials");
  }
  auto sig = cred.Sign(text);
  if (!sig) return sig.error();
  return Headers{{"Authorization", auth},    {"User-Agent", "velmora-agent/" + version},
                 {"X-Agent-Pubkey", *pub},   {"X-Agent-Hardware", hardware},
                 {"X-Agent-Timestamp", ts},  {"X-Agent-Nonce", nonce},
                 {"X-Agent-Signature", *sig}};
}

util::Result<std::string> marshal(const Json& v) {
  if (!Finite(v)) return util::Error("json: unsupported value: NaN or Inf");
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Below this a message is parsed as it is.
constexpr size_t kLiftFrom = 64 * 1024;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && Blank(s[i])) ++i;
  return i;
}

// Past the end of the JSON text that starts at i: a string, or a value up to
// the comma or bracket that closes it; npos when it is cut short. The
// generic parse checks it afterwards.
size_t SkipValue(std::string_view s, size_t i) {
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      if (i >= s.size()) return std::string_view::npos;
      ++i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return depth == 0 ? i : std::string_view::npos;
}

// The span of the top-level "data" text of an object, without its quotes,
// when it is there once and holds only printable ASCII with no escapes.
std::optional<std::pair<size_t, size_t>> DataSpan(std::string_view s) {
  size_t i = SkipBlanks(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::optional<std::pair<size_t, size_t>> found;
  i = SkipBlanks(s, i + 1);
  if (i < s.size() && s[i] == '}') return std::nullopt;
  while (true) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    const size_t key_end = s.find_first_of("\"\\", i + 1);
    if (key_end == std::string_view::npos || s[key_end] != '"') return std::nullopt;
    const std::string_view key = s.substr(i + 1, key_end - i - 1);
    i = SkipBlanks(s, key_end + 1);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = SkipBlanks(s, i + 1);
    if (key == "data") {
      if (found || i >= s.size() || s[i] != '"') return std::nullopt;
      size_t j = i + 1;
      while (j < s.size()) {
        const auto c = static_cast<unsigned char>(s[j]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++j;
      }
      if (j >= s.size() || s[j] != '"') return std::nullopt;
      found = std::pair(i + 1, j);
      i = j + 1;
    } else {
      i = SkipValue(s, i);
      if (i == std::string_view::npos) return std::nullopt;
    }
    i = SkipBlanks(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '}') break;
    if (s[i] != ',') return std::nullopt;
    i = SkipBlanks(s, i + 1);
  }
  return found;
}

}  // namespace

util::Result<Json> ParseFrame(std::string_view message) {
  if (message.size() < kLiftFrom) return util::ParseJSON(message);
  const auto span = DataSpan(message);
  if (!span) return util::ParseJSON(message);
  // The rest with an empty text in the data's place, so keys keep their order.
  std::string rest;
  rest.reserve(message.size() - (span->second - span->first));
  rest.append(message.substr(0, span->first));
  rest.append(message.substr(span->second));
  auto parsed = util::ParseJSON(rest);
  if (!parsed || !parsed->is_object()) return util::ParseJSON(message);
  (*parsed)["data"] = std::string(message.substr(span->first, span->second - span->first));
  return parsed;
}

std::string EncodePieceAnswer(const std::string& id, const chunks::Piece& piece) {
  std::string out;
  out.reserve(piece.data.size() + id.size() + 160);
  out += "{\"id\":";
  out += Json(id).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"ok\":true,\"data\":\"";
  out += piece.data;
  out += "\",\"size\":";
  out += std::to_string(piece.size);
  out += piece.eof ? ",\"eof\":true" : ",\"eof\":false";
  if (piece.eof) {
    out += ",\"sha256\":\"";
    out += piece.sha256;
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace agent
