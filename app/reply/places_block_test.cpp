#include "reply/places_block.h"

#include <gtest/gtest.h>

namespace {

// A web address longer than 2000 characters is left out, never cut short:
// a cut one would still pass as a link and open somewhere else.
TEST(PlacesBlock, OverlongAddressesAreDroppedWhole) {
  const QString at2000 = QStringLiteral("https://example.com/") + QString(2000 - 20, u'a');
  const QString at2001 = at2000 + u'a';
  const QString body = QStringLiteral(R"({"places":[{"name":"A","url":"%1","photo":"%2"},{"name":"B","url":" %2 "}]})")
                           .arg(at2001, at2000);
  auto block = rich::PlacesBlock::parse(body);
  ASSERT_TRUE(block);
  EXPECT_FALSE(block->places[0].url);
  EXPECT_EQ(block->places[0].photo, at2000);
  EXPECT_EQ(block->places[1].url, at2000);
  for (const char* bad : {"javascript:alert(1)", "https://", "ftp://example.com/x"}) {
    auto b = rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"A","url":"%1"}]})").arg(QString::fromLatin1(bad)));
    EXPECT_FALSE(b->places[0].url) << bad;
  }
}

}  // namespace
