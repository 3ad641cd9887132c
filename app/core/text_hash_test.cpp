#include "core/text_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

namespace {

TEST(TextHash, SipHashGivesItsPublishedValues) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the vectors read words little-endian";
  // SipHash-2-4 under the key 00 01 .. 0f, for messages 00 01 .. of some lengths.
  std::array<unsigned char, 15> message{};
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i);
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ((text_hash::sipHash<2, 4>(message.data(), 0, k0, k1)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((text_hash::sipHash<2, 4>(message.data(), 1, k0, k1)), 0x74f839c593dc67fdULL);
  EXPECT_EQ((text_hash::sipHash<2, 4>(message.data(), 15, k0, k1)), 0xa129ca6149be45e5ULL);
  // The key changes every value.
  EXPECT_NE((text_hash::sipHash<1, 3>(message.data(), 15, k0, k1)),
            (text_hash::sipHash<1, 3>(message.data(), 15, k0 ^ 1, k1)));
}

TEST(TextHash, KeysTellTextsApartAndMatchTheirViews) {
  std::unordered_set<QString, TextKeyHash, TextKeyEqual> seen;
  for (int i = 0; i < 10'000; ++i) EXPECT_TRUE(seen.insert(QStringLiteral("m") + QString::number(i)).second);
  EXPECT_FALSE(seen.insert(QStringLiteral("m17")).second);
  EXPECT_TRUE(seen.insert(QString()).second);
  EXPECT_FALSE(seen.insert(QStringLiteral("")).second);  // empty and null are one key
  const QString within = QStringLiteral("xm42y");
  EXPECT_TRUE(seen.contains(QStringView(within).mid(1, 3)));
  EXPECT_EQ(TextKeyHash{}(QStringLiteral("Сообщение")), TextKeyHash{}(QStringView(u"Сообщение")));
}

}  // namespace
