#include "net/byte_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Every distance class (none, inside the short window, its edges, far) with
// lengths around the block size: the bytes arrive whole and nothing past the
// target's end is touched.
TEST(ByteCopy, CopiesExactlyAtEveryDistance) {
  const std::vector<std::size_t> distances = {0, 1, 16, 31, 63, 64, 100, 4095};
  const std::vector<std::size_t> lengths = {0, 1, 2047, 2048, 2049, 4097, 16384, 16384 + 13};
  std::vector<char> src(40000);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = char(i * 131 + 7);
  for (std::size_t d : distances) {
    for (std::size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "distance " << d << ", length " << n);
      std::vector<char> dst(src.size() + 8192, '#');
      // Place the target d bytes above the source modulo a page.
      const auto from = reinterpret_cast<std::uintptr_t>(src.data() + 5);
      std::size_t at = 0;
      while ((reinterpret_cast<std::uintptr_t>(dst.data() + at) - from) % 4096 != d) ++at;
      EXPECT_EQ(net::shortCopyDistance(dst.data() + at, src.data() + 5), d < 64);
      net::copyBytes(dst.data() + at, src.data() + 5, n);
      EXPECT_TRUE(std::equal(src.begin() + 5, src.begin() + 5 + long(n), dst.begin() + long(at)));
      EXPECT_EQ(dst[at + n], '#');
      if (at > 0) {
        EXPECT_EQ(dst[at - 1], '#');
      }
    }
  }
}

TEST(ByteCopy, AppendKeepsWhatWasThereAndGrows) {
  QByteArray src(70000, Qt::Uninitialized);
  for (qsizetype i = 0; i < src.size(); ++i) src[i] = char(i % 251);
  QByteArray reserved;
  reserved.reserve(1 << 17);
  for (QByteArray to : {QByteArray(), QByteArray("head"), reserved}) {
    QByteArray want = to;
    for (qsizetype n : {qsizetype(10), qsizetype(3000), qsizetype(2048), qsizetype(20000), qsizetype(40000)}) {
      net::appendBytes(to, src.constData() + n % 7, n);
      want.append(src.constData() + n % 7, n);
    }
    EXPECT_EQ(to, want);
  }
}

}  // namespace
