// The model in use with its fallbacks, efforts, chat choices and their
// saves, the consilium and the sending gate, against the fake server.

#include <gtest/gtest.h>

#include <atomic>

#include "app_state_test_fixture.h"
#include "fake_changes.h"
#include "fake_reply.h"

namespace {

using apptest::runTask;
using vtest::FakeChanges;
using vtest::FakeJson;

const QString kPickText = QStringLiteral("Выберите модель явно — модели по API-ключу не включаются автоматически");

std::optional<QString> opt(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

class ModelsTest : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    auth->protectedRoute("PUT", "/v1/threads/*/consilium", [this](const vtest::RecordedRequest& req, const std::string&) {
      if (consiliumRefusal) return vtest::jsonReply(400, {{"detail", "consilium"}});
      const auto body = FakeJson::parse(req.body);
      const std::string id = vtest::pathSegment(req, 2);
      chats->updateThread(id, [&](FakeJson& row) { row["consilium"] = body; });
      return vtest::jsonReply(200, chats->thread(id));
    });
    auth->protectedRoute("DELETE", "/v1/threads/*/consilium", [this](const vtest::RecordedRequest& req, const std::string&) {
      const std::string id = vtest::pathSegment(req, 2);
      chats->updateThread(id, [](FakeJson& row) { row["consilium"] = nullptr; });
      return vtest::jsonReply(200, chats->thread(id));
    });
  }

  // Started, with its first models answer applied.
  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    EXPECT_TRUE(
        eventually([&] { return AppStatePeer::modelsAt(s) && !AppStatePeer::modelsLoading(s); }));
    return s;
  }

  void serveModels(const std::vector<std::string>& ids) {
    FakeJson list = FakeJson::array();
    for (const auto& id : ids) list.push_back({{"id", id}});
    chats->setModels({{"models", list}});
  }

  static void open(AppState& s, const std::string& id) {
    const Json* row = jsonRowWithId(s.threads(), QString::fromStdString(id));
    ASSERT_NE(row, nullptr);
    s.currentThread = *row;
  }

  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& prefix) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  std::atomic<bool> consiliumRefusal{false};
};

// ---- The model in use -------------------------------------------------------

TEST_F(ModelsTest, RouterOnlyListHasNoDefaultAndTheGateAsksForAPick) {
  serveModels({"openrouter/a", "featherless/b"});
  auto& s = started();
  EXPECT_EQ(AppStatePeer::_safeDefaultModel(s), std::nullopt);
  EXPECT_EQ(s.composerModel, std::nullopt);
  AppStatePeer::_modelOnNewChat(s);
  EXPECT_EQ(s.composerModel, std::nullopt);
  EXPECT_TRUE(s.currentModel().is_null());

  EXPECT_TRUE(AppStatePeer::_waitForModels(s));
  EXPECT_EQ(s.notice, kPickText);
  EXPECT_TRUE(s.noticeBad);

  runTask(AppStatePeer::chooseModel(s, QStringLiteral("openrouter/a")));
  EXPECT_FALSE(AppStatePeer::_waitForModels(s));
  EXPECT_EQ(AppStatePeer::_sendModelFor(s, QStringLiteral("c1")), QStringLiteral("openrouter/a"));
}

TEST_F(ModelsTest, FirstSubscriptionModelSkipsWhatIsNoModel) {
  const std::pair<std::vector<std::string>, std::optional<QString>> cases[] = {
      {{"", "auto", "openrouter/a", "m2"}, QStringLiteral("m2")},
      {{"", ""}, std::nullopt},
      {{"m1"}, QStringLiteral("m1")},
  };
  for (const auto& [ids, first] : cases) {
    serveModels(ids);
    auto& s = started();
    EXPECT_EQ(AppStatePeer::_firstSubscriptionModel(s), first) << ids.size();
  }
}

TEST_F(ModelsTest, GateWithoutAnyList) {
  auto& s = makeState();
  s.modelsMissing = true;
  AppStatePeer::_modelOnNewChat(s);
  EXPECT_EQ(s.composerModel, QStringLiteral("auto"));
  EXPECT_EQ(jsonString(s.currentModel(), "label"), QStringLiteral("Авто"));

  AppStatePeer::modelsLoading(s) = true;
  EXPECT_TRUE(AppStatePeer::_waitForModels(s));
  EXPECT_EQ(s.notice, QStringLiteral("Список моделей ещё загружается. Сообщение осталось в чате"));
  AppStatePeer::modelsLoading(s) = false;
  EXPECT_TRUE(AppStatePeer::_waitForModels(s));
  EXPECT_EQ(s.notice, QStringLiteral("Список моделей недоступен. Откройте выбор модели и повторите загрузку"));
}

TEST_F(ModelsTest, ExplicitChoiceThroughTheNextAnswer) {
  struct Case {
    std::vector<std::string> list;
    const char* chosen;
    const char* inUse;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {{"openrouter/a"}, "auto", nullptr, nullptr},  // no safe default: "auto" goes
      {{"m1"}, "auto", "auto", "auto"},
      {{"claude/x", "m1"}, "claude2/x", "claude/x", "claude/x"},
      {{"claude2/x"}, "claude2/x", "claude2/x", "claude2/x"},
      {{"m1"}, "gone/x", "auto", nullptr},
      {{"openrouter/a"}, "gone/x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    serveModels({"m1"});
    auto& s = started();
    runTask(AppStatePeer::chooseModel(s, QString::fromUtf8(c.chosen)));
    serveModels(c.list);
    runTask(AppStatePeer::loadModels(s));
    EXPECT_EQ(s.composerModel, opt(c.inUse)) << c.chosen;
    EXPECT_EQ(AppStatePeer::explicitModel(s), opt(c.kept)) << c.chosen;
  }
}

TEST_F(ModelsTest, OpenChatModelAndTurns) {
  serveModels({"claude/x", "openrouter/r"});
  chats->setThreads(FakeJson::array({apptest::chatRow("c1"), {{"id", "c2"}, {"title", "b"}, {"model", "claude2/x"}}}));
  auto& s = started();

  open(s, "c2");
  AppStatePeer::_modelOnOpen(s);
  EXPECT_EQ(s.composerModel, QStringLiteral("claude/x"));

  // A router model of the last turn is not taken over.
  open(s, "c1");
  AppStatePeer::_modelOnOpen(s);
  EXPECT_EQ(s.composerModel, QStringLiteral("auto"));
  AppStatePeer::lastTurnModel(s) = QStringLiteral("openrouter/r");
  AppStatePeer::_modelOnTurns(s);
  EXPECT_EQ(s.composerModel, QStringLiteral("auto"));
  AppStatePeer::lastTurnModel(s) = QStringLiteral("claude2/x");
  AppStatePeer::_modelOnTurns(s);
  EXPECT_EQ(s.composerModel, QStringLiteral("claude/x"));

  // An explicit pick wins over the chat's own model when turns load.
  open(s, "c2");
  runTask(AppStatePeer::chooseModel(s, QStringLiteral("openrouter/r")));
  s.currentThread["model"] = "claude/x";
  AppStatePeer::_modelOnTurns(s);
  EXPECT_EQ(s.composerModel, QStringLiteral("openrouter/r"));
}

TEST_F(ModelsTest, KeepListIsCutAtTwentyDistinctIds) {
  Json recommended = Json::object();
  for (int i = 0; i < 25; ++i) recommended["r" + std::to_string(i)] = "m" + std::to_string(i % 22);
  auto& s = makeState();
  s.assistant().set({{"settings",
                      {{"chat_model", "claude/a"}, {"voice_model", "auto"}, {"worker_model", ""}, {"triage_model", "claude/a"}}},
                     {"recommended", recommended}});
  runTask(AppStatePeer::loadModels(s));
  const auto gets = sent("GET", "/v1/models");
  ASSERT_EQ(gets.size(), 1u);
  std::vector<std::string> keep;
  for (const auto& [k, v] : vtest::queryParams(gets[0].query))
    if (k == "keep") keep.push_back(v);
  ASSERT_EQ(keep.size(), 20u);
  EXPECT_EQ(keep.front(), "claude/a");
  EXPECT_EQ(keep.back(), "m18");
  EXPECT_NE(gets[0].query.find("keep=claude%2Fa"), std::string::npos);
}

TEST_F(ModelsTest, FailedLoadKeepsTheListAndThrows) {
  auto& s = started();
  const Json before = s.modelList();
  chats->setModels({{"not_models", 1}});
  EXPECT_ANY_THROW(runTask(AppStatePeer::loadModels(s)));
  chats->failPath("/v1/models", 500);
  EXPECT_ANY_THROW(runTask(AppStatePeer::loadModels(s)));
  EXPECT_TRUE(AppStatePeer::modelsError(s) && !AppStatePeer::modelsError(s)->isEmpty());
  EXPECT_FALSE(AppStatePeer::modelsLoading(s));
  EXPECT_EQ(s.modelList(), before);
  EXPECT_EQ(s.composerModel, QStringLiteral("auto"));
}

TEST_F(ModelsTest, AnswerDropsOldModelKeysAndReadsEfforts) {
  for (const char* key : {"kavri.model", "kavri.model.c1", "kavri.models.x"}) prefs->setString(QString::fromUtf8(key), "m1");
  prefs->setString("kavri.effort.m1", "low");
  auto& guest = makeState(true);
  AppStatePeer::_applyModelsData(guest, Json{{"models", Json::array({{{"id", "m1"}}})}});
  EXPECT_TRUE(prefs->contains("kavri.model.c1"));

  auto& s = makeState();
  AppStatePeer::efforts(s).insert("m2", "high");
  AppStatePeer::_applyModelsData(s, Json{{"models", Json::array({{{"id", "m1"}}, {{"id", "m2"}}})}});
  EXPECT_FALSE(prefs->contains("kavri.model"));
  EXPECT_FALSE(prefs->contains("kavri.model.c1"));
  EXPECT_TRUE(prefs->contains("kavri.models.x"));
  EXPECT_EQ(AppStatePeer::efforts(s).value("m1"), QStringLiteral("low"));
  EXPECT_EQ(AppStatePeer::efforts(s).value("m2"), QStringLiteral("high"));
}

// ---- Efforts ----------------------------------------------------------------

TEST_F(ModelsTest, EffortRules) {
  struct Case {
    const char* name;
    Json chat;
    std::optional<Json> lastEffort;
    const char* chatPref;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"chat says no effort", {{"id", "c1"}, {"model", "claude/o"}, {"effort", nullptr}}, {}, nullptr, nullptr},
      {"second account, same model", {{"id", "c1"}, {"model", "claude2/o"}, {"effort", "low"}}, {}, nullptr, "low"},
      {"word not accepted", {{"id", "c1"}, {"model", "claude/o"}, {"effort", "max"}}, {}, nullptr, "high"},
      {"chat preference", {{"id", "c1"}}, {}, "low", "low"},
      {"last turn had none", {{"id", "c1"}}, Json(), nullptr, nullptr},
      {"last turn unknown", {{"id", "c1"}}, {}, nullptr, "high"},
      {"other model's chat", {{"id", "c1"}, {"model", "gemini/p"}, {"effort", nullptr}}, Json("low"), nullptr, "low"},
  };
  chats->setModels({{"models", FakeJson::array({{{"id", "claude/o"}, {"efforts", {"low", "high"}}}})}});
  for (const auto& c : cases) {
    prefs->remove("kavri.chatEffort.c1");
    if (c.chatPref) prefs->setString("kavri.chatEffort.c1", c.chatPref);
    auto& s = started();
    AppStatePeer::efforts(s).insert("claude/o", "high");
    s.currentThread = c.chat;
    AppStatePeer::lastTurnModel(s) = QStringLiteral("claude/o");
    AppStatePeer::lastTurnEffort(s) = c.lastEffort;
    s.composerModel = QStringLiteral("claude/o");
    EXPECT_EQ(s.currentEffort(), opt(c.expected)) << c.name;
  }
}

// ---- Choosing and saving ----------------------------------------------------

TEST_F(ModelsTest, ChoosingAutoRecordsNoEffortButKeepsTheWord) {
  auto& s = started();
  open(s, "c1");
  runTask(AppStatePeer::chooseModel(s, QStringLiteral("auto"), QStringLiteral("high")));
  // Recorded at once, before the server answers.
  EXPECT_EQ(s.currentThread["model"], "auto");
  EXPECT_TRUE(s.currentThread["effort"].is_null());
  EXPECT_EQ((*jsonRowWithId(s.threads(), "c1"))["model"], "auto");
  EXPECT_EQ(AppStatePeer::efforts(s).value("auto"), QStringLiteral("high"));
  EXPECT_EQ(prefs->getString("kavri.effort.auto"), QStringLiteral("high"));
  EXPECT_EQ(prefs->getString("kavri.chatEffort.c1"), QStringLiteral("high"));

  ASSERT_TRUE(eventually([&] { return !sent("PATCH", "/v1/threads/c1").empty(); }));
  EXPECT_EQ(FakeJson::parse(sent("PATCH", "/v1/threads/c1")[0].body), (FakeJson{{"model", "auto"}, {"effort", nullptr}}));
}

TEST_F(ModelsTest, ChoosingKeepsTheChatEffortOfTheSameModel) {
  chats->setModels({{"models", FakeJson::array({{{"id", "claude/o"}, {"efforts", {"low", "high"}}}})}});
  chats->setThreads(FakeJson::array({{{"id", "c1"}, {"model", "claude2/o"}, {"effort", "low"}}}));
  auto& s = started();
  open(s, "c1");
  runTask(AppStatePeer::chooseModel(s, QStringLiteral("claude/o")));
  ASSERT_TRUE(eventually([&] { return !sent("PATCH", "/v1/threads/c1").empty(); }));
  EXPECT_EQ(FakeJson::parse(sent("PATCH", "/v1/threads/c1")[0].body), (FakeJson{{"model", "claude/o"}, {"effort", "low"}}));
}

TEST_F(ModelsTest, OnlyTheLatestSaveLandsAndFailuresAreIgnored) {
  auto& s = started();
  open(s, "c1");
  changes->holdNext(FakeChanges::kPatchThread);
  auto first = AppStatePeer::_saveChoice(s, "c1", QStringLiteral("m1"), std::nullopt);
  ASSERT_TRUE(eventually([&] { return changes->held(FakeChanges::kPatchThread) > 0; }));
  runTask(AppStatePeer::_saveChoice(s, "c1", QStringLiteral("m2"), QStringLiteral("low")));
  EXPECT_EQ(s.currentThread["model"], "m2");
  changes->release(FakeChanges::kPatchThread);
  runTask(std::move(first));
  EXPECT_EQ(s.currentThread["model"], "m2");
  EXPECT_EQ((*jsonRowWithId(s.threads(), "c1"))["effort"], "low");

  changes->failRoute(FakeChanges::kPatchThread, 500);
  runTask(AppStatePeer::chooseModel(s, QStringLiteral("m1")));
  runTask(AppStatePeer::_saveChoice(s, "c1", QStringLiteral("m1"), std::nullopt));
  EXPECT_EQ(s.currentThread["model"], "m1");
}

TEST_F(ModelsTest, LandedMergesTheRowAndReplacesOnlyTheOpenChat) {
  auto& s = started();
  open(s, "c2");
  AppStatePeer::_landed(s, "c1", Json{{"id", "c1"}, {"model", "m9"}});
  const Json row = *jsonRowWithId(s.threads(), "c1");
  EXPECT_EQ(row["model"], "m9");
  EXPECT_EQ(row["title"], "Чат c1");
  EXPECT_EQ(s.currentThread["id"], "c2");
  AppStatePeer::_landed(s, "c2", Json{{"id", "c2"}, {"agent", true}});
  EXPECT_EQ(s.currentThread, (Json{{"id", "c2"}, {"agent", true}}));
  EXPECT_EQ((*jsonRowWithId(s.threads(), "c2"))["title"], "Чат c2");
}

// ---- Consilium --------------------------------------------------------------

TEST_F(ModelsTest, ConsiliumOnTheNewChatMakesNoRequest) {
  auto& s = started();
  const auto before = server.requestCount("/v1/threads");
  const Json body = {{"members", {"m1", "m2"}}, {"chair", "m2"}, {"rounds", 2}};
  EXPECT_TRUE(runTask(AppStatePeer::setConsilium(
      s, Json{{"members", {"m1", "m2"}}, {"chair", "m2"}, {"rounds", 2}, {"extra", 1}})));
  EXPECT_EQ(server.requestCount("/v1/threads"), before);
  EXPECT_EQ(AppStatePeer::newConsilium(s), body);
  EXPECT_TRUE(s.consiliumOn());
  EXPECT_EQ(AppStatePeer::lastConsilium(s), body);
  EXPECT_EQ(s.composerModel, QStringLiteral("m2"));
  EXPECT_EQ(AppStatePeer::explicitModel(s), QStringLiteral("m2"));

  runTask(AppStatePeer::chooseSingleModel(s, QStringLiteral("m1")));
  EXPECT_FALSE(s.consiliumOn());
  EXPECT_EQ(s.composerModel, QStringLiteral("m1"));

  for (const char* kept : {"{oops", "[1]"}) {
    prefs->setString("kavri.consilium.last", kept);
    EXPECT_TRUE(AppStatePeer::lastConsilium(s).is_null()) << kept;
  }
}

TEST_F(ModelsTest, ConsiliumOnAnOpenChatLandsOrShowsItsReason) {
  auto& s = started();
  open(s, "c1");
  AppStatePeer::pendingConsilium(s).insert("c1", Json{{"chair", "old"}});
  EXPECT_TRUE(runTask(
      AppStatePeer::setConsilium(s, Json{{"members", {"m1", 3}}, {"chair", "m1"}, {"rounds", 1}})));
  EXPECT_FALSE(AppStatePeer::pendingConsilium(s).contains("c1"));
  EXPECT_EQ(s.currentThread["consilium"]["members"], (Json{"m1", "3"}));
  EXPECT_EQ((*jsonRowWithId(s.threads(), "c1"))["consilium"]["chair"], "m1");
  EXPECT_EQ(AppStatePeer::consilium(s)["rounds"], 1);

  consiliumRefusal = true;
  EXPECT_FALSE(runTask(
      AppStatePeer::setConsilium(s, Json{{"members", {"m1"}}, {"chair", "m1"}, {"rounds", 9}})));
  EXPECT_EQ(s.notice, QStringLiteral("Консилиум настроен неверно: нужно 2–4 разные модели, председатель из них и 1–3 раунда"));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.currentThread["consilium"]["rounds"], 1);

  runTask(AppStatePeer::chooseSingleModel(s, QStringLiteral("m1")));
  EXPECT_FALSE(s.consiliumOn());
  EXPECT_EQ(sent("DELETE", "/v1/threads/c1/consilium").size(), 1u);
}

}  // namespace
