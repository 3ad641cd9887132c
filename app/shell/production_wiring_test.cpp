// The production wiring fills every slot of every face, and a slot left
// empty is named.

#include "shell/production_wiring.h"

#include <gtest/gtest.h>

#include "reply/reply_registry.h"

namespace {

TEST(ProductionWiring, FillsEverySlot) {
  const auto wiring = shell::productionWiring();
  EXPECT_EQ(wiring->unfilled(), QStringList()) << wiring->unfilled().join(u' ').toStdString();
  EXPECT_TRUE(wiring->faces().contains(QStringLiteral("reply.registry"))) << wiring->faces().join(u' ').toStdString();
  // Every kind the layers give a view of is one of the reply layer's fence words.
  for (const auto& [word, build] : rich::registryOf(wiring.get()).kinds) {
    EXPECT_TRUE(rich::richBlockKind(word)) << word.toStdString();
    EXPECT_TRUE(build) << word.toStdString();
  }
}

TEST(ProductionWiring, ASlotLeftEmptyIsNamed) {
  const auto wiring = shell::productionWiring();
  wiring->fill<rich::ReplyRegistry>().docCite = nullptr;
  wiring->fill<rich::ReplyRegistry>().extras.media = nullptr;
  EXPECT_EQ(wiring->unfilled(), (QStringList{"reply.registry.docCite", "reply.registry.extras.media"}));
}

}  // namespace
