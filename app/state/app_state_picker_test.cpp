// Picker facts and usage limits on their freshness windows, attachment
// thumbnails and project pictures kept in memory and on the shelf, and the
// reason texts of failed replies.

#include <gtest/gtest.h>


#include "app_state_test_fixture.h"
#include "fake_files.h"
#include "fake_limits.h"
#include "run_task.h"
#include "core/image_dimensions.h"

namespace apptest {
namespace {

using vtest::FakeLimits;

class PickerTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    limits = std::make_unique<FakeLimits>(*auth);
    files = std::make_unique<vtest::FakeFileArea>(*auth);
    limits->answer(FakeLimits::kLimits, R"({"day":{"used":1}})");
    limits->answer(FakeLimits::kBilling, R"({"balance":5})");
    limits->answer(FakeLimits::kUsage, R"({"days":30})");
    limits->answer(FakeLimits::routerRoute("openrouter"), R"({"credits":2})");
  }
  void TearDown() override {
    limits->releaseAll();
    AppStateTest::TearDown();
    limits.reset();
    files.reset();
  }

  AppState& make() {
    auto& s = makeState();
    s.me = Json{{"id", "anna"}};
    AppStatePeer::clock(s) = [this] { return now; };
    return s;
  }

  int hits(const std::string& path, const std::string& query = "") const {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.path == path && (query.empty() || r.query == query)) ++n;
    return n;
  }

  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  std::unique_ptr<FakeLimits> limits;
  std::unique_ptr<vtest::FakeFileArea> files;
};

TEST_F(PickerTest, FactsOfEachProvider) {
  struct Case {
    const char* provider;
    std::vector<std::pair<QString, QString>> facts;
  } cases[] = {
      {"gemini", {{"billing", "/v1/billing"}, {"usage", "/v1/usage?days=30"}}},
      {"gemini2", {{"billing", "/v1/billing"}, {"usage", "/v1/usage?days=30"}}},
      {"kimi", {{"billing", "/v1/billing"}, {"usage", "/v1/usage?days=30"}}},
      {"grok", {{"billing", "/v1/billing"}, {"usage", "/v1/usage?days=30"}}},
      {"openrouter", {{"router:openrouter", "/v1/openrouter"}}},
      {"daduda", {{"router:daduda", "/v1/daduda"}}},
      {"auto", {}},
      {"claude", {}},
      {"chatgpt", {}},
  };
  auto& s = make();
  for (const auto& c : cases) {
    std::vector<std::pair<QString, QString>> got;
    for (const auto& f : AppStatePeer::_chipFactPaths(QString::fromLatin1(c.provider))) got.emplace_back(f.key, f.path);
    EXPECT_EQ(got, c.facts) << c.provider;
    EXPECT_EQ(s.chipFactsNeedRefresh(QString::fromLatin1(c.provider)), !c.facts.empty()) << c.provider;
  }
}

TEST_F(PickerTest, FactsStayFreshForFiveMinutes) {
  auto& s = make();
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  runTask(s.freshChipFacts(QStringLiteral("qwen")));
  EXPECT_EQ(hits("/v1/billing"), 1);
  EXPECT_EQ(hits("/v1/usage", "days=30"), 1);
  EXPECT_EQ(AppStatePeer::chipFacts(s).value(QStringLiteral("billing")), (Json{{"balance", 5}}));
  EXPECT_EQ(notified, 2);
  const auto held = AppStatePeer::chipFacts(s);

  now = now.addSecs(299);
  EXPECT_FALSE(s.chipFactsNeedRefresh(QStringLiteral("qwen")));
  runTask(s.freshChipFacts(QStringLiteral("qwen")));
  EXPECT_EQ(hits("/v1/billing"), 1);

  now = now.addSecs(1);
  EXPECT_TRUE(s.chipFactsNeedRefresh(QStringLiteral("qwen")));
  limits->answer(FakeLimits::kBilling, R"({"balance":4})");
  limits->failRoute(FakeLimits::kUsage, 500);
  runTask(s.freshChipFacts(QStringLiteral("qwen")));
  EXPECT_EQ(AppStatePeer::chipFacts(s).value(QStringLiteral("billing")), (Json{{"balance", 4}}));
  EXPECT_EQ(held.value(QStringLiteral("billing")), (Json{{"balance", 5}})) << "a copy held never changes";
  EXPECT_TRUE(AppStatePeer::chipFactsFailed(s).contains(QStringLiteral("usage")));
  EXPECT_EQ(AppStatePeer::chipFacts(s).value(QStringLiteral("usage")), (Json{{"days", 30}}))
      << "the old fact stays";
  EXPECT_FALSE(s.chipFactsNeedRefresh(QStringLiteral("qwen"))) << "a failed fact waits a minute";
  now = now.addSecs(60);
  EXPECT_TRUE(s.chipFactsNeedRefresh(QStringLiteral("qwen"))) << "then it is asked again";

  // While a load runs, nothing needs a refresh and nothing more is asked.
  limits->clearFailure(FakeLimits::kUsage);
  limits->holdNext(FakeLimits::kUsage);
  auto first = AppStatePeer::_loadChipFact(s, QStringLiteral("usage"), QStringLiteral("/v1/usage?days=30"));
  EXPECT_EQ(AppStatePeer::_loadChipFact(s, QStringLiteral("usage"), QStringLiteral("/v1/usage?days=30"), true), first);
  EXPECT_FALSE(s.chipFactsNeedRefresh(QStringLiteral("qwen")));
  ASSERT_TRUE(eventually([&] { return limits->held(FakeLimits::kUsage) == 1; }));
  limits->release(FakeLimits::kUsage);
  runTask(first->settle());
  EXPECT_FALSE(AppStatePeer::chipFactsFailed(s).contains(QStringLiteral("usage")));
  EXPECT_EQ(hits("/v1/usage"), 3);

  // An answer that is not a map fails.
  limits->answer(FakeLimits::routerRoute("openrouter"), "[1,2]");
  runTask(s.freshChipFacts(QStringLiteral("openrouter")));
  EXPECT_TRUE(AppStatePeer::chipFactsFailed(s).contains(QStringLiteral("router:openrouter")));
  EXPECT_FALSE(AppStatePeer::chipFacts(s).contains(QStringLiteral("router:openrouter")));
}

TEST_F(PickerTest, PickerFactsAlwaysAskBillingButShareARunningLoad) {
  auto& s = make();
  runTask(AppStatePeer::loadPickerFacts(s));
  EXPECT_EQ(hits("/v1/billing"), 1);
  EXPECT_EQ(hits("/v1/limits"), 1);
  runTask(AppStatePeer::loadPickerFacts(s));
  EXPECT_EQ(hits("/v1/billing"), 2) << "forced however fresh";
  EXPECT_EQ(hits("/v1/limits"), 2) << "the limits are not held back by freshness here";

  limits->holdNext(FakeLimits::kBilling);
  limits->holdNext(FakeLimits::kLimits);
  auto a = AppStatePeer::loadPickerFacts(s);
  auto b = AppStatePeer::loadPickerFacts(s);
  ASSERT_TRUE(eventually([&] { return limits->held(FakeLimits::kBilling) == 1 && limits->held(FakeLimits::kLimits) == 1; }));
  limits->release(FakeLimits::kBilling);
  limits->release(FakeLimits::kLimits);
  runTask(std::move(a));
  runTask(std::move(b));
  EXPECT_EQ(hits("/v1/billing"), 3);
  EXPECT_EQ(hits("/v1/limits"), 3);
}

TEST_F(PickerTest, LimitsRefreshAfterAMinuteAndKeepTheirLastGoodAnswer) {
  auto& s = make();
  EXPECT_TRUE(s.limitsNeedRefresh());
  runTask(s.freshLimits());
  EXPECT_EQ(AppStatePeer::limits(s), (Json{{"day", {{"used", 1}}}}));
  EXPECT_FALSE(AppStatePeer::limitsFailed(s));
  now = now.addSecs(59);
  EXPECT_FALSE(s.limitsNeedRefresh());
  runTask(s.freshLimits());
  EXPECT_EQ(hits("/v1/limits"), 1);

  now = now.addSecs(1);
  EXPECT_TRUE(s.limitsNeedRefresh());
  limits->answer(FakeLimits::kLimits, "[]");
  limits->holdNext(FakeLimits::kLimits);
  auto load = AppStatePeer::loadLimits(s);
  EXPECT_EQ(AppStatePeer::loadLimits(s), load);
  EXPECT_FALSE(s.limitsNeedRefresh()) << "a load runs";
  ASSERT_TRUE(eventually([&] { return limits->held(FakeLimits::kLimits) == 1; }));
  limits->release(FakeLimits::kLimits);
  runTask(load->settle());
  EXPECT_TRUE(AppStatePeer::limitsFailed(s));
  EXPECT_EQ(AppStatePeer::limits(s), (Json{{"day", {{"used", 1}}}}));
  EXPECT_FALSE(s.limitsNeedRefresh()) << "a failed load waits a minute";
  now = now.addSecs(60);
  EXPECT_TRUE(s.limitsNeedRefresh());
  EXPECT_EQ(hits("/v1/limits"), 2);
}

// A value never loaded asks for a load, and a failed one waits a minute: a
// server answering 404 or 500, or not at all, is asked once a minute however
// often the chip is drawn, not at every redraw.
TEST_F(PickerTest, AFailedLoadWaitsAMinuteWhateverTheFailure) {
  const struct {
    const char* name;
    int status;  // 0: no answer at all
  } cases[] = {{"404", 404}, {"500", 500}, {"no answer", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    auto& s = make();
    for (const char* route : {FakeLimits::kLimits, FakeLimits::kBilling, FakeLimits::kUsage}) {
      if (c.status) limits->failRoute(route, c.status);
    }
    if (!c.status) server.setPaused(true);
    // A redraw asks whether anything needs a load, and loads it if so.
    const auto redraw = [&] {
      if (s.limitsNeedRefresh()) runTask(s.freshLimits());
      if (s.chipFactsNeedRefresh(QStringLiteral("qwen"))) runTask(s.freshChipFacts(QStringLiteral("qwen")));
    };
    for (int i = 0; i < 20; ++i) redraw();
    EXPECT_TRUE(AppStatePeer::limitsFailed(s));
    EXPECT_TRUE(AppStatePeer::chipFactsFailed(s).contains(QStringLiteral("usage")));
    if (c.status) {
      EXPECT_EQ(hits("/v1/limits"), 1);
      EXPECT_EQ(hits("/v1/usage"), 1);
    }
    // The server is back; within the minute nothing is asked, after it once.
    server.setPaused(false);
    for (const char* route : {FakeLimits::kLimits, FakeLimits::kBilling, FakeLimits::kUsage})
      limits->clearFailure(route);
    server.clearRequests();
    now = now.addSecs(59);
    for (int i = 0; i < 20; ++i) redraw();
    EXPECT_EQ(hits("/v1/limits"), 0);
    EXPECT_EQ(hits("/v1/usage"), 0);
    now = now.addSecs(1);
    for (int i = 0; i < 20; ++i) redraw();
    EXPECT_EQ(hits("/v1/limits"), 1);
    EXPECT_EQ(hits("/v1/usage"), 1);
    EXPECT_FALSE(AppStatePeer::limitsFailed(s));
    EXPECT_FALSE(AppStatePeer::chipFactsFailed(s).contains(QStringLiteral("usage")));
    now = now.addSecs(3600);
  }
}

TEST_F(PickerTest, NothingIsStoredOrToldAfterDispose) {
  auto& s = make();
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  limits->holdNext(FakeLimits::kLimits);
  auto load = AppStatePeer::loadLimits(s);
  ASSERT_TRUE(eventually([&] { return limits->held(FakeLimits::kLimits) == 1; }));
  s.dispose();
  limits->release(FakeLimits::kLimits);
  runTask(load->settle());
  EXPECT_FALSE(AppStatePeer::limitsAt(s));
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(AppStatePeer::_loadChipFact(s, QStringLiteral("billing"), QStringLiteral("/v1/billing"))->finished());
}

// ---- Thumbnails -----------------------------------------------------------------

TEST_F(PickerTest, ThumbnailsKeepTheLatestNinetySix) {
  auto& s = make();
  for (int i = 0; i < 97; ++i) {
    AppStatePeer::_keepThumb(s, QString::number(i), QByteArray(10, 'x'));
    if (i == 50) {
      EXPECT_TRUE(s.keptThumb(QStringLiteral("0"))) << "read: now the newest";
    }
  }
  EXPECT_EQ(AppStatePeer::thumbs(s).size(), 96u);
  EXPECT_TRUE(s.keptThumb(QStringLiteral("0")));
  EXPECT_FALSE(s.keptThumb(QStringLiteral("1"))) << "the least recently used went";

  // Bytes: more than 96 MiB drops the oldest, but never the last one.
  AppStatePeer::thumbs(s).clear();
  AppStatePeer::_keepThumb(s, QStringLiteral("a"), QByteArray(50 << 20, 'a'));
  AppStatePeer::_keepThumb(s, QStringLiteral("b"), QByteArray(50 << 20, 'b'));
  EXPECT_FALSE(s.keptThumb(QStringLiteral("a")));
  AppStatePeer::_keepThumb(s, QStringLiteral("c"), QByteArray(100 << 20, 'c'));
  EXPECT_EQ(AppStatePeer::thumbs(s).size(), 1u);
  EXPECT_TRUE(s.keptThumb(QStringLiteral("c")));
}

TEST_F(PickerTest, ThumbnailsComeFromMemoryTheShelfOrOneDownload) {
  limits->putAttachment("a 1", "PNGDATA");
  auto& s = make();
  s.shelf = shelfOf();
  auto one = AppStatePeer::thumb(s, QStringLiteral("a 1"));
  auto two = AppStatePeer::thumb(s, QStringLiteral("a 1"));
  EXPECT_EQ(runTask(std::move(one)), QByteArray("PNGDATA"));
  EXPECT_EQ(runTask(std::move(two)), QByteArray("PNGDATA"));
  EXPECT_EQ(hits("/v1/attachments/a%201"), 1) << "one download, the id encoded";
  EXPECT_TRUE(AppStatePeer::thumbLoads(s).isEmpty());
  EXPECT_EQ(runTask(AppStatePeer::thumb(s, QStringLiteral("a 1"))), QByteArray("PNGDATA"));
  EXPECT_EQ(hits("/v1/attachments/a%201"), 1);

  // A missing attachment gives none, and is asked again next time.
  EXPECT_FALSE(runTask(AppStatePeer::thumb(s, QStringLiteral("nope"))));
  EXPECT_FALSE(runTask(AppStatePeer::thumb(s, QStringLiteral("nope"))));
  EXPECT_EQ(hits("/v1/attachments/nope"), 2);

  // Another session of the user finds it on the shelf.
  limits->putAttachment("k2", "KEPT");
  EXPECT_EQ(runTask(AppStatePeer::thumb(s, QStringLiteral("k2"))), QByteArray("KEPT"));
  runTask(s.shelf->flush());
  auto& other = make();
  other.shelf = s.shelf;
  EXPECT_EQ(runTask(AppStatePeer::thumb(other, QStringLiteral("k2"))), QByteArray("KEPT"));
  EXPECT_EQ(hits("/v1/attachments/k2"), 1);

  // Once left, downloads are kept in memory but not written.
  limits->putAttachment("k3", "LATE");
  AppStatePeer::left(s) = true;
  EXPECT_EQ(runTask(AppStatePeer::thumb(s, QStringLiteral("k3"))), QByteArray("LATE"));
  EXPECT_TRUE(s.keptThumb(QStringLiteral("k3")));
  runTask(s.shelf->flush());
  EXPECT_FALSE(runTask(s.shelf->bytes(QStringLiteral("img-k3"))));
}

// ---- Project pictures -------------------------------------------------------------

class PictureTest : public PickerTest {
 protected:
  AppState& open() {
    auto& s = make();
    s.shelf = shelfOf();
    s.currentThread = chatRow("c1");
    return s;
  }
  void put(const std::string& path, std::string data) { files->put({"general", "c1", "work"}, path, std::move(data)); }
  int downloads() const { return hits("/v1/files/download"); }
  std::string keyOf(const std::string& path, const std::string& turn) const {
    return "general|c1|work|" + path + "|" + turn;
  }
};

TEST_F(PictureTest, PictureKeysFollowTheFileAndTheTurn) {
  auto& s = open();
  EXPECT_EQ(AppStatePeer::_pictureKey(s, QStringLiteral("/project/img/a.png"), QStringLiteral("t1"), QStringLiteral("c1")),
            "general|c1|project|img/a.png|t1");
  EXPECT_EQ(AppStatePeer::_pictureKey(s, QStringLiteral("a.png"), QStringLiteral("t1"), std::nullopt), "general||work|a.png|t1");
  s.currentThread["project_id"] = "p1";
  EXPECT_EQ(AppStatePeer::_pictureKey(s, QStringLiteral("a.png"), QStringLiteral("t2"), QStringLiteral("c1")),
            "p1|c1|work|a.png|t2");
  EXPECT_FALSE(
      runTask(AppStatePeer::projectPicture(s, QStringLiteral("../x.png"), QStringLiteral("t1"))));
  EXPECT_EQ(downloads(), 0) << "a path leaving its root asks nothing";
}

TEST_F(PictureTest, ASmallPictureIsKeptAndWrittenToTheShelf) {
  put("a.png", "SMALL");
  auto& s = open();
  const auto bytes = runTask(AppStatePeer::projectPicture(
      s, QStringLiteral("a.png"), QStringLiteral("t1"), std::nullopt, true));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "SMALL");
  ASSERT_TRUE(AppStatePeer::keptPicture(s, QStringLiteral("a.png"), QStringLiteral("t1")));
  EXPECT_EQ(runTask(AppStatePeer::projectPicture(s, QStringLiteral("a.png"), QStringLiteral("t1")))
                .get()
                ->size(),
            5);
  EXPECT_EQ(downloads(), 1);
  EXPECT_TRUE(AppStatePeer::pictureLoads(s).isEmpty());

  runTask(s.shelf->flush());
  const QString shelfKey = image_dims::shelfBlobKey(QStringLiteral("projimg"), QString::fromStdString(keyOf("a.png", "t1")));
  EXPECT_EQ(runTask(s.shelf->bytes(shelfKey)), QByteArray("SMALL"));
  auto& other = open();
  EXPECT_EQ(
      *runTask(AppStatePeer::projectPicture(other, QStringLiteral("a.png"), QStringLiteral("t1"))),
      "SMALL");
  EXPECT_EQ(downloads(), 1) << "read from the shelf";

  // A later turn names a new picture.
  EXPECT_TRUE(
      runTask(AppStatePeer::projectPicture(s, QStringLiteral("a.png"), QStringLiteral("t2"))));
  EXPECT_EQ(downloads(), 2);
}

TEST_F(PictureTest, ABigPictureIsNotLoadedByItselfNorKept) {
  const std::string big(9 << 20, 'B');
  put("big.png", big);
  auto& s = open();
  const QString path = QStringLiteral("big.png"), turn = QStringLiteral("t1");
  EXPECT_EQ(runTask(AppStatePeer::projectPicture(s, path, turn, std::nullopt, true)),
            AppStatePeer::tooBigToShow());
  EXPECT_EQ(AppStatePeer::tooBigPictures(s),
            QStringList{QString::fromStdString(keyOf("big.png", "t1"))});
  const int afterFirst = downloads();
  EXPECT_EQ(runTask(AppStatePeer::projectPicture(s, path, turn, std::nullopt, true)),
            AppStatePeer::tooBigToShow());
  EXPECT_EQ(downloads(), afterFirst) << "known too big: no download";

  const auto full = runTask(AppStatePeer::projectPicture(s, path, turn));
  ASSERT_TRUE(full);
  EXPECT_NE(full, AppStatePeer::tooBigToShow());
  EXPECT_EQ(full->size(), qsizetype(big.size()));
  EXPECT_FALSE(AppStatePeer::keptPicture(s, path, turn));
  runTask(s.shelf->flush());
  const QString shelfKey =
      image_dims::shelfBlobKey(QStringLiteral("projimg"), QString::fromStdString(keyOf("big.png", "t1")));
  EXPECT_FALSE(runTask(s.shelf->bytes(shelfKey)));

  // Found on the shelf above 8 MiB: returned, not kept.
  runTask(s.shelf->putBytes(shelfKey, QByteArray::fromStdString(big)));
  const auto shelved = runTask(AppStatePeer::projectPicture(s, path, turn));
  ASSERT_TRUE(shelved);
  EXPECT_EQ(shelved->size(), qsizetype(big.size()));
  EXPECT_FALSE(AppStatePeer::keptPicture(s, path, turn));
}

TEST_F(PictureTest, AFullRequestDuringAnAutomaticLoadWaitsForIt) {
  put("a.png", "SMALL");
  put("big.png", std::string(9 << 20, 'B'));
  auto& s = open();
  auto automatic = AppStatePeer::projectPicture(s, QStringLiteral("a.png"), QStringLiteral("t1"),
                                                std::nullopt, true);
  auto full = AppStatePeer::projectPicture(s, QStringLiteral("a.png"), QStringLiteral("t1"));
  auto again = AppStatePeer::projectPicture(s, QStringLiteral("a.png"), QStringLiteral("t1"));
  EXPECT_EQ(*runTask(std::move(full)), "SMALL");
  EXPECT_EQ(*runTask(std::move(again)), "SMALL");
  EXPECT_EQ(*runTask(std::move(automatic)), "SMALL");
  EXPECT_EQ(downloads(), 1) << "one download served all three";

  // The automatic load finds it too big: the waiter loads it whole.
  auto bigAuto = AppStatePeer::projectPicture(s, QStringLiteral("big.png"), QStringLiteral("t1"),
                                              std::nullopt, true);
  auto bigFull = AppStatePeer::projectPicture(s, QStringLiteral("big.png"), QStringLiteral("t1"));
  EXPECT_EQ(runTask(std::move(bigFull)).get()->size(), 9 << 20);
  EXPECT_EQ(runTask(std::move(bigAuto)), AppStatePeer::tooBigToShow());
  EXPECT_EQ(downloads(), 3);
  EXPECT_TRUE(AppStatePeer::pictureLoads(s).isEmpty());

  // A failed download gives none and is tried again next time.
  EXPECT_FALSE(
      runTask(AppStatePeer::projectPicture(s, QStringLiteral("gone.png"), QStringLiteral("t1"))));
  EXPECT_FALSE(
      runTask(AppStatePeer::projectPicture(s, QStringLiteral("gone.png"), QStringLiteral("t1"))));
  EXPECT_EQ(downloads(), 5);
}

TEST_F(PictureTest, PicturesKeepNinetySixOrSixtyFourMebibytes) {
  auto& s = make();
  for (int i = 0; i < 97; ++i) AppStatePeer::_keepPicture(s, QString::number(i), QByteArray(10, 'x'));
  EXPECT_EQ(AppStatePeer::pictures(s).size(), 96u);
  EXPECT_FALSE(AppStatePeer::pictures(s).contains(QStringLiteral("0")));
  AppStatePeer::pictures(s).clear();
  for (int i = 0; i < 9; ++i) AppStatePeer::_keepPicture(s, QString::number(i), QByteArray(8 << 20, 'x'));
  EXPECT_EQ(AppStatePeer::pictures(s).size(), 8u);
  EXPECT_FALSE(AppStatePeer::pictures(s).contains(QStringLiteral("0")));
  AppStatePeer::_keepPicture(s, QStringLiteral("4"), QByteArray(8 << 20, 'y'));
  QStringList order;
  for (const auto& [key, bytes] : AppStatePeer::pictures(s)) order << key;
  EXPECT_EQ(order.join(u','), "1,2,3,4,5,6,7,8") << "a key already there keeps its place";
}

// ---- Reasons --------------------------------------------------------------------

TEST(ReasonText, CodesDetailsAndUnknownValues) {
  struct Case {
    Json error;
    const char* text;
  } cases[] = {
      {"provider_failed", "Модель не ответила. Возможно, исчерпан лимит подписки или пропала связь."},
      {"claude_quota: resets at 18:00",
       "Лимит подписки Claude исчерпан. Выберите другую модель или подождите сброса — когда, видно в Настройки → "
       "Расход."},
      {"claude_busy", "Anthropic сейчас перегружен или вернул ошибку сервера — повторите чуть позже."},
      {"claude_login",
       "Вход в Claude на сервере слетел. Администратору: Настройки → Модели → Claude → «Авторизоваться»."},
      {"claude_resume", "Не удалось продолжить прошлую сессию Claude. Отправьте запрос ещё раз."},
      {"claude_too_long", "Разговор слишком длинный для Claude — начните новый чат или сократите сообщение."},
      {"featherless_no_key", "Ключ Featherless не подключён — добавьте его в Настройки → Интеграции."},
      {"openrouter_error", "OpenRouter ответил ошибкой — попробуйте ещё раз или выберите другую модель."},
      {"auto_no_models", "Нет доступных моделей для Авто-режима."},
      {"no_such_code", "Ответ не получен."},
      {"", "Ответ не получен."},
      {42, "Ответ не получен."},
      {nullptr, "Ответ не получен."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppStatePeer::reasonText(c.error), QString::fromUtf8(c.text)) << c.error.dump();

  const QStringList codes = QStringLiteral(
      "provider_failed uncertain declined chatgpt_blocked server_restart stale agent_unavailable agent_busy "
      "loop_stuck claude_start claude_silent claude_quota claude_busy claude_login claude_oauth_org_not_allowed "
      "claude_init claude_model claude_length claude_error zai_start zai_silent zai_key zai_quota zai_plan zai_busy "
      "zai_model kimi_login kimi_model kimi_limit kimi_quota kimi_busy kimi_silent kimi_tools kimi_too_long "
      "kimi_unsupported gemini_login gemini_unsupported gemini_quota gemini_busy gemini_silent gemini_typed "
      "gemini_model gemini_too_long gemini_blocked kimi_blocked qwen_login qwen_auth qwen_model qwen_limit "
      "qwen_quota qwen_busy qwen_silent qwen_too_long qwen_unsupported qwen_blocked grok_login grok_model "
      "grok_limit grok_quota grok_busy grok_silent grok_too_long grok_unsupported grok_blocked zai_too_long "
      "declined_zai featherless_no_key featherless_key featherless_gated featherless_busy featherless_too_long "
      "featherless_model featherless_money featherless_empty featherless_length featherless_unreachable "
      "featherless_error featherless_blocked daduda_no_key daduda_key daduda_money daduda_limit daduda_denied "
      "daduda_busy daduda_model daduda_unreachable daduda_error orcarouter_no_key orcarouter_key orcarouter_money "
      "orcarouter_free orcarouter_limit orcarouter_denied orcarouter_cyber orcarouter_cyber_seat "
      "orcarouter_cyber_cap orcarouter_blocked orcarouter_byok orcarouter_busy orcarouter_too_long "
      "orcarouter_model orcarouter_empty orcarouter_length orcarouter_unreachable consilium_failed "
      "orcarouter_error openrouter_no_key openrouter_key openrouter_money openrouter_free openrouter_denied "
      "daduda_blocked daduda_too_long daduda_empty daduda_length daduda_access_revoked openrouter_blocked "
      "openrouter_busy openrouter_too_long openrouter_model openrouter_empty openrouter_length "
      "openrouter_unreachable openrouter_error auto_no_models claude_resume claude_too_long zai_resume "
      "codex_resume codex_too_long gemini_resume grok_resume kimi_resume qwen_resume")
                                .split(u' ');
  EXPECT_EQ(codes.size(), 134);
  QSet<QString> texts;
  for (const QString& code : codes) {
    const QString text = AppStatePeer::reasonText(jsonValue(code));
    EXPECT_NE(text, "Ответ не получен.") << code.toStdString();
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 134) << "every code has its own text";
}

}  // namespace
}  // namespace apptest
