#pragma once

// A small HTTPS file server on 127.0.0.1 for the updater's tests: it serves
// files with Range, 206 and 416, and misbehaves on request (ignores ranges,
// sends another piece, stalls, answers a status, redirects), one plan per
// request in order. Each connection runs on a thread of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

struct ServePlan {
  int status = 0;                 // answer this status with an empty body instead
  std::string location{};         // with status 3xx: the Location header
  bool ignoreRange = false;       // answer 200 with the whole file
  int64_t pieceFrom = -1;         // a 206 from this byte whatever was asked
  int64_t stallAfter = -1;        // stop sending after this many body bytes and wait
  int64_t cutAfter = -1;          // close the connection after this many body bytes
  bool noLength = false;          // no Content-Length: the body ends with the connection
  std::optional<int64_t> length{};  // announce this length (the body is still the file)
};

struct Served {
  std::string path;
  std::string range;  // the Range header, "" when none
};

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "https://127.0.0.1:PORT"
  std::string Address() const;
  int Port() const;
  const std::string& CAPem() const;
  void Put(const std::string& path, std::string bytes);
  // Plans for the next requests, in order; requests after them are served plainly.
  void Plan(std::vector<ServePlan> plans);
  // Every plan repeats for ever from now on.
  void Always(ServePlan plan);
  std::vector<Served> Requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// An Ed25519 key made by the openssl program, and signatures by
// "openssl pkeyutl -sign -rawin", the way releases are signed.
struct SigningKey {
  std::string pemPath;  // the private key file
  std::string publicHex;
};
SigningKey MakeSigningKey(const std::string& dir);
// "ed25519:<id>:<standard Base64>" of the text.
std::string SignWithOpenssl(const SigningKey& key, const std::string& id, const std::string& text);

}  // namespace testutil
