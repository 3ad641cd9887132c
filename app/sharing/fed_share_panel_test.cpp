// The paired-server sharing panel against the fake server.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "fake_fed_sharing.h"
#include "sharing/fed_share_panel.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text_scale.h"

namespace {

using vtest::FakeFedSharing;
using vtest::runTask;
using J = FakeFedSharing::J;

class FedSharePanelTest : public apptest::AppStateTest {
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
  sharing::FedSharePanel* open(AppState& s, bool project = false) {
    window = std::make_unique<QWidget>();
    auto* panel = project ? new sharing::FedSharePanel(s, QString(), QStringLiteral("p 1"), window.get())
                          : new sharing::FedSharePanel(s, QStringLiteral("c-long"), std::nullopt, window.get());
    auto* lay = new QVBoxLayout(window.get());
    lay->addWidget(panel);
    lay->addStretch(1);
    window->resize(480, 1000);
    window->show();
    EXPECT_TRUE(eventually([&] { return !panel->loading(); }));
    return panel;
  }
  template <class T>
  T* named(const QString& name) {
    // Replaced parts linger hidden until deleted; the shown one counts.
    for (T* w : window->findChildren<T*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  std::unique_ptr<FakeFedSharing> fed;
  std::unique_ptr<QWidget> window;
};

TEST_F(FedSharePanelTest, FindsAGuestAndInvites) {
  AppState& s = makeState();
  auto* panel = open(s);
  const std::size_t before = server.requestCount("/v1/federation/resolve");
  panel->handleField()->setText("   ");
  runTask(panel->find());
  EXPECT_EQ(server.requestCount("/v1/federation/resolve"), before);

  panel->handleField()->setText("  vera@beta.example.org ");
  runTask(panel->find());
  EXPECT_EQ(jsonParse(server.requests().back().body), (Json{{"handle", "vera@beta.example.org"}}));
  ASSERT_TRUE(panel->found());
  EXPECT_EQ(named<KitLabel>("fed-found-name")->text(), "Вера Рой");
  EXPECT_TRUE(named<KitLabel>("fed-warning")->text().startsWith("Копия этого чата будет храниться на сервере Бета."));

  panel->setRole("viewer");
  panel->setDays(30);
  runTask(panel->invite());
  EXPECT_EQ(panel->handleField()->text(), "");
  EXPECT_FALSE(panel->found());
  ASSERT_EQ(panel->shares().size(), 2u);
  EXPECT_EQ(named<KitLabel>("fed-share-state-" + panel->shares()[1].id)->text(), "приглашение доставлено · Просмотр");
  // A viewer has no own-models switch.
  EXPECT_FALSE(named<AppSwitch>("fed-ai-own-" + panel->shares()[1].id));
  EXPECT_EQ(named<KitLabel>("fed-share-read-fs-boris")->text(), "не прочитано: 3");
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  window->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/fed_share_panel.png"));

  // A typed edit clears the card and the find error at once.
  panel->handleField()->setText("nobody@nowhere.example");
  runTask(panel->find());
  EXPECT_EQ(named<KitLabel>("fed-find-error")->text(), "Сервер не связан с этим. Сначала администратор должен его связать");
  QTest::keyClick(panel->handleField()->lineEdit(), Qt::Key_Backspace);
  EXPECT_FALSE(panel->findError());
}

// At 140 % text in the dialog's width the handle row keeps «Найти» whole.
TEST_F(FedSharePanelTest, FindStaysWholeAtLargeText) {
  AppTextScale::instance().setValue(1.4);
  AppState& s = makeState();
  open(s);
  window->resize(452, 700);
  QCoreApplication::processEvents();
  auto* find = named<AppButton>("fed-find");
  ASSERT_TRUE(find);
  const QRect box(find->mapTo(window.get(), QPoint(0, 0)), find->size());
  EXPECT_GE(find->width(), find->sizeHint().width());
  EXPECT_GE(find->height(), find->sizeHint().height());
  EXPECT_TRUE(window->rect().contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  QDir().mkpath(VELMORA_TEST_ARTIFACTS "/sharing");
  window->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/sharing/fed_share_panel_140.png"));
  AppTextScale::instance().setValue(1);
}

TEST_F(FedSharePanelTest, InviteLinksShowOnceAndRevoke) {
  AppState& s = makeState();
  auto* panel = open(s);
  runTask(panel->makeLink());
  ASSERT_TRUE(panel->link());
  EXPECT_EQ(named<QLabel>("fed-link-url")->text(), *panel->link()->url);
  panel->copyLink();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), *panel->link()->url);
  EXPECT_EQ(named<AppButton>("fed-link-copy")->label(), "Скопировано");
  EXPECT_EQ(s.notice, "Ссылка скопирована");
  const QString first = panel->link()->id;

  runTask(panel->makeLink());
  EXPECT_EQ(named<AppButton>("fed-link-copy")->label(), "Копировать");
  ASSERT_EQ(panel->invites().size(), 2u);
  EXPECT_TRUE(named<QWidget>("fed-invite-" + first));

  runTask(panel->revokeLink(first));
  EXPECT_TRUE(named<QLabel>("fed-link-url"));  // the shown one is another link
  runTask(panel->revokeLink(panel->link()->id));
  EXPECT_FALSE(named<QLabel>("fed-link-url"));
  EXPECT_TRUE(panel->invites().empty());
}

TEST_F(FedSharePanelTest, AProjectPanelHasNoLinksAndUsesTheProjectWarning) {
  fed->addRemoteUser({{"handle", "x@beta.example.org"}, {"server_name", "Бета"}});
  AppState& s = makeState();
  auto* panel = open(s, true);
  EXPECT_EQ(server.requestCount("/v1/federation/invites"), 0u);
  bool projectQuery = false;
  for (const auto& r : server.requests())
    if (r.path == "/v1/federation/shares" && r.query == "project_id=p+1") projectQuery = true;
  EXPECT_TRUE(projectQuery);
  EXPECT_FALSE(named<AppButton>("fed-link-make"));
  panel->handleField()->setText("x@beta.example.org");
  runTask(panel->find());
  EXPECT_TRUE(named<KitLabel>("fed-warning")->text().startsWith("Копии всех чатов проекта"));
  fed->failRoute(FakeFedSharing::kInvite, 400, "not_supported", 1);
  runTask(panel->invite());
  EXPECT_EQ(panel->error(), "Этот сервер пока не принимает проекты");
  EXPECT_TRUE(panel->found());
}

TEST_F(FedSharePanelTest, AFailedOwnModelsSwitchGoesBack) {
  fed->setFedShares("c-long", J::array({{{"id", "fs-a"}, {"state", "active"}, {"unread", 0}, {"ai", {{"own", true}}}},
                                        {{"id", "fs-b"}, {"state", "declined"}}}));
  AppState& s = makeState();
  auto* panel = open(s);
  fed->failRoute(FakeFedSharing::kPatchShare, 502, "peer_unreachable", 1);
  runTask(panel->setAiOwn("fs-a", false));
  EXPECT_TRUE(panel->shares()[0].aiOwn);
  EXPECT_TRUE(named<AppSwitch>("fed-ai-own-fs-a")->value());
  EXPECT_EQ(named<KitLabel>("fed-error")->text(), "Сервер недоступен");
  EXPECT_EQ(named<KitLabel>("fed-share-read-fs-a")->text(), "прочитал(а) всё");

  runTask(panel->setAiOwn("fs-a", false));
  EXPECT_FALSE(panel->shares()[0].aiOwn);
  EXPECT_EQ(jsonParse(server.requests().back().body), (Json{{"ai_own", false}}));
  // A share that is not live carries no controls.
  EXPECT_FALSE(named<AppButton>("fed-close-fs-b"));
  EXPECT_FALSE(named<AppButton>("fed-role-fs-b"));
  EXPECT_TRUE(named<AppButton>("fed-close-fs-a"));
}

}  // namespace
