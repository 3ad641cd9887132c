#include "internal/config/credentials.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "internal/config/config.h"
#include "internal/util/base64.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/json.h"
#include "internal/util/strings.h"

namespace config {

using util::Error;
using util::Errorf;
using util::Format;
using util::Json;
using util::Result;

namespace {

// Fixed labels: 14 characters for the hardware id hash, 22 for the store key.
constexpr std::string_view kHardwareLabel = "velmora-hw-v1|";
constexpr std::string_view kStoreLabel = "velmora-agent-cred-v1|";
static_assert(kHardwareLabel.size() == 14 && kStoreLabel.size() == 22);

// Store layout: magic, 12-byte nonce, ciphertext, 16-byte tag.
constexpr std::string_view kStoreMagic = "vmc1";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

constexpr std::string_view kPrefix = "ed25519:";

class CredCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "credentials"; }
  std::string message(int c) const override {
    switch (static_cast<CredErrc>(c)) {
      case CredErrc::kEmptyTokenPath:
        return "empty token file path";
      case CredErrc::kEmptyBootstrapToken:
        return "empty bootstrap token";
      case CredErrc::kMissingSeed:
        return "missing ed25519 seed";
      case CredErrc::kInvalidBase64:
        return "invalid base64 ed25519 value";
      case CredErrc::kMissingPrefix:
        return "missing ed25519 prefix";
      case CredErrc::kInvalidSignature:
        return "invalid ed25519 signature";
      case CredErrc::kUnprotect:
        return "the credential store does not open";
      case CredErrc::kProtect:
        return "the credential store cannot be sealed";
    }
    return "credentials error";
  }
};

Error CredError(CredErrc c) { return Error(CredCategory().message(static_cast<int>(c)), c); }

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

Result<std::string> PublicFromSeed(std::string_view seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size()));
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != sizeof pub)
    return Error("ed25519: cannot make the public key");
  return std::string(reinterpret_cast<char*>(pub), len);
}

std::string StoreKey(std::string_view hardware_hash) {
  return Sha256(std::string(kStoreLabel) + std::string(hardware_hash) +
                "|uid=" + std::to_string(::getuid()));
}

}  // namespace

Result<std::string> SealStore(std::string_view plain, std::string_view hardware_hash) {
  const auto fail = [](std::string_view what) {
    return Error("protect credentials: " + std::string(what), CredErrc::kProtect);
  };
  auto nonce = util::RandomBytes(kNonceSize);
  if (!nonce) return Errorf("protect credentials: %w", nonce.error());
  const std::string key = StoreKey(hardware_hash);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(kStoreMagic);
  out += *nonce;
  const size_t head = out.size();
  out.resize(head + plain.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + head);
  int len = 0;
  int total = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(kStoreMagic),
                        static_cast<int>(kStoreMagic.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &len, Bytes(plain), static_cast<int>(plain.size())) != 1)
    return fail("encryption failed");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + total, &len) != 1) return fail("encryption failed");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + total) != 1)
    return fail("no tag");
  out.resize(head + static_cast<size_t>(total) + kTagSize);
  return out;
}

Result<std::string> OpenStore(std::string_view sealed, std::string_view hardware_hash) {
  const auto fail = [](std::string_view what) {
    return Error("unprotect credentials: " + std::string(what), CredErrc::kUnprotect);
  };
  if (sealed.size() < kStoreMagic.size() + kNonceSize + kTagSize ||
      !sealed.starts_with(kStoreMagic))
    return fail("not a credential store");
  const std::string_view nonce = sealed.substr(kStoreMagic.size(), kNonceSize);
  const std::string_view body = sealed.substr(kStoreMagic.size() + kNonceSize);
  const std::string_view cipher = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(cipher.size()));
  const std::string key = StoreKey(hardware_hash);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string plain(cipher.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(kStoreMagic),
                        static_cast<int>(kStoreMagic.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &len, Bytes(cipher), static_cast<int>(cipher.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
    return fail("decryption failed");
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1)
    return fail("message authentication failed");
  plain.resize(static_cast<size_t>(len + tail));
  return plain;
}

namespace {

std::string StorePath(const std::string& token_file, std::string_view name) {
  return util::JoinPath({util::Dir(token_file), name});
}

std::string EncodeRecord(const Credentials& c) {
  Json j = Json::object();
  if (!c.DeviceID.empty()) j["device_id"] = c.DeviceID;
  j["seed_b64"] = c.SeedB64;
  if (!c.BootstrapToken.empty()) j["bootstrap_token"] = c.BootstrapToken;
  if (!c.ServerPubkey.empty()) j["server_pubkey"] = c.ServerPubkey;
  return util::CompactJSON(j);
}

Result<void> DecodeRecord(std::string_view text, Credentials& c) {
  auto json = util::ParseJSON(text);
  if (!json) return json.error();
  if (auto r = util::ExpectJSONObject(*json, "config.Credentials"); !r) return r;
  if (json->is_null()) return util::Ok();
  for (const auto& [key, v] : json->items()) {
    Result<void> r = util::Ok();
    if (util::EqualFold(key, "device_id")) {
      r = util::ReadJSONString(v, c.DeviceID, "Credentials.device_id");
    } else if (util::EqualFold(key, "seed_b64")) {
      r = util::ReadJSONString(v, c.SeedB64, "Credentials.seed_b64");
    } else if (util::EqualFold(key, "bootstrap_token")) {
      r = util::ReadJSONString(v, c.BootstrapToken, "Credentials.bootstrap_token");
    } else if (util::EqualFold(key, "server_pubkey")) {
      r = util::ReadJSONString(v, c.ServerPubkey, "Credentials.server_pubkey");
    }
    if (!r) return r;
  }
  return util::Ok();
}

// Overwrites a regular file with zeros, flushes it and removes it; a link
// or an empty file is just removed. Failures are ignored.
void WipeFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
      static const std::string kZeros(65536, '\0');
      off_t left = st.st_size;
      while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<off_t>(left, kZeros.size()));
        if (util::WriteAll(fd.get(), std::string_view(kZeros).substr(0, n)) != 0) break;
        left -= static_cast<off_t>(n);
      }
      ::fsync(fd.get());
    }
  }
  ::remove(path.c_str());
}

std::mutex machine_id_mu;

}  // namespace

const std::error_category& CredCategory() {
  static const CredCategoryImpl category;
  return category;
}

Result<std::string> DecodeEd25519B64(std::string_view text, size_t length) {
  for (util::B64 enc : {util::B64::kRawURL, util::B64::kURL, util::B64::kStd, util::B64::kRawStd}) {
    auto bytes = util::Base64Decode(text, enc);
    if (bytes && bytes->size() == length) return std::move(*bytes);
  }
  return CredError(CredErrc::kInvalidBase64);
}

Result<std::string> ParseEd25519Prefixed(std::string_view text, size_t length) {
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size())
    return CredError(CredErrc::kMissingPrefix);
  return DecodeEd25519B64(text.substr(kPrefix.size()), length);
}

Result<void> VerifyEd25519(std::string_view public_key, std::string_view message,
                           std::string_view signature) {
  auto pub = ParseEd25519Prefixed(public_key, 32);
  if (!pub) return pub.error();
  auto sig = ParseEd25519Prefixed(signature, 64);
  if (!sig) return sig.error();
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(*pub), pub->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  static const unsigned char kEmpty = 0;
  const unsigned char* msg = message.empty() ? &kEmpty : Bytes(message);
  if (key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), Bytes(*sig), sig->size(), msg, message.size()) == 1)
    return util::Ok();
  return CredError(CredErrc::kInvalidSignature);
}

Result<void> Credentials::EnsureSeed() {
  if (Seed()) return util::Ok();
  auto seed = util::RandomBytes(32);
  if (!seed) return seed.error();
  SeedB64 = util::Base64Encode(*seed, util::B64::kRawURL);
  return util::Ok();
}

Result<std::string> Credentials::Seed() const {
  if (SeedB64.empty()) return CredError(CredErrc::kMissingSeed);
  return DecodeEd25519B64(SeedB64, 32);
}

Result<std::string> Credentials::PrivateKey() const {
  auto seed = Seed();
  if (!seed) return seed.error();
  auto pub = PublicFromSeed(*seed);
  if (!pub) return pub.error();
  return *seed + *pub;
}

Result<std::string> Credentials::PublicKey() const {
  auto seed = Seed();
  if (!seed) return seed.error();
  return PublicFromSeed(*seed);
}

Result<std::string> Credentials::PublicKeyString() const {
  auto pub = PublicKey();
  if (!pub) return pub.error();
  return std::string(kPrefix) + util::Base64Encode(*pub, util::B64::kRawURL);
}

Result<std::string> Credentials::Sign(std::string_view message) const {
  auto seed = Seed();
  if (!seed) return seed.error();
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(*seed), seed->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  size_t len = sizeof sig;
  static const unsigned char kEmpty = 0;
  const unsigned char* msg = message.empty() ? &kEmpty : Bytes(message);
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, msg, message.size()) != 1 || len != sizeof sig)
    return Error("ed25519: signing failed");
  return std::string(kPrefix) +
         util::Base64Encode(std::string_view(reinterpret_cast<char*>(sig), len),
                            util::B64::kRawURL);
}

Result<Credentials> LoadCredentials(const std::string& token_file) {
  if (token_file.empty()) return CredError(CredErrc::kEmptyTokenPath);
  auto sealed = util::ReadFile(StorePath(token_file, kCredentialsFile), kMaxStoreBytes);
  if (!sealed) return sealed.error();
  auto plain = OpenStore(*sealed, HardwareIDHashFor(util::Dir(token_file)));
  if (!plain) return plain.error();
  Credentials c;
  if (auto r = DecodeRecord(*plain, c); !r) return r.error();
  c.DeviceID = util::ToLower(c.DeviceID);
  return c;
}

Result<void> SaveCredentials(const std::string& token_file, Credentials& creds) {
  if (token_file.empty()) return CredError(CredErrc::kEmptyTokenPath);
  if (auto r = creds.EnsureSeed(); !r) return r;
  creds.DeviceID = util::ToLower(creds.DeviceID);
  auto sealed = SealStore(EncodeRecord(creds), HardwareIDHashFor(util::Dir(token_file)));
  if (!sealed) return sealed.error();
  return WriteSecret(StorePath(token_file, kCredentialsFile), *sealed);
}

Result<Credentials> LoadOrMigrateCredentials(const std::string& token_file) {
  if (token_file.empty()) return CredError(CredErrc::kEmptyTokenPath);
  auto plain_token = ReadTokenFile(token_file);
  if (!plain_token && !plain_token.error().Is(std::errc::no_such_file_or_directory))
    return plain_token.error();
  if (const std::string token = plain_token ? *plain_token : ""; !token.empty()) {
    auto loaded = LoadCredentials(token_file);
    Credentials c = loaded ? std::move(*loaded) : Credentials{};
    if (auto r = c.EnsureSeed(); !r) return r.error();
    c.BootstrapToken = token;
    c.DeviceID.clear();
    c.ServerPubkey.clear();
    if (auto r = SaveCredentials(token_file, c); !r) return r.error();
    WipeFile(token_file);
    return c;
  }
  const std::string store = StorePath(token_file, kCredentialsFile);
  auto loaded = LoadCredentials(token_file);
  if (!loaded) {
    if (loaded.error().Is(std::errc::no_such_file_or_directory)) return loaded.error();
    return Errorf("%s: %w", store, loaded.error());
  }
  if (loaded->Seed()) return loaded;
  // The key is the bound device's identity: a new one would be another
  // device to the server, so only a new enrolment may replace it.
  if (loaded->BootstrapToken.empty() && !loaded->DeviceID.empty()) {
    return Error(Format("%s: the key of device %s is missing or damaged: enrol this machine again",
                        store, loaded->DeviceID),
                 CredErrc::kMissingSeed);
  }
  if (auto r = SaveCredentials(token_file, *loaded); !r) return r.error();
  return loaded;
}

Result<void> SaveBootstrapToken(const std::string& token_file, std::string_view token) {
  if (token_file.empty()) return CredError(CredErrc::kEmptyTokenPath);
  const std::string_view trimmed = util::TrimSpace(token);
  if (trimmed.empty()) return CredError(CredErrc::kEmptyBootstrapToken);
  auto loaded = LoadCredentials(token_file);
  Credentials c = loaded ? std::move(*loaded) : Credentials{};
  if (auto r = c.EnsureSeed(); !r) return r;
  c.BootstrapToken = std::string(trimmed);
  c.DeviceID.clear();
  c.ServerPubkey.clear();
  if (auto r = SaveCredentials(token_file, c); !r) return r;
  WipeFile(token_file);
  return util::Ok();
}

bool HasCredentials(const std::string& token_file) {
  if (token_file.empty()) return false;
  if (auto c = LoadCredentials(token_file);
      c && (!c->BootstrapToken.empty() || !c->DeviceID.empty()))
    return true;
  return !ReadToken(token_file).empty();
}

void WipeCredentials(const std::string& token_file) {
  if (token_file.empty()) return;
  WipeFile(StorePath(token_file, "credentials.enc"));
  WipeFile(StorePath(token_file, "credentials.dpapi"));
  WipeFile(token_file);
}

std::string SystemMachineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto data = util::ReadFile(path)) {
      const std::string_view id = util::TrimSpace(*data);
      if (!id.empty()) return std::string(id);
    }
  }
  return {};
}

std::string HardwareIDHashFrom(std::string_view system_id, const std::string& folder) {
  std::string id(util::TrimSpace(system_id));
  if (id.empty()) {
    std::lock_guard lock(machine_id_mu);
    std::string dir = folder.empty() ? Current().ConfigDir : folder;
    if (dir.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      dir = (tmp && *tmp) ? tmp : "/tmp";
    }
    const std::string file = util::JoinPath({dir, kMachineIDFile});
    if (auto data = util::ReadFile(file)) id = std::string(util::TrimSpace(*data));
    if (id.empty()) {
      if (auto random = util::RandomBytes(32)) {
        id = util::HexLower(*random);
        // An id that cannot be kept would change at every call; the folder
        // itself is the one stable thing left to name the machine by.
        if (!WriteSecret(file, id + "\n")) id = "folder:" + dir;
      }
    }
  }
  return util::HexLower(Sha256(std::string(kHardwareLabel) + std::string(util::TrimSpace(id))));
}

std::string HardwareIDHashFor(const std::string& folder) {
  return HardwareIDHashFrom(SystemMachineID(), folder);
}

}  // namespace config
