// The guest's invitations and joining by link against the fake server.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "fake_fed_sharing.h"
#include "sharing/fed_incoming.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"

namespace {

using vtest::FakeFedSharing;
using vtest::runTask;
using J = FakeFedSharing::J;

// What the program takes from its command line as an invite link.
TEST(FedJoinLink, OnlyAnInviteLinkOfTheJoinPathIsTaken) {
  const QString token(128, u'z');
  struct Case {
    QString text;
    std::optional<QString> link;
  } cases[] = {
      {"https://beta.example.org/fed/join/inv-7", "https://beta.example.org/fed/join/inv-7"},
      {" http://beta.example.org:8443/base/fed/join/A_b-9/#x ", "http://beta.example.org:8443/base/fed/join/A_b-9"},
      {"https://beta.example.org/fed/join/" + token, "https://beta.example.org/fed/join/" + token},
      {"https://beta.example.org/fed/join/" + token + "z", std::nullopt},
      {"https://beta.example.org/fed/join/", std::nullopt},
      {"https://beta.example.org/fed/join/a/b", std::nullopt},
      {"https://beta.example.org/fed/join/a%2F..%2Fb", std::nullopt},
      {"https://beta.example.org/fed/join/a?next=evil", std::nullopt},
      {"https://user@beta.example.org/fed/join/a", std::nullopt},
      {"file:///fed/join/a", std::nullopt},
      {"javascript://x/fed/join/a", std::nullopt},
      {"https://beta.example.org/s/abc", std::nullopt},
      {"https://beta.example.org/fed/join/" + QString(2100, u'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sharing::fedJoinLinkOf(c.text), c.link) << c.text.left(80).toStdString();
}

class FedIncomingTest : public apptest::AppStateTest {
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
  std::size_t listLoads() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == "GET" && r.path == "/v1/federation/incoming") ++n;
    return n;
  }
  sharing::OpenChat recorder() {
    return [this](QString id) -> QCoro::Task<> {
      opened << id;
      co_return;
    };
  }
  std::unique_ptr<FakeFedSharing> fed;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QStringList opened;
};

TEST_F(FedIncomingTest, InvitationsOpenFirstAndAcceptingAChatOpensIt) {
  fed->setIncoming(J::array({
      {{"id", "old"}, {"state", "active"}, {"server_name", "Бета"}, {"owner", {{"handle", "bob@b"}}}},
      {{"id", "p"}, {"kind", "project"}, {"server_name", "Бета"}, {"owner", {{"name", "Вера"}}}, {"role", "viewer"}},
      {{"id", "c"}, {"server_name", "Бета"}, {"owner", {{"name", ""}, {"handle", "bob@b"}}}, {"thread", {{"title", "План"}}}},
  }));
  AppState& s = makeState();
  auto* list = new sharing::FedIncomingList(s, recorder(), window.get());
  window->show();
  ASSERT_TRUE(eventually([&] { return list->invitations().has_value(); }));
  // The open ones first, in the server's order.
  QStringList order;
  for (QWidget* row : window->findChildren<QWidget*>(QRegularExpression("^fed-in-(old|p|c)$")))
    if (row->isVisibleTo(window.get())) order << row->objectName();
  EXPECT_EQ(order, (QStringList{"fed-in-p", "fed-in-c", "fed-in-old"}));
  EXPECT_EQ(named<KitLabel>("fed-in-title-p")->text(), "Проект");
  EXPECT_EQ(named<KitLabel>("fed-in-line-p")->text(), "Вера (Бета) приглашает в проект «» · Просмотр");
  EXPECT_EQ(named<KitLabel>("fed-in-line-c")->text(), "от bob@b (Бета) · Редактор");
  EXPECT_FALSE(named<AppButton>("fed-accept-old"));

  runTask(list->accept((*list->invitations())[2]));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].startsWith("c-mirror-"));
}

TEST_F(FedIncomingTest, AcceptingAProjectReloadsAndDecliningRemovesLocally) {
  AppState& s = makeState();
  s.fedIncomingCount = 1;
  auto* list = new sharing::FedIncomingList(s, recorder(), window.get());
  window->show();
  ASSERT_TRUE(eventually([&] { return list->invitations().has_value(); }));
  const std::size_t loads = listLoads();
  runTask(list->accept((*list->invitations())[1]));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(listLoads(), loads + 1);
  EXPECT_FALSE(list->busy("in-project"));

  runTask(list->decline((*list->invitations())[0]));
  EXPECT_EQ(list->invitations()->size(), 1u);
  EXPECT_EQ(listLoads(), loads + 1);
  EXPECT_EQ(s.fedIncomingCount, 0);

  fed->failRoute(FakeFedSharing::kAccept, 400, "not_supported", 1);
  fed->setIncoming(J::array({{{"id", "p2"}, {"kind", "project"}}}));
  runTask(list->load());
  runTask(list->accept((*list->invitations())[0]));
  EXPECT_EQ(list->error(), "Этот сервер пока не принимает проекты");
}

TEST_F(FedIncomingTest, AnEmptyOrFailedListSaysSo) {
  fed->setIncoming(J::array());
  AppState& s = makeState();
  auto* list = new sharing::FedIncomingList(s, recorder(), window.get());
  window->show();
  ASSERT_TRUE(eventually([&] { return list->invitations().has_value(); }));
  EXPECT_TRUE(named<KitLabel>("fed-in-empty"));

  fed->failRoute(FakeFedSharing::kIncoming, 503, "peer_unavailable", 1);
  auto* failed = new sharing::FedIncomingList(s, recorder(), window.get());
  ASSERT_TRUE(eventually([&] { return failed->error().has_value(); }));
  EXPECT_EQ(*failed->error(), "Сервер недоступен. Попробуйте позже");
  EXPECT_FALSE(failed->invitations());
}

TEST_F(FedIncomingTest, JoiningByLink) {
  AppState& s = makeState();
  auto* dialog = new sharing::FedJoinDialog(s, recorder(), window.get());
  bool closed = false;
  dialog->close = [&] { closed = true; };
  window->show();
  const std::size_t before = server.requestCount("/v1/federation/join");
  dialog->field()->setText("  ");
  runTask(dialog->join());
  EXPECT_EQ(server.requestCount("/v1/federation/join"), before);

  dialog->field()->setText("https://beta.example.org/nothing");
  runTask(dialog->join());
  EXPECT_EQ(dialog->error(), "Ссылка не подходит. Проверьте, что она скопирована целиком");
  EXPECT_FALSE(dialog->busy());
  EXPECT_FALSE(closed);

  dialog->field()->setText("  https://beta.example.org/fed/join/inv-9 ");
  runTask(dialog->join());
  EXPECT_TRUE(closed);
  ASSERT_EQ(opened.size(), 1);
  bool trimmed = false;
  for (const auto& r : server.requests())
    if (r.path == "/v1/federation/join" && jsonParse(r.body) == Json{{"url", "https://beta.example.org/fed/join/inv-9"}})
      trimmed = true;
  EXPECT_TRUE(trimmed);
}

}  // namespace
