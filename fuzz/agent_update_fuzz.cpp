// The updater's readers of server input: the Content-Range reader, the
// file name of a release address and the checks of an update request. The
// input is split at line feeds into the request's fields (url, sha256,
// version, signature, server, Content-Range).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "internal/update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> f;
  size_t at = 0;
  while (f.size() < 6) {
    const size_t nl = all.find('\n', at);
    f.emplace_back(all.substr(at, nl == std::string_view::npos ? all.npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  f.resize(6);

  if (const auto r = update::contentRange(f[5])) {
    FUZZ_CHECK(r->first >= 0);
    FUZZ_CHECK(r->total == -1 || r->total > r->first);
    FUZZ_CHECK(f[5].starts_with("bytes "));
  }

  if (const auto name = update::fileNameFromURL(f[0])) {
    FUZZ_CHECK(!name->empty() && *name != "." && name->find('/') == std::string::npos);
  }

  update::Options o;
  o.URL = f[0];
  o.SHA256 = f[1];
  o.Version = f[2];
  o.Signature = f[3];
  o.Server = f[4];
  o.Current = "2.0.2176";
  o.OS = "linux";
  o.Arch = "amd64";
  o.Keys = {{"t1", std::string(64, '1')}};
  if (o.Check()) {
    // What passes is a release of this system on the server's own endpoint.
    FUZZ_CHECK(o.Version.size() <= 40 && o.SHA256.size() == 64);
    FUZZ_CHECK(update::sameHost(o.URL, o.Server));
    FUZZ_CHECK(update::fileNameFromURL(o.URL).value() == "velmora-agent-linux-amd64");
    FUZZ_CHECK(o.Signature.starts_with("ed25519:t1:"));
  }
  return 0;
}
