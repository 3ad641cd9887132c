// The browser guard's address readers: urlHost, CanonHost and BadURL over
// any text. A host that gets a canonical form keeps it when read again, and
// what BadURL lets through has a host that is no metadata address.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "internal/cdp/guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const cdp::URLHost u = cdp::urlHost(in);
  FUZZ_CHECK(!u.WellFormed || !u.Host.empty());

  if (const auto c = cdp::CanonHost(in)) {
    FUZZ_CHECK(!c->Text.empty());
    const std::string again = c->Address && !c->Address->V4 ? "[" + c->Text + "]" : c->Text;
    const auto twice = cdp::CanonHost(again);
    FUZZ_CHECK(twice && twice->Text == c->Text);
    FUZZ_CHECK(static_cast<bool>(twice->Address) == static_cast<bool>(c->Address));
    if (c->Address) FUZZ_CHECK(cdp::ParseIP(c->Text) == c->Address);
  }

  if (cdp::BadURL(in).empty()) {
    FUZZ_CHECK(u.WellFormed && !u.UserInfo && (u.Scheme == "http" || u.Scheme == "https"));
    FUZZ_CHECK(!cdp::isMetadataHost(u.Host));
    FUZZ_CHECK(in.size() <= cdp::kMaxURL);
  }
  return 0;
}
