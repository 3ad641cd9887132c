#include "media/media_catalog.h"

#include <gtest/gtest.h>

namespace {

Json modelJson(const char* id, bool ready, const char* billing = "api", const char* gateway = "fal") {
  return Json{{"id", id}, {"title", id}, {"gateway", gateway}, {"billing", billing}, {"ready", ready}};
}

TEST(MediaCatalog, ParsesModesInOrderAndSkipsWrongEntries) {
  const Json answer = Json::parse(R"({"modes": [
    {"id": "image.create", "kind": "image", "title": "Создать", "icon": "image", "default": "auto",
     "models": [{"id": "a", "title": "A", "ready": true, "tags": ["free", 3], "estimate": "x"},
                {"id": 7}, "junk", {"id": "a", "title": "дубль"}]},
    {"id": 5, "kind": "video"},
    {"kind": "video"},
    {"id": "video.text", "title": ["не текст"], "models": {"id": "b"}},
    {"id": "image.create", "kind": "image", "title": "дубль"},
    {"id": "audio.song", "kind": "audio", "title": "Песня"}
  ]})");
  const auto c = MediaCatalog::parse(answer);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->modes.size(), 3u);
  EXPECT_EQ(c->modes[0].title, "Создать");
  ASSERT_EQ(c->modes[0].models.size(), 1u);
  EXPECT_EQ(c->modes[0].models[0].title, "A");
  EXPECT_EQ(c->modes[0].models[0].tags, QStringList{"free"});
  EXPECT_FALSE(c->modes[0].models[0].estimate);
  // The kind comes from the task when missing; a title of the wrong type falls back to the id.
  EXPECT_EQ(c->modes[1].kind, "video");
  EXPECT_EQ(c->modes[1].title, "video.text");
  EXPECT_TRUE(c->modes[1].models.empty());
  ASSERT_EQ(c->tasks("image").size(), 1u);
  EXPECT_TRUE(c->tasks("text").empty());
  EXPECT_TRUE(c->mode("audio.song"));
  EXPECT_FALSE(c->mode("audio.speech"));

  for (const char* notOne : {R"([])", R"({"modes": {}})", R"("modes")", R"(null)", R"({})"})
    EXPECT_FALSE(MediaCatalog::parse(Json::parse(notOne))) << notOne;
}

TEST(MediaCatalog, HugeListsAndTextsAreBounded) {
  Json models = Json::array();
  for (int i = 0; i < 5000; ++i) models.push_back(modelJson(("m" + std::to_string(i)).c_str(), true));
  Json modes = Json::array();
  for (int i = 0; i < 3000; ++i)
    modes.push_back(Json{{"id", "image.m" + std::to_string(i)}, {"kind", "image"}, {"models", i < 3 ? models : Json::array()}});
  modes.push_back(Json{{"id", std::string(100000, 'x')}});
  modes.push_back(Json{{"id", "image.long"}, {"title", std::string(100000, 't')}});
  const auto c = MediaCatalog::parse(Json{{"modes", modes}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->modes.size(), 200u);
  EXPECT_EQ(c->modes[0].models.size(), 100u);
  for (const MediaMode& m : c->modes) EXPECT_LE(m.title.size(), 300);
}

TEST(MediaCatalog, BestConcreteAndDefault) {
  struct Case {
    const char* name;
    const char* byDefault;
    const char* recommended;
    const char* automatic;
    const char* best;     // "" for none
    const char* fallback;  // byDefault's pick, "" for none
  } cases[] = {
      {"ready default", "a", "b", "c", "a", "a"},
      {"auto default: the recommended", "auto", "b", "c", "b", "c"},
      {"default not ready: the automatic pick", "off", "", "c", "c", "off"},
      {"recommended not ready", "auto", "off", "c", "c", "c"},
      {"nothing ready", "off", "off", "off", "", "off"},
      {"unknown ids", "zz", "yy", "", "", ""},
  };
  for (const auto& k : cases) {
    MediaMode m;
    m.defaultModel = k.byDefault;
    m.recommendedModel = k.recommended;
    m.autoModel = k.automatic;
    for (const char* id : {"a", "b", "c"}) m.models.push_back({.id = id, .ready = true});
    m.models.push_back({.id = "off", .ready = false});
    const auto best = m.bestConcrete();
    EXPECT_EQ(best ? best->id : QString(), k.best) << k.name;
    const auto fallback = m.byDefault();
    EXPECT_EQ(fallback ? fallback->id : QString(), k.fallback) << k.name;
    EXPECT_TRUE(m.ready());
  }
  EXPECT_FALSE(MediaMode{}.ready());
}

TEST(MediaCatalog, FreeAndIncluded) {
  struct Case {
    const char* name;
    MediaModel model;
    bool free, included;
  } cases[] = {
      {"tagged free over subscription", {.billing = "subscription", .tags = {"free"}}, true, false},
      {"subscription", {.billing = "subscription", .estimate = 0.0}, false, false},
      {"zero estimate", {.billing = "api", .estimate = 0.0}, true, false},
      {"zero price text", {.price = "0,00 ₽", .billing = "api"}, true, false},
      {"priced", {.price = "12 ₽", .billing = "api", .estimate = 12.0}, false, false},
      {"no price", {.billing = "api"}, false, false},
      {"local gateway", {.gateway = "local", .billing = "subscription"}, false, true},
      {"included billing", {.billing = "included"}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.model.isFree(), c.free) << c.name;
    EXPECT_EQ(c.model.isIncluded(), c.included) << c.name;
  }
  EXPECT_EQ(gatewayName("elevenlabs"), "ElevenLabs");
  EXPECT_EQ(gatewayName("nowhere.example"), "nowhere.example");
}

}  // namespace
