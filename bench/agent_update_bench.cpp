// The update of a 100 MiB release from Debian's nginx on loopback (the
// download, its SHA-256, the signature, the trial run by a hook and the
// swap) against `curl -o` plus `sha256sum` of the same file, in the same run.

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/testutil/nginx.h"
#include "internal/testutil/release_server.h"
#include "internal/testutil/shell.h"
#include "internal/testutil/temp_dir.h"
#include "internal/update/update.h"
#include "internal/util/fs.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testutil::TempDir dir;
  const std::string name = "velmora-agent-linux-amd64";
  std::filesystem::create_directories(dir / "www");
  std::filesystem::create_directories(dir / "bin");
  std::string body(100 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 24);
  body.replace(0, 4, "\x7f" "ELF");
  std::ofstream(dir / ("www/" + name), std::ios::binary) << body;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), d);
  const std::string sha = util::HexLower(std::string_view(reinterpret_cast<char*>(d), sizeof d));
  body.clear();
  body.shrink_to_fit();

  testutil::Nginx nginx(dir / "nginx", dir / "www");
  if (!nginx.ok()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::ofstream(dir / "ca.pem") << nginx.CAPem();
  const auto key = testutil::MakeSigningKey(dir.path());
  const int64_t size = 100 << 20;

  update::Options o;
  o.URL = nginx.Address() + "/" + name;
  o.Server = nginx.Address();
  o.SHA256 = sha;
  o.Version = "2.0.2177";
  o.Current = "2.0.2176";
  o.Self = dir / "bin/velmora-agent";
  o.OS = "linux";
  o.Arch = "amd64";
  o.CAPem = nginx.CAPem();
  o.Keys = {{"t1", key.publicHex}};
  o.Signature = testutil::SignWithOpenssl(key, "t1", update::SignedText(o.Version, name, sha, size));
  o.Verify = [](const std::string&) -> util::Result<void> { return util::Ok(); };

  constexpr int kRounds = 5;
  std::vector<double> mine, theirs;
  const std::string plain = "curl -s --cacert " + dir / "ca.pem" + " -o " + dir / "curl.bin" + " " +
                            o.URL + " && sha256sum " + dir / "curl.bin" + " >/dev/null";
  for (int i = 0; i < kRounds; ++i) {
    std::ofstream(o.Self) << "old";
    auto t = Clock::now();
    if (auto r = update::Do({}, o); !r) {
      std::fprintf(stderr, "update: %s\n", r.error().message().c_str());
      return 1;
    }
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    t = Clock::now();
    if (!testutil::Shell(plain).second) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  const double a = medianMs(mine), b = medianMs(theirs);
  std::printf("update Do, 100 MiB from nginx: %.1f ms (median of %d)\n", a, kRounds);
  std::printf("curl -o and sha256sum, same file: %.1f ms (median of %d)\n", b, kRounds);
  const double ratio = b > 0 ? a / b : 0;
  std::printf("RATIO update-do/curl-sha256sum %.2f (target <= 1.30) %s\n", ratio,
              ratio > 0 && ratio <= 1.3 ? "PASS" : "MISS");
  return 0;
}
