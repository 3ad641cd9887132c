#include "internal/stream/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace stream {
namespace {

using namespace std::chrono_literals;

const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD

std::string Marker(int64_t n) {
  return "\n[\xE2\x80\xA6 " + std::to_string(n) + " bytes skipped \xE2\x80\xA6]\n";
}

TEST(Valid, KeepsValidTextAndMarksEachBadByte) {
  EXPECT_EQ(Valid("abc д €"), "abc д €");
  EXPECT_EQ(Valid("a\xFF" "b"), "a" + kMark + "b");
  EXPECT_EQ(Valid(kMark), kMark);                        // an encoded U+FFFD stays
  EXPECT_EQ(Valid("\xC0\xAF"), kMark + kMark);           // overlong form
  EXPECT_EQ(Valid("\xED\xA0\x80"), kMark + kMark + kMark);  // a surrogate
  EXPECT_EQ(Valid("\xE2\x82"), kMark + kMark);           // cut at the end
  EXPECT_EQ(DecodeTail("\x80\x80\x80\x80x", true), kMark + "x");  // three dropped at most
  EXPECT_EQ(DecodeTail("\x80x", false), kMark + "x");
}

TEST(Pending, HoldsASplitCharacterUntilItIsWhole) {
  Pending p(262144);
  p.Add("a\xD0");
  EXPECT_EQ(p.Take(false), "a");
  EXPECT_EQ(p.Len(), 1);
  p.Add("\xB4");
  EXPECT_EQ(p.Take(false), "д");
  // A stream that ends inside a character gives its bytes as U+FFFD.
  p.Add("\xE2\x82");
  EXPECT_EQ(p.Take(false), "");
  EXPECT_EQ(p.Take(true), kMark + kMark);
  EXPECT_EQ(p.Take(true), "");
}

TEST(Pending, OverflowKeepsTheNewestBytesAndCountsTheRest) {
  Pending p(262144);
  p.Add(std::string(300000, 'x'));
  EXPECT_EQ(p.Len(), 262144);
  const std::string t = p.Take(false);
  ASSERT_TRUE(t.starts_with(Marker(37856)));
  EXPECT_EQ(t.size(), Marker(37856).size() + 262144);
  EXPECT_EQ(p.Take(false), "");

  // A cut inside a three-byte character drops its continuation bytes too.
  Pending q(4);
  q.Add("€€");  // 6 bytes: the cut falls after the first byte of the first €
  EXPECT_EQ(q.Take(true), Marker(3) + "€");

  // Skip, then input that begins with continuation bytes.
  Pending s(100);
  s.Add(std::string(10, 'y'));
  s.Skip(1000);
  s.Add("\x80\x80z");
  EXPECT_EQ(s.Take(false), Marker(1012) + "z");
  // A drop with nothing waiting still reports itself.
  s.Skip(5);
  EXPECT_EQ(s.Take(false), Marker(5));
}

TEST(Pending, TheRestOfACharacterCutBySkipGoesOverSeveralAdds) {
  // A source, the bytes skipped from its start, and the sizes of the adds
  // that bring the rest: skipped plus sent bytes are always the whole source.
  const struct {
    const char* name;
    std::string source;
    int64_t skip;
    std::vector<size_t> adds;
    std::string sent;
  } cases[] = {
      {"euro, one byte at a time", "€z", 1, {1, 1, 1}, "z"},
      {"euro, one then the rest", "€z", 1, {1, 2}, "z"},
      {"euro, whole", "€z", 1, {3}, "z"},
      {"four bytes, one at a time", "\xF0\x9F\x98\x80" "z", 1, {1, 1, 1, 1}, "z"},
      {"two bytes", "дz", 1, {1, 1}, "z"},
      {"cut at a character start", "€z", 3, {1}, "z"},
      {"a new character after the cut", "€д", 2, {1, 1, 1}, "д"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Pending p(100);
    p.Skip(k.skip);
    std::string_view rest = std::string_view(k.source).substr(static_cast<size_t>(k.skip));
    std::string out;
    for (size_t n : k.adds) {
      p.Add(rest.substr(0, n));
      rest.remove_prefix(std::min(n, rest.size()));
      out += p.Take(false);
    }
    out += p.Take(true);
    // The markers count every byte not sent, and only whole characters go.
    int64_t skipped = 0;
    std::string sent;
    const std::string open = "\n[\xE2\x80\xA6 ", close = " bytes skipped \xE2\x80\xA6]\n";
    for (size_t at = 0; at < out.size();) {
      if (out.compare(at, open.size(), open) == 0) {
        const size_t end = out.find(close, at);
        ASSERT_NE(end, std::string::npos) << out;
        skipped += std::stoll(out.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
      } else {
        sent += out[at++];
      }
    }
    EXPECT_EQ(sent, k.sent);
    EXPECT_EQ(skipped + static_cast<int64_t>(sent.size()),
              static_cast<int64_t>(k.source.size()));
  }
}

TEST(Tail, KeepsTheLastBytesAndMarksTruncation) {
  Tail t(65536);
  t.Add(std::string(65536, 'a'));
  EXPECT_FALSE(t.Truncated);
  t.Add("\xD0\xB4");
  EXPECT_TRUE(t.Truncated);
  EXPECT_EQ(t.Data.size(), 65536u);
  Tail u(3);
  u.Add("x€");  // kept: the last three bytes, which are the whole €
  EXPECT_EQ(u.Text(), "€");
  u.Add("д");   // kept: "\xAC" "д": the lone continuation byte goes
  EXPECT_EQ(u.Text(), "д");
}

TEST(Throttle, SendsOnABurstOrAfterHalfASecond) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Throttle th([&] { return now; });
  EXPECT_TRUE(th.Due(16384));
  EXPECT_FALSE(th.Due(16383));
  EXPECT_FALSE(th.Due(0));
  now += 499ms;
  EXPECT_FALSE(th.Due(1));
  now += 1ms;
  EXPECT_TRUE(th.Due(1));
  EXPECT_FALSE(th.Due(0));
  th.Sent();
  EXPECT_FALSE(th.Due(16383));
  EXPECT_TRUE(th.Due(16384));
}

}  // namespace
}  // namespace stream
