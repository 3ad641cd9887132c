#include "machines/permission_doc.h"

#include <gtest/gtest.h>

#include "api/api.h"
#include "api/api_error.h"
#include "fake_machines_admin.h"
#include "state/app_state_test_fixture.h"

namespace machines {
namespace {

Json fullDoc() {
  return Json::parse(R"({
    "scope": "workspace-v1", "revision": 5, "workspace": "w-1", "supported": true, "active": true,
    "mode": "auto", "expires_at": null,
    "executor": null,
    "device_roots": [
      {"device_id": "d1", "root_id": "r1", "alias": "work", "selected": true, "name": "Ноутбук", "display": "~/work"},
      {"device_id": "d1", "root_id": "r2", "alias": "docs", "selected": false}
    ],
    "vault_items": [
      {"id": "v1", "name": "prod", "kind": "server", "selected": false, "key": "prod-key"},
      {"id": "v2", "name": "prod-key", "kind": "ssh_key", "selected": false},
      {"id": "v3", "name": "token", "kind": "secret", "selected": true, "key": "nothing"}
    ],
    "include_other_chats": false, "include_schedules": true,
    "include_google": true, "google_connection": {"id": "0123456789abcdef01234567", "email": "anna@example.com"},
    "include_apple": false, "apple_connection": null
  })");
}

TEST(PermissionDocRules, EachMalformedFieldHasItsMessage) {
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
    QString message;
  } cases[] = {
      {"scope", [](Json& d) { d["scope"] = "workspace-v2"; }, "Сервер не поддерживает этот режим доступа."},
      {"revision", [](Json& d) { d["revision"] = 5.5; }, "Сервер не поддерживает этот режим доступа."},
      {"mode", [](Json& d) { d["mode"] = "yolo"; }, "Сервер не поддерживает этот режим доступа."},
      {"chats", [](Json& d) { d["include_other_chats"] = "yes"; }, "Сервер прислал неверные сведения о доступе к истории."},
      {"schedules", [](Json& d) { d["include_schedules"] = 1; }, "Сервер прислал неверные сведения о расписаниях."},
      {"google upper hex", [](Json& d) { d["google_connection"]["id"] = "0123456789ABCDEF01234567"; },
       "Сервер прислал неверные сведения о подключении Google."},
      {"google without connection", [](Json& d) { d["google_connection"] = nullptr; },
       "Сервер прислал неверные сведения о подключении Google."},
      {"apple on without connection", [](Json& d) { d["include_apple"] = true; },
       "Сервер прислал неверные сведения о подключении Apple Календаря."},
      {"executor", [](Json& d) { d["executor"] = {{"id", "m1"}, {"name", 3}, {"available", true}}; },
       "Сервер прислал неверные сведения о машине."},
      {"roots", [](Json& d) { d["device_roots"][1]["selected"] = "no"; }, "Сервер прислал неверный список папок."},
      {"roots object", [](Json& d) { d["device_roots"] = Json::object(); }, "Сервер прислал неверный список папок."},
      {"vault key", [](Json& d) { d["vault_items"][0]["key"] = 7; },
       "Сервер прислал неверный список записей хранилища."},
  };
  EXPECT_FALSE(permissionDocProblem(fullDoc()));
  Json off = fullDoc();
  off["include_google"] = false;
  off["google_connection"] = nullptr;
  EXPECT_FALSE(permissionDocProblem(off));
  for (const auto& c : cases) {
    Json d = fullDoc();
    c.spoil(d);
    EXPECT_EQ(permissionDocProblem(d), c.message) << c.what;
  }
}

TEST(PermissionDocRules, ExpiryWords) {
  const QDateTime now(QDate(2026, 12, 29), QTime(14, 0));
  auto at = [](QDate d, QTime t) { return Json(QDateTime(d, t).toString(Qt::ISODate).toStdString()); };
  EXPECT_EQ(permissionExpiryText(at(QDate(2026, 12, 30), QTime(9, 5)), now), "Срок: до 09:05 завтра");
  EXPECT_EQ(permissionExpiryText(at(QDate(2026, 12, 29), QTime(23, 0)), now), "Срок: до 23:00 сегодня");
  EXPECT_EQ(permissionExpiryText(at(QDate(2027, 1, 3), QTime(8, 0)), now), "Срок: до 08:00, 3 января 2027");
  EXPECT_EQ(permissionExpiryText(at(QDate(2026, 12, 28), QTime(8, 0)), now), "Срок: до 08:00, 28 декабря");
  EXPECT_EQ(permissionExpiryText(Json("скоро"), now), "Срок: скоро");
}

class PermissionDocTest : public testing::Test {
 protected:
  PermCalls calls() {
    PermCalls c;
    c.load = [this]() -> QCoro::Task<Json> { co_return Json(served); };
    c.save = [this](Json body) -> QCoro::Task<Json> {
      bodies.push_back(body);
      if (failSave) throw ApiError(409, "conflict");
      co_return Json(served);
    };
    c.revoke = [this](qint64 revision) -> QCoro::Task<Json> {
      revoked.push_back(revision);
      co_return Json(served);
    };
    c.isCurrent = [this] { return current; };
    return c;
  }
  Json served = fullDoc();
  std::vector<Json> bodies;
  std::vector<qint64> revoked;
  bool current = true;
  bool failSave = false;
};

TEST_F(PermissionDocTest, SaveBodyKeepsTheOrderAndConsentsUntickAfterSave) {
  PermissionDoc p(calls());
  vtest::runTask(p.load());
  ASSERT_TRUE(p.doc());
  EXPECT_EQ(p.pickedRoots, (std::set<QString>{"d1:work:r1"}));
  EXPECT_EQ(p.pickedVault, QStringList{"v3"});
  EXPECT_TRUE(p.google && p.schedules);
  EXPECT_EQ(p.missing()->first, PermAnchor::schedules);
  p.scheduleConsent = true;
  p.googleConsent = true;
  EXPECT_EQ(p.missing()->first, PermAnchor::roots);
  p.deviceConsent = true;
  EXPECT_EQ(p.applyReason(), "Отметьте согласие на передачу секретов командам.");
  p.vaultConsent = true;
  // A server entry whose key is not picked blocks; an entry of another kind with a key does not.
  p.tickVault("v1", true);
  p.vaultConsent = true;
  EXPECT_EQ(p.missing()->first, PermAnchor::vaultKey);
  p.tickVault("v2", true);
  p.vaultConsent = true;
  EXPECT_TRUE(p.canApply());
  p.tickVault("v2", false);
  p.vaultConsent = true;
  EXPECT_FALSE(p.canApply());
  p.tickVault("v2", true);
  p.vaultConsent = true;
  p.hours = 24;

  const QDateTime now(QDate(2026, 12, 29), QTime(14, 0, 1, 250), Qt::UTC);
  EXPECT_EQ(p.saveBody(now).dump(),
            R"({"scope":"workspace-v1","mode":"auto","expected_executor":null,"executor_consent":false,)"
            R"("device_roots":[{"device_id":"d1","alias":"work","root_id":"r1"}],"device_consent":true,)"
            R"("vault_items":["v3","v1","v2"],"vault_consent":true,"include_other_chats":false,"memory_consent":false,)"
            R"("include_google":true,"google_consent":true,"expected_google_connection":"0123456789abcdef01234567",)"
            R"("include_apple":false,"apple_consent":false,"expected_apple_connection":null,)"
            R"("include_schedules":true,"schedule_consent":true,"expected_revision":5,"expected_workspace":"w-1",)"
            R"("expires_at":"2026-12-30T14:00:01.250Z"})");
  // A null executor sends its keys but asks no consent.
  EXPECT_FALSE(p.native());
  EXPECT_TRUE(p.canApply());

  served.erase("executor");
  vtest::runTask(p.load());
  p.scheduleConsent = p.googleConsent = p.deviceConsent = p.vaultConsent = true;
  p.hours = 0;
  ASSERT_TRUE(p.canApply());
  vtest::runTask(p.save());
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies[0]["expires_at"].is_null());
  EXPECT_FALSE(bodies[0].contains("executor_consent"));
  EXPECT_TRUE(p.saved);
  EXPECT_FALSE(p.scheduleConsent || p.googleConsent || p.deviceConsent || p.vaultConsent);
  EXPECT_EQ(p.hours, 0);

  vtest::runTask(p.revoke());
  EXPECT_EQ(revoked, std::vector<qint64>{5});
}

TEST_F(PermissionDocTest, PicksUnderAMachineStayShownAndGateTheApply) {
  served["executor"] = {{"id", "m1"}, {"name", "Студия"}, {"available", true}};
  served.erase("vault_items");
  served.erase("include_google");
  served.erase("include_schedules");
  PermissionDoc p(calls());
  vtest::runTask(p.load());
  p.executorConsent = true;
  // The picked folder counts, so its section is shown with its consent.
  EXPECT_TRUE(p.showsRoots());
  EXPECT_FALSE(p.showsVault());
  EXPECT_EQ(p.applyReason(), "Отметьте согласие на команды и запуск программ на компьютере.");
  p.tickRoot("d1:work:r1", false);
  EXPECT_FALSE(p.showsRoots());
  EXPECT_TRUE(p.canApply());
  EXPECT_FALSE(p.saveBody(QDateTime::currentDateTimeUtc()).contains("vault_items"));
}

TEST_F(PermissionDocTest, FullModeConsentAndFailures) {
  PermissionDoc p(calls());
  vtest::runTask(p.load());
  p.chooseMode("full");
  EXPECT_EQ(p.missing()->first, PermAnchor::full);
  p.tickFull(true);
  p.chooseHours(1);
  EXPECT_FALSE(p.fullConsent);
  EXPECT_TRUE(p.consentDropped);
  p.chooseMode("auto");
  EXPECT_FALSE(p.consentDropped);

  p.scheduleConsent = p.googleConsent = p.deviceConsent = p.vaultConsent = true;
  failSave = true;
  vtest::runTask(p.save());
  ASSERT_TRUE(p.error);
  EXPECT_TRUE(p.error->startsWith("Не удалось изменить/прочитать доступ. "));
  EXPECT_TRUE(p.deviceConsent);  // the owner's ticks stay after a failure

  current = false;
  vtest::runTask(p.load());
  EXPECT_EQ(p.error, "Не удалось изменить/прочитать доступ. Чат или сеанс изменился. Откройте окно заново.");
  current = true;
  served["mode"] = "yolo";
  vtest::runTask(p.load());
  EXPECT_EQ(p.error, "Не удалось изменить/прочитать доступ. Сервер не поддерживает этот режим доступа.");
  EXPECT_EQ(p.mode, "auto");
}

}  // namespace
}  // namespace machines

namespace machines {
namespace {

class PermissionDocServerTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
    admin->setPermissionDoc("c1", vtest::demoPermissionDoc());
  }
  void TearDown() override {
    server.stop();
    admin.reset();
    AppStateTest::TearDown();
  }
  PermCalls calls() {
    auto a = api;
    const QString path = QStringLiteral("/v1/threads/c1/permissions");
    PermCalls c;
    c.load = [a, path] { return a->call(QStringLiteral("GET"), path); };
    c.save = [a, path](Json body) { return a->call(QStringLiteral("PUT"), path, std::move(body)); };
    c.revoke = [a, path](qint64 revision) {
      return a->call(QStringLiteral("POST"), path + QStringLiteral("/revoke"), Json{{"expected_revision", revision}});
    };
    c.isCurrent = [] { return true; };
    return c;
  }
  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
};

TEST_F(PermissionDocServerTest, SavesCountTheRevisionAndAStaleOneIsRefused) {
  PermissionDoc p(calls());
  vtest::runTask(p.load());
  ASSERT_TRUE(p.doc()) << p.error.value_or("").toStdString();
  p.chooseMode("manual");
  p.tickRoot("m-laptop:work:r-work", true);
  p.deviceConsent = true;
  p.tickVault("v-prod", true);
  p.vaultConsent = true;
  EXPECT_EQ(p.missing()->first, PermAnchor::vaultKey);
  p.tickVault("v-key", true);
  p.vaultConsent = true;
  ASSERT_TRUE(p.canApply());
  vtest::runTask(p.save());
  ASSERT_FALSE(p.error) << p.error->toStdString();
  EXPECT_EQ(jsonInteger(*p.doc(), "revision"), 1);
  EXPECT_EQ(p.pickedRoots, (std::set<QString>{"m-laptop:work:r-work"}));
  EXPECT_EQ(p.pickedVault, (QStringList{"v-prod", "v-key"}));
  EXPECT_FALSE(p.deviceConsent || p.vaultConsent);

  // Someone else saved meanwhile: the server refuses the old revision.
  vtest::FakeJson other = admin->permissionDoc("c1");
  other["revision"] = 7;
  admin->setPermissionDoc("c1", other);
  p.deviceConsent = p.vaultConsent = true;
  vtest::runTask(p.save());
  ASSERT_TRUE(p.error);
  EXPECT_TRUE(p.error->startsWith("Не удалось изменить/прочитать доступ. "));
  vtest::runTask(p.load());
  vtest::runTask(p.revoke());
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"expected_revision":7})");
  EXPECT_FALSE(jsonTrue(*p.doc(), "active"));
}

}  // namespace
}  // namespace machines
