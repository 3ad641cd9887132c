#pragma once

// App releases on the fake server: GET /v1/app/latest answers the configured
// release record (or {}) and records its "platform" and "since"; GET
// /v1/app/download/{build} serves the configured bytes of that build with
// Range support, or, on request, a cut file, one with an altered byte or the
// file of another build. Signed-in users only when made with a FakeAuth.
// Thread-safe.
//
// Helpers for test releases sit beside it: an Ed25519 release key held by
// the openssl program, which signs the release text as the maker's signer
// would, and zipping a folder with the zip program.

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeReleases {
 public:
  explicit FakeReleases(FakeServer& server, FakeAuth* auth = nullptr);

  // The record /v1/app/latest answers; none answers {}.
  void setLatest(std::optional<nlohmann::ordered_json> record);
  // A body sent as it stands (a list, null, garbage), or a failure status.
  void setLatestBody(std::string body, int status = 200);
  // The (platform, since) of each latest-release request, in order.
  std::vector<std::pair<std::string, std::string>> latestAsked() const;

  void serveBuild(long long build, std::string bytes);
  enum class Tamper { none, cut, alteredByte, otherBuild };
  // How the next downloads differ from the configured file; otherBuild
  // sends the bytes of `other` instead.
  void tamper(Tamper how, long long other = 0);
  // The (path, query) of each download request, in order.
  std::vector<std::pair<std::string, std::string>> downloadsAsked() const;

 private:
  Reply latest(const RecordedRequest& req);
  Reply download(const RecordedRequest& req);

  mutable std::mutex _mu;
  std::optional<nlohmann::ordered_json> _record;
  std::optional<std::pair<std::string, int>> _body;
  std::vector<std::pair<std::string, std::string>> _latestAsked;
  std::map<long long, std::shared_ptr<const std::string>> _builds;
  Tamper _tamper = Tamper::none;
  long long _other = 0;
  std::vector<std::pair<std::string, std::string>> _downloadsAsked;
};

// An Ed25519 key made by `openssl genpkey`; signs with `openssl pkeyutl
// -sign -rawin`. Throws std::runtime_error when openssl fails.
class OpensslReleaseKey {
 public:
  explicit OpensslReleaseKey(std::string keyId = "t1");
  ~OpensslReleaseKey();
  OpensslReleaseKey(const OpensslReleaseKey&) = delete;
  OpensslReleaseKey& operator=(const OpensslReleaseKey&) = delete;

  const std::string& keyId() const { return _keyId; }
  // The raw 32-byte public key in standard Base64.
  QString publicKeyBase64() const { return _public; }
  // "ed25519:<key id>:<Base64>" over the app release text.
  QString signApp(long long build, const std::string& platform, const std::string& sha256Hex,
                  long long size) const;
  // The signature text over any bytes.
  QString signBytes(const std::string& message) const;

 private:
  std::string _keyId;
  std::string _dir;
  QString _public;
};

// One key "t1" for the whole test process (making one runs openssl).
const OpensslReleaseKey& sharedReleaseKey();
// Zips `entry` (a folder inside `parent`, with everything in it) with the zip
// program, keeping links as links (-y); the archive's bytes.
std::string zipFolder(const QString& parent, const QString& entry);

}  // namespace vtest
