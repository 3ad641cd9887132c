#include "internal/agent/protocol.h"

#include <openssl/evp.h>

#include <cmath>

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
      {"screenshot", false},
      {"grants", true},
      {"update", true},
      {"wizard", true},
      {"mcp_stdio", true},
      {"terminal", true},
      {"browser", false},
      {"agent_auth", true},
      {"revoke_wipe", true},
      {"browser_takeover", false},
      {"computer_use", false},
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

}  // namespace agent
