// Pairing by code: the countdown on a driven clock and the two steps of the
// code entry against the fake server.

#include <gtest/gtest.h>

#include "api/api.h"
#include "fake_fed_sharing.h"
#include "sharing/pairing.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeFedSharing;
using vtest::runTask;
using J = FakeFedSharing::J;

TEST(CodeTimer, CountsDownToExpiry) {
  EXPECT_EQ(sharing::codeTimerText(899500ms), "Код действует ещё 14:59");
  EXPECT_EQ(sharing::codeTimerText(61000ms), "Код действует ещё 1:01");
  EXPECT_EQ(sharing::codeTimerText(0ms), "Срок действия кода истёк");
  EXPECT_EQ(sharing::codeTimerText(-5ms), "Срок действия кода истёк");
}

class PairingTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    fed = std::make_unique<FakeFedSharing>(server, *auth, *chats);
    vtest::seedDemoFedSharing(*fed);
  }
  void TearDown() override {
    fed->releaseAll();
    AppStateTest::TearDown();
    fed.reset();
  }
  template <class T>
  T* named(const QString& name) {
    for (T* w : window->findChildren<T*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  std::unique_ptr<FakeFedSharing> fed;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

TEST_F(PairingTest, ACodeWithoutExpiryCountsFifteenMinutes) {
  server.route("POST", "/v1/federation/peers/code", vtest::Reply{.body = R"({"code": "kfed1:abc"})"});
  AppState& s = makeState();
  QDateTime now(QDate(2026, 12, 29), QTime(12, 0));
  auto* body = new sharing::CodeDialogBody(FedApi::of(s.api), [&] { return now; }, window.get());
  window->show();
  ASSERT_TRUE(eventually([&] { return body->code().has_value(); }));
  now = now.addMSecs(500);
  body->tick();
  EXPECT_EQ(named<KitLabel>("fed-code-timer")->text(), "Код действует ещё 14:59");
  body->copy();
  EXPECT_EQ(named<AppButton>("fed-code-copy")->label(), "Скопировано");
  EXPECT_TRUE(named<AppButton>("fed-code-copy")->isActive());

  now = now.addSecs(900);
  body->tick();
  EXPECT_EQ(named<KitLabel>("fed-code-timer")->text(), "Срок действия кода истёк");
  EXPECT_FALSE(named<AppButton>("fed-code-copy")->isActive());
}

TEST_F(PairingTest, CheckThenLinkAndBackOnBadProof) {
  AppState& s = makeState();
  auto* body = new sharing::PairDialogBody(FedApi::of(s.api), window.get());
  std::optional<FedPeer> linked;
  body->done = [&](FedPeer p) { linked = std::move(p); };
  window->show();
  const std::size_t before = server.requestCount("/v1/federation/peers/pair");
  body->codeField()->setText("   ");
  runTask(body->check());
  EXPECT_EQ(server.requestCount("/v1/federation/peers/pair"), before);
  EXPECT_FALSE(body->error());

  body->codeField()->setText(" VLM-7Q2K ");
  runTask(body->check());
  ASSERT_TRUE(body->preview());
  EXPECT_EQ(named<KitLabel>("pair-voice")->text(), "Сверьте последние 8 символов голосом с администратором Дельта");
  EXPECT_TRUE(named<KitLabel>("pair-prefix"));

  fed->failRoute(FakeFedSharing::kConfirm, 502, "peer_unreachable", 1);
  runTask(body->link());
  EXPECT_TRUE(body->preview());
  EXPECT_EQ(named<KitLabel>("pair-error")->text(), "Сервер недоступен");

  fed->failRoute(FakeFedSharing::kConfirm, 400, "bad_proof", 1);
  runTask(body->link());
  EXPECT_FALSE(body->preview());
  EXPECT_EQ(body->codeField()->text(), " VLM-7Q2K ");
  EXPECT_EQ(named<KitLabel>("pair-error")->text(), "Сервер не подтвердил связь. Создайте новый код и попробуйте снова");

  runTask(body->check());
  runTask(body->link());
  ASSERT_TRUE(linked);
  EXPECT_EQ(jsonParse(server.requests().back().body),
            (Json{{"policy", FedPolicy().toJson()}}));
}

}  // namespace
