#include "core/held_shapes.h"

#include <gtest/gtest.h>

#include <QString>
#include <vector>

namespace {

// A key whose hash leaves its colour out, as the text shapes' keys do.
struct Key {
  QString text;
  int colour = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
size_t qHash(const Key& k, size_t seed = 0) { return qHash(k.text, seed); }

struct Shape {
  Key key;
  int made = 0;
};

TEST(HeldShapes, AShapeIsFoundWhileABlockHoldsItAndKeysOfOneHashStayApart) {
  HeldShapes<Shape> shapes;
  std::shared_ptr<const Shape> light = shapes.keep({{"привет", 1}, 1});
  std::shared_ptr<const Shape> dark = shapes.keep({{"привет", 2}, 2});
  ASSERT_TRUE(shapes.find(Key{"привет", 1}));
  EXPECT_EQ(shapes.find(Key{"привет", 1})->made, 1);
  EXPECT_EQ(shapes.find(Key{"привет", 2})->made, 2);
  EXPECT_FALSE(shapes.find(Key{"привет", 3}));
  EXPECT_FALSE(shapes.find(Key{"пока", 1}));

  // Once no block holds it, it is gone, its entry with it.
  std::weak_ptr<const Shape> watch = light;
  light.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(shapes.size(), 1);
  EXPECT_FALSE(shapes.find(Key{"привет", 1}));
  EXPECT_TRUE(shapes.find(Key{"привет", 2}));

  // A left chat's many shapes leave no entries behind, however many there were.
  std::vector<std::shared_ptr<const Shape>> chat;
  for (int i = 0; i < 10'000; ++i) chat.push_back(shapes.keep({{QString::number(i), 0}, i}));
  EXPECT_EQ(shapes.size(), 10'001);
  chat.clear();
  EXPECT_EQ(shapes.size(), 1);
  EXPECT_TRUE(shapes.find(Key{"привет", 2}));
}

TEST(HeldShapes, AShapeMayOutliveItsStore) {
  std::shared_ptr<const Shape> kept;
  {
    HeldShapes<Shape> shapes;
    kept = shapes.keep({{"строка", 1}, 1});
  }
  EXPECT_EQ(kept->made, 1);
  kept.reset();  // its release reaches no freed store
}

TEST(HeldShapes, ASwitchKeepsWhatBlocksHoldUntilTheSwitchAfterTheNext) {
  HeldShapes<Shape> shapes;
  std::shared_ptr<const Shape> light = shapes.keep({{"абзац", 1}, 1});
  held_shapes::pinLiving();  // to the dark theme: the light rows go
  light.reset();
  std::shared_ptr<const Shape> dark = shapes.keep({{"абзац", 2}, 2});
  held_shapes::pinLiving();  // back to light: its rows take the light shape
  light = shapes.find(Key{"абзац", 1});
  ASSERT_TRUE(light);
  EXPECT_EQ(light->made, 1);
  dark.reset();
  held_shapes::pinLiving();  // to dark again
  EXPECT_TRUE(shapes.find(Key{"абзац", 2}));
  // What no block holds goes two switches later.
  light.reset();
  held_shapes::pinLiving();
  held_shapes::pinLiving();
  EXPECT_FALSE(shapes.find(Key{"абзац", 1}));
  EXPECT_FALSE(shapes.find(Key{"абзац", 2}));
}

}  // namespace
