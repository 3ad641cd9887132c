#include "reply/rich_hash.h"

#include <gtest/gtest.h>

TEST(RichHash, FnvVectors) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(fnv1a32Hex(QString()), QStringLiteral("811c9dc5"));
  EXPECT_EQ(fnv1a32Hex(QStringLiteral("foobar")), QStringLiteral("bf9cf968"));
  // UTF-8 bytes of the text, and always eight digits.
  EXPECT_EQ(fnv1a32Hex(QStringLiteral("я")), QStringLiteral("%1").arg(fnv1a32("\xd1\x8f"), 8, 16, QLatin1Char('0')));
  for (const char* s : {"", "a", "b", "ab", "hello", "0", "1", "12", "x y", "\x01"})
    EXPECT_EQ(fnv1a32Hex(QString::fromLatin1(s)).size(), 8) << s;
}

TEST(RichHash, UnsafeUrlChars) {
  const char16_t unsafe[] = {0x0000, 0x0009, 0x000A, 0x001F, 0x0020, 0x007F, 0x0080, 0x0085, 0x009F,
                             0x00A0, 0x00AD, 0x061C, 0x1680, 0x180E, 0x2000, 0x200B, 0x200F, 0x2028,
                             0x2029, 0x202A, 0x202E, 0x202F, 0x205F, 0x2060, 0x2064, 0x2066, 0x2069,
                             0x3000, 0xFEFF};
  for (char16_t c : unsafe) {
    const QString text = QStringLiteral("https://a.ru/") + QChar(c) + QStringLiteral("x");
    EXPECT_TRUE(hasUnsafeUrlChars(text)) << std::hex << int(c);
  }
  const char16_t safe[] = {0x0021, 0x007E, 0x00A1, 0x00AC, 0x00AE, 0x061B, 0x1681, 0x2010,
                           0x2027, 0x2030, 0x2065, 0x206A, 0x3001, 0xFEFE, 0xD83D};
  for (char16_t c : safe) EXPECT_FALSE(hasUnsafeUrlChars(QString(QChar(c)))) << std::hex << int(c);
  EXPECT_FALSE(hasUnsafeUrlChars(QStringLiteral("https://ru.wikipedia.org/wiki/Москва")));
  EXPECT_FALSE(hasUnsafeUrlChars(QStringLiteral("https://ru.wikipedia.org/wiki/%D0%9C%D0%BE%D1%81")));
  EXPECT_FALSE(hasUnsafeUrlChars(QString()));
}
