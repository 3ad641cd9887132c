// The federation records read from server answers, and the requests of the
// federation client as the fake server receives them.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "core/errors.h"
#include "run_task.h"
#include "sharing/federation_page.h"
#include "sharing/share_link.h"
#include "state/federation.h"

namespace {

using vtest::runTask;

TEST(FedRecords, PolicyDefaultsWritingAndCopyWith) {
  for (const Json& value : {Json(), Json::object(), Json("x")}) {
    const FedPolicy p = FedPolicy::fromJson(value);
    EXPECT_EQ(p.shareOut, "admins");
    EXPECT_EQ(p.accept, "all");
    EXPECT_EQ(p.sponsor, "none");
    EXPECT_EQ(p.fileBytes, 20971520);
    EXPECT_EQ(p.quotaBytes, 1073741824);
    EXPECT_EQ(p.maxShadows, 1000);
  }
  EXPECT_EQ(FedPolicy::fromJson(Json{{"file_bytes", 1.9}}).fileBytes, 1);
  EXPECT_EQ(FedPolicy().toJson().dump(),
            R"({"share_out":"admins","accept":"all","sponsor":"none","file_bytes":20971520,)"
            R"("quota_bytes":1073741824,"max_shadows":1000})");

  FedPolicy odd = FedPolicy::fromJson(Json{{"quota_bytes", 5}, {"max_shadows", 7}});
  const FedPolicy changed = odd.copyWith({.sponsor = QStringLiteral("admins")});
  FedPolicy expected = odd;
  expected.sponsor = QStringLiteral("admins");
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(odd.copyWith({.fileBytes = 52428800}).quotaBytes, 5);
}

TEST(FedRecords, StrictReadersFailOnWrongKinds) {
  const Json bad[] = {
      Json{{"policy", {{"file_bytes", "20"}}}},
      Json{{"policy", {{"file_bytes", 1e300}}}},
      Json{{"suspended_by", 5}},
  };
  for (const Json& b : bad) EXPECT_THROW(FedPeer::fromJson(b), FormatError) << b.dump();
  EXPECT_THROW(FedInvite::fromJson(Json{{"url", true}}), FormatError);
  EXPECT_THROW(FedBudget::maybe(Json{{"models", "m1"}}), FormatError);
  EXPECT_THROW(FedBudget::maybe(Json{{"usd_month", "1"}}), FormatError);
  EXPECT_THROW(FedSponsorUsage::fromJson(Json{{"items", Json::object()}}), FormatError);
  // A negative size is a number and reads as it came.
  EXPECT_EQ(FedPolicy::fromJson(Json{{"file_bytes", -5}}).fileBytes, -5);
}

TEST(FedRecords, PeerInviteAndTimes) {
  const FedPeer p = FedPeer::fromJson(Json{{"id", 12},
                                           {"status", "suspended"},
                                           {"suspended_by", "peer"},
                                           {"last_ok_at", "2026-03-05T10:00:00Z"},
                                           {"last_error", "  "}});
  EXPECT_EQ(p.id, "12");
  EXPECT_TRUE(p.suspended());
  EXPECT_EQ(p.suspendedBy, "peer");
  ASSERT_TRUE(p.lastOkAt);
  EXPECT_EQ(p.lastOkAt->toUTC(), QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC));
  EXPECT_FALSE(p.lastError);
  EXPECT_EQ(FedPeer::fromJson(Json{{"last_error", " timeout "}}).lastError, " timeout ");

  const FedInvite i = FedInvite::fromJson(Json{{"id", "i1"}, {"expires_at", "вчера"}});
  EXPECT_FALSE(i.expiresAt);
  EXPECT_FALSE(i.url);
  EXPECT_EQ(i.usesLeft, 1);
  EXPECT_EQ(i.role, "editor");
}

// Records keep the offset the server wrote; the views show local time, so the
// same instant written with another offset shows the same.
TEST(FedRecords, TimesShowTheSameWhateverOffsetTheServerWrote) {
  const char* east = "2026-03-05T01:30:00+14:00";
  const char* utc = "2026-03-04T11:30:00Z";
  const auto lastOk = [](const char* at) { return FedPeer::fromJson(Json{{"last_ok_at", at}}).lastOkAt; };
  ASSERT_TRUE(lastOk(east) && lastOk(utc));
  EXPECT_EQ(*lastOk(east), *lastOk(utc));
  EXPECT_EQ(sharing::_when(lastOk(east)), sharing::_when(lastOk(utc)));
  EXPECT_EQ(sharing::_when(lastOk(utc)),
            QDateTime(QDate(2026, 3, 4), QTime(11, 30), Qt::UTC).toLocalTime().toString("dd.MM.yyyy HH:mm"));

  const auto expires = [](const char* at) { return *FedInvite::fromJson(Json{{"expires_at", at}}).expiresAt; };
  EXPECT_EQ(sharing::shareDate(expires(east)), sharing::shareDate(expires(utc)));
  EXPECT_EQ(*FedOutShare::fromJson(Json{{"expires_at", east}}).expiresAt, expires(utc));
}

TEST(FedRecords, OutShareAiTermsAndUnread) {
  struct Case {
    Json share;
    bool aiOwn;
  } cases[] = {
      {Json{{"role", "viewer"}}, false},
      {Json::object(), true},
      {Json{{"role", "viewer"}, {"ai", {{"own", true}}}}, true},
      {Json{{"ai", {{"own", "false"}}}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(FedOutShare::fromJson(c.share).aiOwn, c.aiOwn) << c.share.dump();

  EXPECT_EQ(FedOutShare::fromJson(Json{{"unread", 3}}).unread, 3);
  EXPECT_FALSE(FedOutShare::fromJson(Json{{"unread", "3"}}).unread);
  EXPECT_FALSE(FedOutShare::fromJson(Json{{"unread", 2.5}}).unread);

  const FedOutShare s = FedOutShare::fromJson(
      Json{{"id", 7},
           {"project", {{"id", "p1"}}},
           {"state", "left"},
           {"recipient", "nobody"},
           {"ai", {{"sponsored", {{"models", {"m1", 2}}, {"turns_day", 5}}}, {"sponsor_spent", 1}}}});
  EXPECT_EQ(s.projectId, "p1");
  EXPECT_FALSE(s.live());
  EXPECT_EQ(s.stateText(), "вышел");
  EXPECT_EQ(s.recipient.handle, "");
  ASSERT_TRUE(s.sponsored);
  EXPECT_EQ(s.sponsored->models, (QStringList{"m1", "2"}));
  EXPECT_FALSE(s.sponsorSpent);
  EXPECT_EQ(FedOutShare::fromJson(Json{{"state", "frozen"}}).stateText(), "frozen");
  const FedOutShare odd = FedOutShare::fromJson(Json{{"role", "editors"}, {"kind", 2}, {"state", "Active"}});
  EXPECT_EQ(odd.role, "editors");
  EXPECT_EQ(odd.kind, "2");
  EXPECT_EQ(odd.state, "Active");
}

TEST(FedRecords, SponsorUsageNamesItsGuests) {
  struct Case {
    Json guest;
    const char* who;
  } cases[] = {
      {{{"handle", "bob"}, {"server", "b.example"}}, "bob@b.example"},
      {{{"handle", "bob@c.example"}, {"server", "b.example"}}, "bob@c.example"},
      {{{"handle", " "}, {"name", "Боб"}, {"server", "b.example"}}, "Боб@b.example"},
      {{{"handle", "bob"}}, "bob"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FedSponsorItem::fromJson(Json{{"guest", c.guest}}).who(), QString::fromUtf8(c.who)) << c.guest.dump();

  EXPECT_FALSE(FedSponsorUsage::fromJson(Json::object()).visible());
  EXPECT_TRUE(FedSponsorUsage::fromJson(Json{{"cap_usd_month", 0.01}}).visible());
  const FedSponsorUsage u = FedSponsorUsage::fromJson(Json{{"items", {1, {{"share_id", "s1"}}}}});
  ASSERT_EQ(u.items.size(), 1u);
  EXPECT_EQ(u.items[0].shareId, "s1");
}

TEST(FedRecords, ProjectFactsAndSponsorHost) {
  const auto p = FedProject::of(Json{{"federated",
                                      {{"side", "host"},
                                       {"servers", {{{"server", "b"}}, "x", {{"server", "c"}, {"server_name", "Си"}}}}}}});
  ASSERT_TRUE(p);
  ASSERT_EQ(p->servers.size(), 2u);
  EXPECT_EQ(p->servers[0], std::pair(QString("b"), QString("b")));
  EXPECT_EQ(p->servers[1], std::pair(QString("c"), QString("Си")));
  EXPECT_FALSE(FedProject::of(Json{{"federated", 1}}));

  EXPECT_EQ(FedSponsorHost::fromJson(Json("no")).whyNot(), "Связь с сервером не разрешает оплату ходов гостей");
  EXPECT_EQ(FedSponsorHost::fromJson(Json{{"allowed", true}, {"policy", "admins"}}).whyNot(), "");
  EXPECT_THROW(FedSponsorHost::fromJson(Json{{"cap_usd_month", "NaN"}}), FormatError);
}

// ---- The client over HTTP -------------------------------------------------------

class FedApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    client = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
    signIn(*client);
  }
  void TearDown() override {
    client.reset();
    ApiFixture::TearDown();
  }
  // Answers every request below the path with the body; the last request.
  void answer(const std::string& method, const std::string& path, std::string body, int status = 200) {
    vtest::Reply r;
    r.status = status;
    r.body = std::move(body);
    server.route(method, path, r);
  }
  vtest::RecordedRequest last() const { return server.requests().back(); }
  FedApi& fed() { return FedApi::of(client); }
  std::shared_ptr<Api> client;
};

TEST_F(FedApiTest, RequestsCarryTheirPathsQueriesAndBodies) {
  answer("*", "/v1/federation/shares", R"({"share": {"id": "s1"}, "items": []})");
  answer("*", "/v1/federation/shares/*", R"({"share": {"id": "s1"}})");
  answer("*", "/v1/federation/peers/*/policy", R"({"peer": {"id": "a/b"}})");
  answer("*", "/v1/federation/invites", R"({"invite": {"id": "i1"}, "items": [1, {"id": "i2"}]})");
  answer("*", "/v1/federation/resolve", R"({"profile": {"handle": "bob"}, "accepts_invites": false})");

  runTask(fed().shares(QStringLiteral("p 1"), true));
  EXPECT_EQ(last().path, "/v1/federation/shares");
  EXPECT_EQ(last().query, "project_id=p+1");

  runTask(fed().setRole(QStringLiteral("s1"), std::nullopt, false));
  EXPECT_EQ(last().method, "PATCH");
  EXPECT_EQ(jsonParse(last().body), (Json{{"ai_own", false}}));

  runTask(fed().setSponsored(QStringLiteral("s1"), std::nullopt));
  EXPECT_EQ(jsonParse(last().body), (Json{{"sponsored", nullptr}}));

  const FedPeer peer = runTask(fed().setPolicy(QStringLiteral("a/b?c"), FedPolicy{}));
  EXPECT_EQ(last().method, "PUT");
  EXPECT_EQ(last().path, "/v1/federation/peers/a%2Fb%3Fc/policy");
  EXPECT_EQ(peer.id, "a/b");

  runTask(fed().invite(QStringLiteral("c1"), QStringLiteral("  bob@b.example "), 7, false, QStringLiteral("viewer")));
  EXPECT_EQ(jsonParse(last().body),
            (Json{{"thread_id", "c1"}, {"handle", "bob@b.example"}, {"role", "viewer"}, {"expires_days", 7}}));

  runTask(fed().createInvite(QStringLiteral("c1"), 30, QStringLiteral("editor")));
  EXPECT_EQ(jsonParse(last().body), (Json{{"thread_id", "c1"}, {"role", "editor"}, {"days", 30}, {"uses", 1}}));
  EXPECT_EQ(runTask(fed().invites(QStringLiteral("c 1"))).size(), 1u);
  EXPECT_EQ(last().query, "thread_id=c+1");

  const auto [profile, accepts] = runTask(fed().resolve(QStringLiteral(" bob ")));
  EXPECT_EQ(profile.handle, "bob");
  EXPECT_FALSE(accepts);
  EXPECT_EQ(jsonParse(last().body), (Json{{"handle", "bob"}}));
}

TEST_F(FedApiTest, AnswersWithoutTheirRecordFailAndListsAreChecked) {
  answer("*", "/v1/federation/peers/*/suspend", "[1, 2]");
  answer("GET", "/v1/federation/peers", R"({"items": {"id": "p1"}})");
  answer("GET", "/v1/federation/incoming", R"({"items": [null, "x", {"id": 4}]})");
  answer("POST", "/v1/federation/join", R"({"thread_id": 42})");
  EXPECT_THROW(runTask(fed().suspend(QStringLiteral("p1"))), FormatError);
  EXPECT_THROW(runTask(fed().peers()), FormatError);
  const auto incoming = runTask(fed().incoming());
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].id, "4");
  EXPECT_EQ(runTask(fed().join(QStringLiteral(" https://b.example/j/1 "))), "42");
  EXPECT_EQ(jsonParse(last().body), (Json{{"url", "https://b.example/j/1"}}));
}

TEST_F(FedApiTest, StatusNeverFails) {
  // Nothing routed: the server answers 404.
  const FedStatus s = runTask(fed().status());
  EXPECT_FALSE(s.enabled);
  answer("GET", "/v1/federation/status", R"({"enabled": true, "is_admin": true})");
  EXPECT_TRUE(runTask(fed().status()).isAdmin);
}

}  // namespace
