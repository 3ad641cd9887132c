// Federated chats: the records read from chat and federation answers, the
// mirror rules, the host model a message goes with, the sponsorship and
// status loads, and the host's refusals met by the flush with the budget
// question.

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/human_error.h"
#include "app_state_test_fixture.h"
#include "fake_federation.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "run_task.h"
#include "state/federation.h"

namespace apptest {
namespace {

using vtest::FakeFederation;
using vtest::FakeSending;

Json mirrorChat(const std::string& id, Json fed) {
  fed["side"] = "mirror";
  Json chat = chatRow(id);
  chat["federated"] = std::move(fed);
  return chat;
}

const Json kSponsored = {{"allowed", true},
                         {"models", Json::array({{{"id", "h1"}, {"label", " Хост 1 "}},
                                                 {{"id", "host:h2"}},
                                                 {{"id", ""}},
                                                 "junk"})},
                         {"remaining", {{"turns_day", 3}, {"usd_month", 1.5}}}};

// ---- Records and rules ---------------------------------------------------------

TEST(FedRecords, ChatFactsFollowTheirDefaultsAndSideRules) {
  EXPECT_FALSE(FedChat::of(Json()));
  EXPECT_FALSE(FedChat::of(Json{{"federated", "mirror"}}));
  const auto empty = FedChat::of(Json{{"federated", Json::object()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->side, "");
  EXPECT_EQ(empty->state, "active");
  EXPECT_FALSE(empty->ai);
  EXPECT_FALSE(empty->edits);

  struct Case {
    Json fed;
    bool edits;
  } cases[] = {
      {{{"side", "host"}}, true},
      {{{"side", "mirror"}}, false},
      {{{"side", "mirror"}, {"edits", true}}, true},
      {{{"side", "host"}, {"edits", "false"}}, true},  // a text is no boolean
  };
  for (const auto& c : cases) EXPECT_EQ(FedChat::of(Json{{"federated", c.fed}})->edits, c.edits) << c.fed.dump();

  const auto named = FedChat::of(Json{{"federated",
                                       {{"side", "mirror"},
                                        {"server_name", nullptr},
                                        {"server", "b.example"},
                                        {"ai", "true"},
                                        {"ai_own", true},
                                        {"ai_sponsored", {{"turns_day", 5}}}}}});
  EXPECT_EQ(named->serverName, "b.example");
  EXPECT_FALSE(named->ai);
  EXPECT_TRUE(named->aiOwn);
  EXPECT_TRUE(named->aiSponsored.is_object());
  EXPECT_EQ(FedChat::of(Json{{"federated", {{"server_name", ""}, {"server", "b"}}}})->serverName, "");
  EXPECT_TRUE(isMirrorChat(mirrorChat("c1", Json::object())));
  EXPECT_FALSE(isMirrorChat(Json{{"federated", {{"side", "host"}}}}));
}

TEST(FedRecords, TimesReadAsQtReadsThem) {
  // The server's own form is read straight; every text gives what Qt's ISO reader gives.
  for (const char* t : {"2027-01-05T10:00:00Z", "2027-01-05T10:00:00.000Z", "2027-01-05T10:00:00.123Z",
                        "2028-02-29T23:59:59Z", "2027-02-29T10:00:00Z", "2027-13-01T10:00:00Z",
                        "2027-01-05T24:00:00Z", "2027-01-05T10:00:60Z", "2027-01-05T10:00:00+03:00",
                        "2027-01-05T10:00:00", "2027-01-05T10:00:00.5Z", "2027-01-05 10:00:00Z",
                        "2027-01-05T1a:00:00Z", "", "soon"}) {
    const QString text = QString::fromLatin1(t);
    QDateTime want = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!want.isValid()) want = QDateTime::fromString(text, Qt::ISODate);
    const std::optional<QDateTime> got = FedOutShare::fromJson(Json{{"expires_at", t}}).expiresAt;
    ASSERT_EQ(got.has_value(), want.isValid()) << t;
    if (!got) continue;
    EXPECT_EQ(*got, want) << t;
    EXPECT_EQ(got->timeSpec(), want.timeSpec()) << t;
    EXPECT_EQ(got->time().msec(), want.time().msec()) << t;
  }
}

TEST(FedRecords, SponsorshipAnswersAndBudgetTexts) {
  const FedSponsorMirror m = FedSponsorMirror::fromJson(kSponsored);
  ASSERT_EQ(m.models.size(), 2u);
  EXPECT_EQ(m.models[0], (FedModelOpt{"host:h1", "Хост 1"}));
  EXPECT_EQ(m.models[1], (FedModelOpt{"host:h2", "host:h2"}));
  EXPECT_TRUE(m.usable());
  ASSERT_TRUE(m.remaining);
  EXPECT_EQ(m.remaining->words(), "осталось 3 хода сегодня, $1.50 в этом месяце");

  EXPECT_FALSE(FedSponsorMirror::fromJson(Json::array()).allowed);
  EXPECT_FALSE(FedSponsorMirror::fromJson(Json{{"allowed", true}, {"models", Json::array()}}).usable());
  EXPECT_THROW(FedSponsorMirror::fromJson(Json{{"remaining", {{"turns_day", "3"}}}}), FormatError);

  for (auto [n, text] : std::vector<std::pair<qint64, const char*>>{
           {1, "1 ход"}, {21, "21 ход"}, {-1, "-1 ход"}, {2, "2 хода"}, {22, "22 хода"},
           {0, "0 ходов"}, {11, "11 ходов"}, {14, "14 ходов"}, {111, "111 ходов"}})
    EXPECT_EQ(fedTurnsWord(n), QString::fromUtf8(text));
  for (auto [x, text] : std::vector<std::pair<double, const char*>>{
           {0, "$0.00"}, {99.99, "$99.99"}, {100, "$100"}, {250.6, "$251"}})
    EXPECT_EQ(fedUsd(x), text);

  const Json remaining = {{"turns_day", 0}, {"usd_month", 0.25}};
  EXPECT_EQ(fedBudgetLeft(ApiError(402, "sponsor_budget", Json{{"detail", "sponsor_budget"}, {"remaining", remaining}})),
            (FedRemaining{0, 0.25, 0}));
  EXPECT_FALSE(fedBudgetLeft(ApiError(402, "sponsor_budget", Json{{"remaining", "none"}})));
  EXPECT_FALSE(fedBudgetLeft(ApiError(402, "sponsor_budget")));
  EXPECT_FALSE(fedBudgetLeft(ApiError(403, "sponsor_off", Json{{"remaining", remaining}})));
  EXPECT_FALSE(fedBudgetLeft(ApiError(402, "sponsor_budget", Json{{"remaining", {{"usd_month", "x"}}}})));
}

TEST(FedRecords, EditRedoAndHideRules) {
  const Json messages = Json::array({{{"id", "a"}, {"role", "user"}, {"author_id", "anna"}},
                                     {{"id", "b"}, {"role", "assistant"}},
                                     {{"id", "c"}, {"role", "user"}, {"author_id", "boris"}},
                                     {{"id", "d"}, {"role", "assistant"}}});
  const auto mirror = FedChat::of(mirrorChat("c1", Json::object()));
  const auto editable = FedChat::of(mirrorChat("c1", {{"edits", true}}));
  const auto anna = std::optional<QString>(QStringLiteral("anna"));

  EXPECT_TRUE(fedCanRedo(std::nullopt, Json::array(), anna));
  EXPECT_FALSE(fedCanRedo(mirror, messages, anna));
  EXPECT_FALSE(fedCanRedo(editable, Json::array({messages[1]}), anna)) << "no user message";
  EXPECT_FALSE(fedCanRedo(editable, messages, anna)) << "the last user message is boris's";
  EXPECT_TRUE(fedCanRedo(editable, messages, std::nullopt));

  EXPECT_FALSE(fedCanEdit(std::nullopt, messages, messages[0], false));
  EXPECT_TRUE(fedCanEdit(std::nullopt, messages, messages[0], true));
  EXPECT_FALSE(fedCanEdit(mirror, messages, messages[2], true));
  EXPECT_FALSE(fedCanEdit(editable, messages, messages[0], true)) << "a user message follows";
  EXPECT_TRUE(fedCanEdit(editable, messages, messages[2], true));
  EXPECT_FALSE(fedCanEdit(editable, messages, messages[3], true)) << "not a user message";
  EXPECT_FALSE(fedCanEdit(editable, messages, Json{{"id", "z"}, {"role", "user"}}, true));

  EXPECT_FALSE(fedCanHide(Json()));
  EXPECT_FALSE(fedCanHide(Json{{"shared", true}, {"share_count", 2}}));
  EXPECT_FALSE(fedCanHide(mirrorChat("c1", {{"share_count", 1}})));
  EXPECT_TRUE(fedCanHide(Json{{"federated", {{"side", "host"}}}}));
  EXPECT_TRUE(fedCanHide(Json{{"share_count", 1}}));
  EXPECT_FALSE(fedCanHide(Json{{"share_count", 0}}));
}

// ---- The state against the fake server -------------------------------------------

class FedTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    fed = std::make_unique<FakeFederation>(server, *auth);
  }
  void TearDown() override {
    fed->releaseAll();
    AppStateSendingTest::TearDown();
    fed.reset();
  }

  int hits(const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.path == path) ++n;
    return n;
  }

  std::vector<FakeJson> bodies(const std::string& path) const {
    std::vector<FakeJson> out;
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path == path) out.push_back(FakeJson::parse(r.body, nullptr, false));
    return out;
  }

  std::unique_ptr<FakeFederation> fed;
};

TEST_F(FedTest, ModelAndEffortOfTheOpenMirrorChat) {
  auto& s = makeState();
  s.composerModel = QStringLiteral("m1");
  const QString c1 = QStringLiteral("c1");
  const FedSponsorMirror usable = FedSponsorMirror::fromJson(kSponsored);
  struct Case {
    const char* name;
    Json fed;
    bool sponsored, noAi;
    std::optional<QString> choice;
    bool plain;
    std::optional<QString> model;  // what a message goes with
    bool own;
  } cases[] = {
      {"no AI, no sponsor: always plain", {{"ai", false}}, false, false, {}, true, {}, false},
      {"AI with own models", {{"ai", true}}, false, false, {}, false, "m1", true},
      {"AI, the user chose no AI", {{"ai", true}}, false, true, {}, true, {}, true},
      {"sponsored, own not allowed: the first host model",
       {{"ai", true}, {"ai_sponsored", Json::object()}}, true, false, {}, false, "host:h1", false},
      {"sponsored, own allowed, no choice: own model",
       {{"ai", true}, {"ai_own", true}, {"ai_sponsored", Json::object()}}, true, false, {}, false, "m1", true},
      {"sponsored, a chosen host model",
       {{"ai", true}, {"ai_own", true}, {"ai_sponsored", Json::object()}}, true, false, "host:h2", false, "host:h2",
       true},
      {"a choice no longer sponsored: the first model",
       {{"ai", false}, {"ai_sponsored", Json::object()}}, true, false, "host:gone", false, "host:h1", false},
      {"a choice no longer sponsored, own allowed: own model",
       {{"ai", true}, {"ai_sponsored", Json::object()}, {"ai_own", true}}, true, false, "host:gone", false, "m1", true},
      {"sponsored chat, no AI chosen", {{"ai_sponsored", Json::object()}}, true, true, {}, true, {}, false},
      {"sponsored but not loaded", {{"ai_sponsored", Json::object()}}, false, false, {}, false, "m1", false},
  };
  for (const auto& c : cases) {
    s.currentThread = mirrorChat("c1", c.fed);
    AppStatePeer::fedSponsors(s).clear();
    AppStatePeer::fedNoAiChats(s).clear();
    AppStatePeer::fedHostChoices(s).clear();
    if (c.sponsored) AppStatePeer::fedSponsors(s).insert(c1, usable);
    if (c.noAi) AppStatePeer::fedNoAiChats(s).insert(c1);
    if (c.choice) AppStatePeer::fedHostChoices(s).insert(c1, *c.choice);
    EXPECT_EQ(AppStatePeer::_fedPlain(s, c1), c.plain) << c.name;
    EXPECT_EQ(AppStatePeer::_sendModelFor(s, c1), c.model) << c.name;
    EXPECT_EQ(s.fedOwnAllowed(), c.own) << c.name;
    if (c.model && c.model->startsWith(QLatin1String("host:"))) {
      EXPECT_EQ(s.fedHostModel(), c.model) << c.name;
      EXPECT_FALSE(AppStatePeer::_sendEffortFor(s, c1)) << c.name;
    }
    // Any other chat gets the neutral answer.
    EXPECT_FALSE(AppStatePeer::_fedPlain(s, QStringLiteral("c2"))) << c.name;
    EXPECT_FALSE(AppStatePeer::_fedHostFor(s, QStringLiteral("c2"))) << c.name;
  }
  s.currentThread = Json{{"id", "c1"}, {"federated", {{"side", "host"}, {"ai", false}}}};
  EXPECT_FALSE(AppStatePeer::_fedPlain(s, c1));
  EXPECT_EQ(AppStatePeer::_sendModelFor(s, c1), QStringLiteral("m1"));
}

TEST_F(FedTest, ChoicesNotifyOnlyWhenTheyChange) {
  auto& s = makeState();
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  s.setFedHostModel(QStringLiteral("host:h1"));
  s.setFedNoAi(true);
  EXPECT_EQ(notified, 0) << "no open chat";

  s.currentThread = mirrorChat("c1", {{"ai", true}, {"ai_sponsored", Json::object()}});
  AppStatePeer::fedSponsors(s).insert(QStringLiteral("c1"), FedSponsorMirror::fromJson(kSponsored));
  s.setFedHostModel(std::nullopt);
  EXPECT_EQ(notified, 0) << "nothing to remove";
  s.setFedHostModel(QStringLiteral("host:h2"));
  s.setFedHostModel(QStringLiteral("host:h2"));
  EXPECT_EQ(notified, 1);
  s.setFedHostModel(std::nullopt);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(s.fedHostModel(), QStringLiteral("host:h1")) << "own models are not allowed here";
  s.setFedNoAi(true);
  s.setFedNoAi(true);
  EXPECT_TRUE(s.fedNoAi());
  EXPECT_EQ(notified, 3);
  EXPECT_FALSE(s.fedHostModel());
  s.setFedNoAi(false);
  EXPECT_EQ(notified, 4);
}

TEST_F(FedTest, OpeningASponsoredMirrorLoadsItsSponsorship) {
  auto& s = started();
  fed->setSponsor("c1", kSponsored);
  const Json chat = mirrorChat("c1", {{"ai", true}, {"ai_sponsored", Json::object()}});
  chats->updateThread("c1", [&](FakeJson& row) { row = chat; });
  runTask(s.openThread(chat));
  ASSERT_TRUE(eventually([&] { return s.fedSponsor() != nullptr; }));
  EXPECT_EQ(hits("/v1/federation/mirrors/c1/sponsor"), 1);
  EXPECT_EQ(s.fedHostModel(), QStringLiteral("host:h1"));

  // A host that stops sponsoring drops the choice; a failed load keeps what was there.
  s.setFedHostModel(QStringLiteral("host:h2"));
  fed->setSponsor("c1", {{"allowed", false}, {"models", kSponsored["models"]}});
  runTask(s.loadFedSponsor());
  EXPECT_FALSE(s.fedSponsor()->usable());
  EXPECT_FALSE(AppStatePeer::fedHostChoices(s).contains(QStringLiteral("c1")));
  EXPECT_FALSE(s.fedHostModel());

  fed->setSponsor("c1", kSponsored);
  fed->failRoute(FakeFederation::kSponsor, 409, "federation_unavailable");
  runTask(s.loadFedSponsor(QStringLiteral("c1")));
  EXPECT_FALSE(s.fedSponsor()->usable()) << "the previous record stays";

  // A chat id with a slash stays one segment.
  fed->clearFailure(FakeFederation::kSponsor);
  runTask(s.loadFedSponsor(QStringLiteral("a/b")));
  bool encoded = false;
  for (const auto& r : server.requests()) encoded |= r.path == "/v1/federation/mirrors/a%2Fb/sponsor";
  EXPECT_TRUE(encoded);

  // An ordinary chat loads nothing.
  const int before = hits("/v1/federation/mirrors/c2/sponsor");
  runTask(s.openThread(chatRow("c2")));
  EXPECT_EQ(hits("/v1/federation/mirrors/c2/sponsor"), before);
}

TEST_F(FedTest, StatusAndOpenInvitations) {
  auto& s = makeState();
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  fed->setStatus({{"enabled", true}, {"server", "a.example"}, {"name", "A"}, {"can_accept", true}});
  fed->setIncoming(Json::array({{{"id", "i1"}, {"state", "invited"}},
                                {{"id", "i2"}},
                                {{"id", "i3"}, {"state", "accepted"}},
                                "junk"}));
  runTask(AppStatePeer::loadFed(s));
  EXPECT_TRUE(s.fedStatus.enabled);
  EXPECT_TRUE(s.fedStatus.canAccept);
  EXPECT_EQ(s.fedStatus.server, "a.example");
  EXPECT_EQ(s.fedIncomingCount, 2);
  EXPECT_EQ(notified, 2);

  // The same flags again, a new name alone: stored without a word.
  fed->setStatus({{"enabled", true}, {"server", "a.example"}, {"name", "B"}, {"can_accept", true}});
  runTask(AppStatePeer::loadFed(s));
  EXPECT_EQ(s.fedStatus.name, "B");
  EXPECT_EQ(notified, 2);

  // A failed invitation list changes nothing; a failed status reads as all off.
  fed->failRoute(FakeFederation::kIncoming, 500);
  fed->setIncoming(Json::array());
  runTask(AppStatePeer::loadFed(s));
  EXPECT_EQ(s.fedIncomingCount, 2);
  fed->failRoute(FakeFederation::kStatus, 409, "federation_unavailable");
  const int lists = hits("/v1/federation/incoming");
  runTask(AppStatePeer::loadFed(s));
  EXPECT_FALSE(s.fedStatus.enabled);
  EXPECT_EQ(s.fedStatus.server, "");
  EXPECT_EQ(notified, 3);
  EXPECT_EQ(hits("/v1/federation/incoming"), lists) << "no invitations without federation";
}

class FedSendTest : public FedTest {
 protected:
  // c1 open as a mirror whose host sponsors h1 and h2; own models allowed
  // unless `own` is false.
  AppState& mirrorOpen(bool own = true) {
    auto& s = started();
    fed->setSponsor("c1", kSponsored);
    const Json chat = mirrorChat("c1", {{"ai", true}, {"ai_own", own}, {"ai_sponsored", Json::object()}});
    chats->updateThread("c1", [&](FakeJson& row) { row = chat; });
    runTask(s.openThread(chat));
    EXPECT_TRUE(eventually([&] { return s.fedSponsor() != nullptr && !s.loadingMessages; }));
    s.setFedHostModel(QStringLiteral("host:h2"));
    s.composerModel = QStringLiteral("m1");
    return s;
  }

  bool settled(AppState& s) {
    return eventually([&] {
      if (s.sending()) return false;
      for (const auto& item : s.outbox().unsent)
        if (!item.error) return false;
      return true;
    });
  }
};

TEST_F(FedSendTest, SpentBudgetAsksAndYesResendsWithTheModelInUse) {
  auto& s = mirrorOpen();
  fed->refuseHostTurns("c1", 402, "sponsor_budget", Json{{"turns_day", 0}, {"usd_month", 2}}, 1);
  const int sponsorLoads = hits("/v1/federation/mirrors/c1/sponsor");
  ASSERT_TRUE(s.post(QStringLiteral("Привет, хозяин")));
  ASSERT_TRUE(settled(s));
  ASSERT_EQ(s.outbox().unsent.size(), 1u);
  const QString itemId = s.outbox().unsent.front().id;
  EXPECT_EQ(s.outbox().unsent.front().model, QStringLiteral("host:h2"));
  EXPECT_FALSE(s.outbox().unsent.front().effort);

  ASSERT_TRUE(s.fedBudgetPrompt);
  EXPECT_EQ(s.fedBudgetPrompt->itemId, itemId);
  EXPECT_EQ(s.fedBudgetPrompt->chatId, "c1");
  EXPECT_FALSE(s.fedBudgetPrompt->redo);
  ASSERT_TRUE(s.fedBudgetPrompt->remaining);
  EXPECT_EQ(s.fedBudgetPrompt->remaining->words(), "осталось 0 ходов сегодня, $2.00 в этом месяце");
  EXPECT_TRUE(eventually([&] { return hits("/v1/federation/mirrors/c1/sponsor") > sponsorLoads; }))
      << "the refusal reloads the sponsorship";

  const auto effort = s.currentEffort();
  s.fedBudgetAnswer(true);
  EXPECT_FALSE(s.fedBudgetPrompt);
  EXPECT_FALSE(AppStatePeer::fedHostChoices(s).contains(QStringLiteral("c1")));
  ASSERT_TRUE(eventually([&] { return s.outbox().unsent.empty() && !s.sending(); }));
  const auto posts = bodies("/v1/threads/c1/messages");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["model"], "host:h2");
  EXPECT_EQ(posts[1]["model"], "m1");
  EXPECT_EQ(posts[1]["effort"], effort ? FakeJson(effort->toStdString()) : FakeJson());
  EXPECT_EQ(posts[1]["id"], posts[0]["id"]) << "the same message";
  EXPECT_EQ(sending->messagesOf("c1").back(), itemId.toStdString());
}

TEST_F(FedSendTest, NoKeepsTheItemAndYesWithoutAModelInUseOnlyForgetsTheChoice) {
  auto& s = mirrorOpen();
  fed->refuseHostTurns("c1", 402, "sponsor_budget");
  ASSERT_TRUE(s.post(QStringLiteral("Привет")));
  ASSERT_TRUE(settled(s));
  ASSERT_TRUE(s.fedBudgetPrompt);
  EXPECT_FALSE(s.fedBudgetPrompt->remaining);
  const QString itemId = s.outbox().unsent.front().id;
  const int posts = hits("/v1/threads/c1/messages");
  s.fedBudgetAnswer(false);
  EXPECT_FALSE(s.fedBudgetPrompt);
  EXPECT_EQ(AppStatePeer::fedHostChoices(s).value(QStringLiteral("c1")), "host:h2");
  EXPECT_TRUE(s.outbox().unsent.front().error);

  s.retryOutboxItem(itemId);
  ASSERT_TRUE(eventually([&] { return hits("/v1/threads/c1/messages") > posts; }));
  ASSERT_TRUE(settled(s));
  ASSERT_TRUE(s.fedBudgetPrompt) << "a new refusal asks again";
  s.composerModel.reset();
  const int again = hits("/v1/threads/c1/messages");
  s.fedBudgetAnswer(true);
  EXPECT_FALSE(AppStatePeer::fedHostChoices(s).contains(QStringLiteral("c1")));
  EXPECT_TRUE(s.outbox().unsent.front().error) << "the item is left as it was";
  EXPECT_EQ(s.outbox().unsent.front().model, QStringLiteral("host:h2"));
  vtest::spin(50ms);
  EXPECT_EQ(hits("/v1/threads/c1/messages"), again);
}

TEST_F(FedSendTest, OtherRefusalsAndASentHostMessage) {
  auto& s = mirrorOpen();
  int loads = hits("/v1/federation/mirrors/c1/sponsor");
  auto reloaded = [&] {
    const bool more = eventually([&] { return hits("/v1/federation/mirrors/c1/sponsor") > loads; });
    loads = hits("/v1/federation/mirrors/c1/sponsor");
    return more;
  };

  // "sponsor_off" drops the choice, "model_not_allowed" keeps it; both reload.
  auto takeBack = [&] {
    while (!s.outbox().unsent.empty()) ASSERT_TRUE(s.takeFromOutbox(s.outbox().unsent.front().id));
  };
  fed->refuseHostTurns("c1", 403, "sponsor_off", std::nullopt, 1);
  ASSERT_TRUE(s.post(QStringLiteral("раз")));
  ASSERT_TRUE(settled(s));
  takeBack();
  EXPECT_FALSE(AppStatePeer::fedHostChoices(s).contains(QStringLiteral("c1")));
  EXPECT_FALSE(s.fedBudgetPrompt);
  EXPECT_TRUE(reloaded());

  s.setFedHostModel(QStringLiteral("host:h2"));
  fed->refuseHostTurns("c1", 403, "model_not_allowed", std::nullopt, 1);
  ASSERT_TRUE(s.post(QStringLiteral("два")));
  ASSERT_TRUE(settled(s));
  takeBack();
  EXPECT_EQ(AppStatePeer::fedHostChoices(s).value(QStringLiteral("c1")), "host:h2");
  EXPECT_TRUE(reloaded());

  // Another refusal reloads nothing.
  fed->refuseHostTurns("c1", 400, "invalid_text", std::nullopt, 1);
  ASSERT_TRUE(s.post(QStringLiteral("три")));
  ASSERT_TRUE(settled(s));
  takeBack();
  vtest::spin(50ms);
  EXPECT_EQ(hits("/v1/federation/mirrors/c1/sponsor"), loads);

  // A delivered host message reloads the sponsorship too.
  ASSERT_TRUE(s.post(QStringLiteral("четыре")));
  ASSERT_TRUE(eventually([&] { return s.outbox().unsent.empty() && !s.sending(); }));
  EXPECT_TRUE(reloaded());
  EXPECT_EQ(bodies("/v1/threads/c1/messages").back()["model"], "host:h2");
}

TEST_F(FedTest, RefusalsOfOtherKindsAndWithoutAnItem) {
  auto& s = makeState();
  s.currentThread = mirrorChat("c1", {{"ai", true}});
  AppStatePeer::_fedSendError(s, nullptr, std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("c1"));
  EXPECT_FALSE(s.fedBudgetPrompt);
  AppStatePeer::_fedSendError(s, nullptr, std::make_exception_ptr(ApiError(402, "sponsor_budget")), QStringLiteral("c1"), true);
  ASSERT_TRUE(s.fedBudgetPrompt);
  EXPECT_TRUE(s.fedBudgetPrompt->redo);
  EXPECT_FALSE(s.fedBudgetPrompt->itemId);
  s.fedBudgetAnswer(true);
  EXPECT_FALSE(s.fedBudgetPrompt);
}

}  // namespace
}  // namespace apptest
