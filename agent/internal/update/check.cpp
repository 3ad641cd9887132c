// The checks of an update request and the release signature.

#include <openssl/evp.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "internal/update/update.h"
#include "internal/update/url.h"
#include "internal/util/base64.h"
#include "internal/util/format.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace update {

namespace {

using util::Error;

bool VersionOK(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  const auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!alnum(v[0])) return false;
  for (char c : v.substr(1)) {
    if (!alnum(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::string> Unhex(std::string_view s) {
  if (s.size() % 2 != 0 || !IsHex(s)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  }
  return out;
}

bool ReleaseName(std::string_view name, std::string_view os, std::string_view arch) {
  const std::string a(arch);
  if (os == "windows") return name == "velmora-agent-windows-" + a + ".exe";
  if (os == "darwin") return name == "velmora-agent-macos-" + a || name == "VelmoraAgent-macos.zip";
  if (os == "linux") return name == "velmora-agent-linux-" + a;
  return false;
}

struct Signature {
  std::string pub;  // 32 bytes
  std::string sig;  // 64 bytes
};

util::Result<Signature> ParseSignature(std::string_view text,
                                       const std::map<std::string, std::string>& keys) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  for (;;) {
    const size_t c = text.find(':', at);
    fields.push_back(text.substr(at, c == std::string_view::npos ? text.npos : c - at));
    if (c == std::string_view::npos || fields.size() > 3) break;
    at = c + 1;
  }
  if (fields.size() != 3 || fields[0] != "ed25519" || fields[1].empty() || fields[2].empty()) {
    return Error("update: invalid signature format");
  }
  const auto key = keys.find(std::string(fields[1]));
  if (key == keys.end()) return util::Errorf("update: unknown signing key %q", fields[1]);
  auto pub = Unhex(key->second);
  if (!pub || pub->size() != 32) return Error("update: invalid trusted public key");
  auto sig = util::Base64Decode(fields[2], util::B64::kStd);
  if (!sig || sig->size() != 64 || fields[2].find_first_of("\r\n") != std::string_view::npos) {
    return Error("update: invalid signature encoding");
  }
  return Signature{*pub, *sig};
}

const std::map<std::string, std::string>& KeysOf(const Options& o, std::map<std::string, std::string>& scratch) {
  if (!o.Keys.empty()) return o.Keys;
  scratch = TrustedKeys();
  return scratch;
}

}  // namespace

namespace {

std::atomic<bool> devKeyIgnored{false};

const std::map<std::string, std::string>& BuiltInKeys() {
  static const std::map<std::string, std::string> keys{
      {"r1", "03f88c59e44981af230c3a51e3cdb187a824b4adc05c428396549c413e2acd56"}};
  return keys;
}

}  // namespace

void IgnoreDevKey() { devKeyIgnored = true; }

std::optional<std::pair<std::string, std::string>> DevKey() {
  if (devKeyIgnored) return std::nullopt;
  const char* dev = std::getenv(std::string(kDevKeyVariable).c_str());
  if (!dev || !*dev) return std::nullopt;
  const std::string_view v(dev);
  const size_t c = v.find(':');
  if (c == std::string_view::npos || c == 0) return std::nullopt;
  std::string id(v.substr(0, c));
  // A built-in key is never replaced.
  if (BuiltInKeys().contains(id)) return std::nullopt;
  return std::make_pair(std::move(id), std::string(v.substr(c + 1)));
}

std::map<std::string, std::string> TrustedKeys() {
  std::map<std::string, std::string> keys = BuiltInKeys();
  if (auto dev = DevKey()) keys.insert(std::move(*dev));
  return keys;
}

std::string signatureKeyID(std::string_view sig) {
  const size_t a = sig.find(':');
  if (a == std::string_view::npos) return {};
  const size_t b = sig.find(':', a + 1);
  if (b == std::string_view::npos) return {};
  return std::string(sig.substr(a + 1, b - a - 1));
}

std::optional<uint64_t> parseAgentBuild(std::string_view v) {
  if (!v.starts_with("2.0.") || v.size() == 4) return std::nullopt;
  const std::string_view digits = v.substr(4);
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

util::Result<std::string> fileNameFromURL(std::string_view raw) {
  auto u = ParseURL(raw);
  if (!u) return Error("update: invalid url");
  std::string_view p = u->path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || p == "/") return Error("update: missing file name in url");
  return std::string(name);
}

std::optional<std::string> canonicalEndpoint(std::string_view raw) {
  auto u = ParseURL(raw);
  if (!u || u->host.empty()) return std::nullopt;
  std::string scheme = u->scheme;
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string port = !u->port.empty() ? u->port : scheme == "https" ? "443" : "80";
  return scheme + "://" + u->host + ":" + port;
}

bool sameHost(std::string_view a, std::string_view b) {
  auto x = canonicalEndpoint(a), y = canonicalEndpoint(b);
  return x && y && *x == *y;
}

util::Result<void> Options::Check() const {
  if (!VersionOK(Version)) return Error("update: a strange version");
  if (auto cur = parseAgentBuild(Current), next = parseAgentBuild(Version); cur && next && *next < *cur) {
    return util::Errorf("update: refusing downgrade from %s to %s", Current, Version);
  }
  if (SHA256.size() != 64) return Error("update: sha256 must be 64 hex characters");
  if (!IsHex(SHA256)) return Error("update: sha256 must be hex");
  auto u = ParseURL(URL);
  if (!u || u->scheme != "https" || u->host.empty()) return Error("update: the file must be on https");
  auto name = fileNameFromURL(URL);
  if (!name) return name.error();
  if (!OS.empty()) {
    const std::string arch = Arch.empty() ? "amd64" : Arch;
    if (!ReleaseName(*name, OS, arch)) {
      return util::Errorf("update: file %q is not an agent build for %s/%s", *name, OS, arch);
    }
  }
  auto s = ParseURL(Server);
  if (!s || s->host.empty()) return Error("update: no server to compare the file's host with");
  if (!sameHost(URL, Server)) return Error("update: the file is not on the server's host");
  std::map<std::string, std::string> scratch;
  if (auto sig = ParseSignature(Signature, KeysOf(*this, scratch)); !sig) return sig.error();
  return util::Ok();
}

std::string SignedText(std::string_view version, std::string_view file, std::string_view sha256,
                       int64_t size) {
  return std::string(kSignedLabel) + "\n" + std::string(version) + "\n" + std::string(file) +
         "\n" + util::ToLower(sha256) + "\n" + std::to_string(size);
}

util::Result<void> VerifySignature(std::string_view version, std::string_view file,
                                   std::string_view sha256, int64_t size, std::string_view sig,
                                   const std::map<std::string, std::string>& keys) {
  auto parsed = ParseSignature(sig, keys);
  if (!parsed) return parsed.error();
  const std::string text = SignedText(version, file, sha256, size);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(parsed->pub.data()), 32),
      EVP_PKEY_free);
  if (!key) return Error("update: invalid trusted public key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(parsed->sig.data()), 64,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  if (!ok) return Error("update: invalid release signature");
  return util::Ok();
}

std::optional<Range> contentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = v.substr(0, slash), total = v.substr(slash + 1);
  const std::string_view first = range.substr(0, range.find('-'));
  const auto number = [](std::string_view s) -> std::optional<int64_t> {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc()) return std::nullopt;
    return n;
  };
  auto f = number(first);
  if (!f) return std::nullopt;
  if (total == "*") return Range{*f, -1};
  auto t = number(total);
  if (!t || *t <= *f) return std::nullopt;
  return Range{*f, *t};
}

}  // namespace update
