// The agent's command-line flags: arguments split at NUL bytes, parsed by a
// flag set of every kind, and the integer and boolean readers checked
// against plain references.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "internal/util/flags.h"

namespace {

// ParseGoInt for the forms without "_": sign, then "0x", "0o", "0b", a
// leading "0" (octal) or decimal digits.
void checkInt(std::string_view s) {
  const auto got = util::ParseGoInt(s);
  if (s.find('_') != std::string_view::npos) return;
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  if (body.size() > 1 && body[0] == '0') {
    const char b = static_cast<char>(body[1] | 0x20);
    if (b == 'x' || b == 'o' || b == 'b') {
      base = b == 'x' ? 16 : b == 'o' ? 8 : 2;
      body.remove_prefix(2);
    } else {
      base = 8;
      body.remove_prefix(1);
    }
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') {
    FUZZ_CHECK(!got);
    return;
  }
  // Magnitudes as unsigned, so that -2^63 is reached.
  uint64_t mag = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), mag, base);
  if (end != body.data() + body.size()) {
    FUZZ_CHECK(!got);
    return;
  }
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (ec == std::errc::result_out_of_range || mag > limit) {
    FUZZ_CHECK(!got);
    return;
  }
  FUZZ_CHECK(bool(got));
  FUZZ_CHECK(*got == (negative ? int64_t(0 - mag) : int64_t(mag)));
}

void checkBool(std::string_view s) {
  const auto got = util::ParseGoBool(s);
  static const std::vector<std::string_view> yes{"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string_view> no{"0", "f", "F", "FALSE", "false", "False"};
  const bool isYes = std::find(yes.begin(), yes.end(), s) != yes.end();
  const bool isNo = std::find(no.begin(), no.end(), s) != no.end();
  FUZZ_CHECK(bool(got) == (isYes || isNo));
  if (got) FUZZ_CHECK(*got == isYes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (size > 0) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t nul = all.find('\0', at);
      args.emplace_back(all.substr(at, nul == all.npos ? all.npos : nul - at));
      if (nul == all.npos) break;
      at = nul + 1;
    }
  }
  for (const auto& a : args) {
    checkInt(a);
    checkBool(a);
  }

  util::FlagSet set("velmora-agent");
  std::string server;
  int64_t count = 0;
  bool verbose = false;
  std::vector<std::string> tags;
  set.String("server", &server, "wss://x", "server address");
  set.Int("n", &count, 3, "count");
  set.Bool("v", &verbose, false, "verbose");
  set.Var(
      "tag",
      [&](std::string_view t) -> util::Result<void> {
        if (t.empty()) return util::Error("empty tag");
        tags.emplace_back(t);
        return util::Ok();
      },
      [&] { return tags.empty() ? std::string() : tags.back(); }, "tag");
  std::ostringstream err;
  const auto r = set.Parse(args, err);
  if (r) {
    const auto& rest = set.Args();
    FUZZ_CHECK(rest.size() <= args.size());
    FUZZ_CHECK(std::equal(rest.begin(), rest.end(), args.end() - std::ptrdiff_t(rest.size())));
    if (!set.Given("server")) FUZZ_CHECK(server == "wss://x");
    if (!set.Given("n")) FUZZ_CHECK(count == 3);
  } else {
    FUZZ_CHECK(r.error().code() == util::FlagErrc::kHelp || r.error().code() == util::FlagErrc::kBad);
  }
  std::ostringstream usage;
  set.PrintUsage(usage);
  return 0;
}
