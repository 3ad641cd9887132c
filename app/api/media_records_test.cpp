// The media records read from hostile JSON: defaults, number forms as the
// server sends them, the fixed task order, model choice, jobs, files and
// quotes, and the lists whose wrong type fails the read.

#include "api/media_records.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace {

Json j(const char* text) { return jsonParse(std::string(text)); }

TEST(MediaSettingsTest, DefaultsNumberFormsAndTheSentKeys) {
  struct Case {
    const char* name;
    const char* json;
    const char* autoUsd;
    const char* dayUsd;
    const char* reserved;
    bool prefer;
  } cases[] = {
      {"absent", "{}", "1", "20", "0", true},
      {"comma text does not parse", R"({"auto_usd": "2,5"})", "1", "20", "0", true},
      {"dot text parses", R"({"auto_usd": "2.5"})", "2.5", "20", "0", true},
      {"whole stays whole", R"({"day_usd": 30, "auto_usd": 0.5})", "0.5", "30", "0", true},
      {"reserved follows spent", R"({"spent_today_usd": 3.5})", "1", "20", "3.5", true},
      {"null prefer is true", R"({"prefer_subscriptions": null})", "1", "20", "0", true},
      {"only false is false", R"({"prefer_subscriptions": false})", "1", "20", "0", false},
      {"text true is no flag", R"({"prefer_subscriptions": "false"})", "1", "20", "0", true},
  };
  for (const auto& c : cases) {
    const MediaSettings s = MediaSettings::fromJson(j(c.json));
    EXPECT_EQ(s.autoUsd.dump(), c.autoUsd) << c.name;
    EXPECT_EQ(s.dayUsd.dump(), c.dayUsd) << c.name;
    EXPECT_EQ(s.reservedTodayUsd.dump(), c.reserved) << c.name;
    EXPECT_EQ(s.preferSubscriptions, c.prefer) << c.name;
  }
  const MediaSettings read = MediaSettings::fromJson(j(R"({"spent_today_usd": 4, "defaults": {"image.create": 7}})"));
  const Json sent = read.copyWith({.dayUsd = Json(30)}).toJson();
  EXPECT_EQ(sent.dump(), R"({"auto_usd":1,"day_usd":30,"prefer_subscriptions":true,"defaults":{"image.create":"7"}})");
  EXPECT_EQ(read.copyWith({.dayUsd = Json(30)}).spentTodayUsd, 4);
}

TEST(MediaCatalogTest, SettingsOrderAndModelChoice) {
  for (const char* answer : {R"({"modes": []})", R"({"settings": 5})"}) {
    const MediaCatalog c = MediaCatalog::fromJson(j(answer));
    EXPECT_EQ(c.settings.autoUsd, 1) << answer;
    EXPECT_EQ(c.settings.dayUsd, 20) << answer;
    EXPECT_TRUE(c.settings.preferSubscriptions) << answer;
  }
  const MediaCatalog c = MediaCatalog::fromJson(j(R"({"modes": [
      {"id": "video.edit", "kind": "video"},
      {"id": "video.extend", "kind": "video"},
      {"id": "video.text", "kind": "video", "recommended_model": "",
       "models": [{"id": "a", "ready": false}, {"id": "b", "ready": false}]},
      {"id": "image.create", "default": "slow", "recommended_model": "rec",
       "models": [{"id": "slow", "ready": false}, {"id": "first"}, {"id": "rec"}]},
      5]})"));
  ASSERT_EQ(c.modes.size(), 4u);
  const auto video = c.tasks(QStringLiteral("video"));
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].id, "video.text");
  EXPECT_EQ(video[1].id, "video.edit");
  EXPECT_TRUE(c.mode(QStringLiteral("video.extend")));  // found, but no task of the studio
  EXPECT_TRUE(c.tasks(QStringLiteral("text")).empty());

  const MediaMode none = video[0];
  EXPECT_FALSE(none.recommendedModel);
  EXPECT_FALSE(none.ready());
  EXPECT_FALSE(none.automatic() || none.byDefault() || none.bestConcrete());

  const MediaMode image = *c.mode(QStringLiteral("image.create"));
  EXPECT_EQ(image.byDefault()->id, "slow");  // readiness not looked at
  EXPECT_EQ(image.bestConcrete()->id, "rec");
  EXPECT_EQ(image.automatic()->id, "first");
  EXPECT_EQ(image.kind, "image");
  EXPECT_EQ(image.icon, "sparkles");
}

TEST(MediaCatalogTest, NonListsFailTheRead) {
  for (const char* bad : {R"({"modes": {"id": "x"}})", R"({"modes": [{"id": "m", "models": "x"}]})",
                          R"({"subscriptions": 1})"})
    EXPECT_THROW(MediaCatalog::fromJson(j(bad)), FormatError) << bad;
  const MediaModel m = MediaModel::fromJson(j(R"({"capabilities": {"dur": 5}})"));
  EXPECT_THROW(m.durations(), FormatError);
}

TEST(MediaModelTest, CapabilitiesBillingAndFreedom) {
  const MediaModel m = MediaModel::fromJson(j(R"({"id": 5, "capabilities":
      {"dur": [5, "10", 0, -3, "x", 7.9], "nmax": 0, "refs": "2", "audio": "true", "video": true}})"));
  EXPECT_EQ(m.id, "5");
  EXPECT_EQ(m.title, "5");
  EXPECT_EQ(m.durations(), (std::vector<int>{5, 10, 7}));
  EXPECT_EQ(m.maxVariants(), 1);
  EXPECT_EQ(m.maxRefs(), 2);
  EXPECT_TRUE(m.supportsEdit());
  EXPECT_FALSE(m.supportsAudio());  // only true itself
  EXPECT_TRUE(m.supportsVideoRef());
  EXPECT_TRUE(m.ready);
  EXPECT_EQ(MediaModel::fromJson(j(R"({"capabilities": {"nmax": 25}})")).maxVariants(), 10);
  EXPECT_EQ(MediaModel::fromJson(j("{}")).maxVariants(), 1);

  struct Case {
    const char* json;
    const char* billing;
    bool free, included;
  } cases[] = {
      {R"({"gateway": "grok"})", "subscription", false, false},
      {R"({"gateway": "openrouter"})", "api", false, false},
      {R"({"gateway": "openrouter", "price_usd": 0})", "api", true, false},
      {R"({"tags": ["free"], "billing_kind": "subscription"})", "subscription", true, false},
      {R"({"billing_kind": "subscription", "estimate_usd": 0})", "subscription", false, false},
      {R"({"gateway": "local", "billing_kind": "api"})", "api", false, true},
      {R"({"billing_kind": "included"})", "included", false, true},
  };
  for (const auto& c : cases) {
    const MediaModel model = MediaModel::fromJson(j(c.json));
    EXPECT_EQ(model.billingKind, c.billing) << c.json;
    EXPECT_EQ(model.isFree(), c.free) << c.json;
    EXPECT_EQ(model.isIncluded(), c.included) << c.json;
  }
  EXPECT_EQ(gatewayName(QStringLiteral("grok")), "SuperGrok");
  EXPECT_EQ(gatewayName(QStringLiteral("Grok")), "Grok");
  EXPECT_EQ(gatewayName(QStringLiteral("local")), "Velmora");
}

TEST(MediaJobTest, StatesProgressErrorsAndTheRawAnswer) {
  struct Case {
    const char* json;
    int progress;
    bool active, ended;
  } cases[] = {
      {R"({"progress": 250})", 100, true, false},
      {R"({"progress": -5, "status": "running"})", 0, true, false},
      {R"({"progress": "42.9", "status": "done"})", 42, false, true},
      {R"({"progress": 1e300, "status": "uncertain"})", 100, false, false},
      {R"({"progress": "x", "status": "failed"})", 0, false, true},
  };
  for (const auto& c : cases) {
    const MediaJob job = MediaJob::fromJson(j(c.json));
    EXPECT_EQ(job.progress, c.progress) << c.json;
    EXPECT_EQ(job.active(), c.active) << c.json;
    EXPECT_EQ(job.done() || job.failed() || job.canceled(), c.ended) << c.json;
  }
  const MediaJob coded = MediaJob::fromJson(j(R"({"error": {"code": "nsfw"}, "transcript": "",
      "detected_language": "", "words": [{"w": "a"}, 3], "zzz": 1})"));
  EXPECT_EQ(coded.error, "");
  EXPECT_EQ(coded.errorCode, "nsfw");
  EXPECT_EQ(coded.transcript, "");
  EXPECT_FALSE(coded.detectedLanguage);
  ASSERT_TRUE(coded.words);
  EXPECT_EQ(coded.words->size(), 1u);
  EXPECT_EQ(coded.toJson().dump(), j(R"({"error": {"code": "nsfw"}, "transcript": "",
      "detected_language": "", "words": [{"w": "a"}, 3], "zzz": 1})").dump());
  const MediaJob plain = MediaJob::fromJson(j(R"({"error": "boom", "words": "x"})"));
  EXPECT_EQ(plain.error, "boom");
  EXPECT_FALSE(plain.errorCode);
  EXPECT_FALSE(plain.words);
  EXPECT_THROW(MediaJob::fromJson(j(R"({"files": {"n": 1}})")), FormatError);
  EXPECT_THROW(MediaJob::fromJson(j(R"({"tried": "x"})")), FormatError);

  MediaJob made;
  made.files.push_back(MediaFile::fromJson(j(R"({"n": 1, "url": "/f", "mime": "audio/mpeg", "name": "a.mp3"})")));
  EXPECT_EQ(made.toJson()["files"].dump(), R"([{"n":1,"url":"/f","mime":"audio/mpeg","name":"a.mp3"}])");
  EXPECT_TRUE(made.toJson()["cost_usd"].is_null());
}

TEST(MediaFileTest, NumbersBarsAndPreviewAddresses) {
  const MediaFile f = MediaFile::fromJson(j(R"({"n": "2", "bars": [3, "40", "x", -1], "seconds": "12.5",
      "width": 1023.7})"));
  EXPECT_EQ(f.n, 2);
  EXPECT_EQ(*f.bars, (std::vector<int>{3, 31, 0, 0}));
  EXPECT_EQ(f.seconds, 12.5);
  EXPECT_EQ(f.width, 1023);
  struct Case {
    const char* json;
    const char* preview;
  } cases[] = {
      {R"({"url": "/v1/f/1", "mime": "image/png"})", "/v1/f/1?preview=1"},
      {R"({"url": "/v1/f/1?v=2", "mime": "image/png"})", "/v1/f/1?v=2&preview=1"},
      {R"({"url": "/v1/f/1", "preview_url": "/p"})", "/p"},
      {R"({"url": "/v1/a", "mime": "audio/mpeg"})", "/v1/a"},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaFile::fromJson(j(c.json)).effectivePreviewUrl(), c.preview) << c.json;
}

TEST(MediaQuoteTest, FreshnessLabelsAndOffers) {
  const qint64 now = 1'700'000'000'000;
  auto quote = [](const std::string& json) { return MediaQuote::fromJson(jsonParse(json)); };
  EXPECT_FALSE(quote(R"({"quote_fingerprint": "f", "expires_at": 1700000004})").fresh(now));
  EXPECT_TRUE(quote(R"({"quote_fingerprint": "f", "expires_at": 1700000005.5})").fresh(now));
  EXPECT_FALSE(quote(R"({"expires_at": 1800000000})").fresh(now));
  EXPECT_THROW(quote(R"({"expires_at": 1e300})"), FormatError);
  EXPECT_EQ(quote(R"({"expires_at": "12.5"})").expiresAtMs, 12500);

  EXPECT_EQ(quote(R"({"billing_kind": "api", "estimate_usd": 0.5})").priceLabel(), "≈$0,50 за всё задание");
  EXPECT_EQ(quote(R"({"billing_kind": "api"})").priceLabel(), "Цена пока неизвестна");
  EXPECT_EQ(quote(R"({"billing_kind": "included", "price_text": "x"})").priceLabel(), "x");
  EXPECT_EQ(quote(R"({"billing_kind": "subscription"})").priceLabel(), "Без доплаты по подписке");

  const MediaQuote a = quote(R"({"model": "m", "effective": {"a": 1, "b": 2}, "notes": ["x"], "warnings": "w"})");
  EXPECT_TRUE(a.sameOffer(quote(R"({"model": "m", "effective": {"a": 1, "b": 2}, "notes": ["y"]})")));
  EXPECT_FALSE(a.sameOffer(quote(R"({"model": "m", "effective": {"b": 2, "a": 1}})")));
  EXPECT_FALSE(a.sameOffer(quote(R"({"model": "m", "effective": {"a": 1, "b": 2}, "estimate_usd": 1})")));
}

TEST(MediaMoneyTest, EstimatesWithADecimalComma) {
  struct Case {
    std::optional<double> amount;
    const char* text;
  } cases[] = {
      {std::nullopt, ""}, {0.0, "≈$0"},        {0.00005, "≈<$0,0001"}, {0.0125, "≈$0,0125"},
      {0.5, "≈$0,50"},    {1.0, "≈$1,00"},     {12.346, "≈$12,35"},    {-1.0, "≈$0"},
      {0.3, "≈$0,30"},    {0.015, "≈$0,015"},  {0.0042, "≈$0,0042"},   {0.02, "≈$0,02"},
  };
  for (const auto& c : cases) EXPECT_EQ(mediaEstimate(c.amount), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
