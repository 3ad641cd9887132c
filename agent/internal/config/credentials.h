#pragma once

// The device credentials: an Ed25519 key kept as its 32-byte seed, the device
// id the server gave, the machine token for the next enrolment and the
// server's public key.
//
// On Linux the store is "credentials.enc" beside the token file: the record
// as compact JSON, sealed with AES-256-GCM under a key derived from a fixed
// label, the hardware id hash of that folder and the user's id, and written
// with WriteSecret (0600 in a 0700 folder). So, as with the Windows data
// protection, the store opens only for the same user on the same machine id;
// the file's modes are what keep other users out.

#include <string>
#include <string_view>
#include <system_error>

#include "internal/util/result.h"

namespace config {

enum class CredErrc {
  kEmptyTokenPath = 1,   // "empty token file path"
  kEmptyBootstrapToken,  // "empty bootstrap token"
  kMissingSeed,          // "missing ed25519 seed"
  kInvalidBase64,        // "invalid base64 ed25519 value"
  kMissingPrefix,        // "missing ed25519 prefix"
  kInvalidSignature,     // "invalid ed25519 signature"
  kUnprotect,            // the store does not open for this user and machine
  kProtect,              // the store could not be sealed
};
const std::error_category& CredCategory();
inline std::error_code make_error_code(CredErrc e) { return {static_cast<int>(e), CredCategory()}; }

inline constexpr std::string_view kCredentialsFile = "credentials.enc";
inline constexpr std::string_view kMachineIDFile = ".machine_id";
// The largest credential store read.
inline constexpr size_t kMaxStoreBytes = 64 * 1024;

struct Credentials {
  std::string DeviceID;        // "device_id": always lower case
  std::string SeedB64;         // "seed_b64": URL-safe Base64 without padding
  std::string BootstrapToken;  // "bootstrap_token"
  std::string ServerPubkey;    // "server_pubkey": "ed25519:" and Base64

  // Draws a new random seed when Seed fails.
  util::Result<void> EnsureSeed();
  // The 32 seed bytes.
  util::Result<std::string> Seed() const;
  // 64 bytes: the seed followed by the public key.
  util::Result<std::string> PrivateKey() const;
  // 32 bytes.
  util::Result<std::string> PublicKey() const;
  // "ed25519:" and the public key in URL-safe Base64 without padding.
  util::Result<std::string> PublicKeyString() const;
  // "ed25519:" and the 64-byte signature in URL-safe Base64 without padding.
  util::Result<std::string> Sign(std::string_view message) const;
  // Device id and server key are both set.
  bool IsBound() const { return !DeviceID.empty() && !ServerPubkey.empty(); }

  bool operator==(const Credentials&) const = default;
};

// Base64 of exactly `length` bytes, tried URL-safe without and with padding,
// then standard with and without.
util::Result<std::string> DecodeEd25519B64(std::string_view text, size_t length);
// "ed25519:" followed by such Base64.
util::Result<std::string> ParseEd25519Prefixed(std::string_view text, size_t length);
// Plain Ed25519 (no context, no pre-hash) with prefixed key and signature.
util::Result<void> VerifyEd25519(std::string_view public_key, std::string_view message,
                                 std::string_view signature);

// All of these use the token file's folder for the store and the machine id,
// and the path itself for the plain token file.
util::Result<Credentials> LoadCredentials(const std::string& token_file);
// Makes sure of a seed and lowers the device id (in `creds` too), then stores.
util::Result<void> SaveCredentials(const std::string& token_file, Credentials& creds);
// The record to use, after moving a plain token into the store.
util::Result<Credentials> LoadOrMigrateCredentials(const std::string& token_file);
// Starts a new enrolment with the token, keeping the seed.
util::Result<void> SaveBootstrapToken(const std::string& token_file, std::string_view token);
// Whether anything to connect with exists.
bool HasCredentials(const std::string& token_file);
// Overwrites with zeros and removes the stores and the plain token file.
void WipeCredentials(const std::string& token_file);

// The store's sealing: AES-256-GCM under a key made from a fixed label, the
// hardware id hash and the user's id. Opening fails (CredErrc::kUnprotect)
// for another user, another hash or damaged bytes.
util::Result<std::string> SealStore(std::string_view plain, std::string_view hardware_hash);
util::Result<std::string> OpenStore(std::string_view sealed, std::string_view hardware_hash);

// Lower-case hex SHA-256 of a fixed label and the machine id: the system's
// (/etc/machine-id), else ".machine_id" in the folder (the config folder
// when empty), made once with 32 random bytes.
std::string HardwareIDHashFor(const std::string& folder);
// The same with the system's machine id given ("" when the system has none).
std::string HardwareIDHashFrom(std::string_view system_id, const std::string& folder);
// /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; "" when neither.
std::string SystemMachineID();

}  // namespace config

template <>
struct std::is_error_code_enum<config::CredErrc> : std::true_type {};
