// The share-and-access dialog's body and avatar against the fake server.

#include <gtest/gtest.h>

#include <tuple>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QProcess>
#include <QStandardPaths>

#include "fake_fed_sharing.h"
#include "held_route.h"
#include "platform/async.h"
#include "sharing/collab_share.h"
#include "sharing/share_avatar.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"

namespace {

using vtest::FakeFedSharing;
using vtest::runTask;
using J = FakeFedSharing::J;

TEST(ShareAvatar, HashPicksThePair) {
  EXPECT_EQ(sharing::ShareAvatar::_hash("abc"), 440920331);
  EXPECT_EQ(sharing::ShareAvatar::_hash(""), 2166136261LL);
  EXPECT_EQ(sharing::ShareAvatar::pairOf("abc", false), 3);
  EXPECT_EQ(sharing::ShareAvatar::pairOf("  ", false), 1);
  EXPECT_EQ(sharing::ShareAvatar::pairOf("abc", true), 2);
  EXPECT_EQ(sharing::ShareAvatar(" ", false).letter(), "?");
  EXPECT_EQ(sharing::ShareAvatar(" ёлка", false).letter(), "Ё");
}

// Python computes the same 31-bit FNV-1a over UTF-16 code units.
TEST(ShareAvatar, HashAgreesWithPython) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "no python3";
  const QStringList names{"", "abc", "Анна", "ёЁ", "👩‍💻 Dev", "a\u0301", QString(300, u'я'), "\u200f\u05d0"};
  Json list = Json::array();
  for (const QString& n : names) list.push_back(n.toStdString());
  const QString script = QStringLiteral(
      "import json,sys\n"
      "def h(s):\n"
      "  b=s.encode('utf-16-le'); x=2166136261\n"
      "  for i in range(0,len(b),2):\n"
      "    x=((x ^ (b[i] | b[i+1]<<8)) * 16777619) & 2147483647\n"
      "  return x\n"
      "print(json.dumps([h(s) for s in json.loads(sys.argv[1])]))\n");
  QProcess proc;
  proc.start(python, {QStringLiteral("-c"), script, QString::fromStdString(list.dump())});
  ASSERT_TRUE(proc.waitForFinished(60000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json theirs = jsonParse(proc.readAllStandardOutput().toStdString());
  ASSERT_EQ(theirs.size(), std::size_t(names.size()));
  for (qsizetype i = 0; i < names.size(); ++i)
    EXPECT_EQ(sharing::ShareAvatar::_hash(names[i]), theirs[std::size_t(i)].get<std::int64_t>()) << i;
}

class CollabShareTest : public apptest::AppStateTest {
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
  sharing::CollabShareBody* open(AppState& s, const QString& kind, bool owner, int tab = 0, QString target = {}) {
    window = std::make_unique<QWidget>();
    if (target.isEmpty()) target = kind == "project" ? "p1" : "c1";
    auto* body = new sharing::CollabShareBody(s, kind, target, "Отчёт", owner, tab, window.get());
    auto* lay = new QVBoxLayout(window.get());
    lay->addWidget(body);
    lay->addStretch(1);
    window->resize(520, 900);
    window->show();
    EXPECT_TRUE(eventually([&] { return !body->loading(); }));
    return body;
  }
  template <class T>
  T* named(const QString& name) {
    // Replaced parts linger hidden until deleted; the shown one counts.
    for (T* w : window->findChildren<T*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  qsizetype tabCount() {
    auto* tabs = named<AppSegmented>("collab-tabs");
    return tabs ? tabs->segmentButtons().size() : 0;
  }
  bool hasText(const QString& text) {
    for (KitLabel* l : window->findChildren<KitLabel*>())
      if (l->text() == text && l->isVisibleTo(window.get())) return true;
    return false;
  }
  std::size_t requests(const std::string& prefix) const { return server.requestCount(prefix); }
  std::unique_ptr<FakeFedSharing> fed;
  std::unique_ptr<QWidget> window;
};

TEST_F(CollabShareTest, OwnerAddsAColleagueAndTheBadgeCounts) {
  AppState& s = makeState();
  s.fedStatus.enabled = s.fedStatus.canShareOut = s.fedStatus.hasPeers = true;
  auto* body = open(s, "thread", true);
  EXPECT_EQ(tabCount(), 3);
  EXPECT_EQ(named<AppBadge>("collab-badge")->text(), "Личный");
  // Five enabled users: the search box shows; the disabled one is not offered.
  ASSERT_EQ(body->candidates().size(), 5u);
  EXPECT_TRUE(named<AppSearchField>("collab-search")->isVisibleTo(window.get()));
  EXPECT_FALSE(named<AppButton>("collab-add-u-dima"));

  runTask(body->add(Json{{"id", "u-lena"}}));
  EXPECT_EQ(named<AppBadge>("collab-badge")->text(), "Общий · 1");
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  window->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/collab_share_users.png"));
  EXPECT_TRUE(named<AppButton>("collab-remove-sh-1"));
  EXPECT_FALSE(named<AppButton>("collab-add-u-lena"));
  // Each row's button names the person it acts on: the label alone repeats down the list.
  const auto readAs = [&](const char* key) {
    auto* b = named<AppButton>(QLatin1String(key));
    return b ? QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(readAs("collab-add-u-igor"), "Поделиться: Игорь Смирнов");
  EXPECT_EQ(readAs("collab-remove-sh-1"), "Отключить: Елена Козлова");

  struct Case {
    const char* search;
    std::size_t found;
  } cases[] = {{"  ПАВ ", 1}, {"olga", 1}, {"нет такого", 0}, {"", 4}};
  for (const auto& c : cases) {
    body->setSearch(QString::fromUtf8(c.search));
    EXPECT_EQ(body->candidates().size(), c.found) << c.search;
  }
  body->setSearch("нет такого");
  EXPECT_TRUE(hasText("Пользователи не найдены."));
}

TEST_F(CollabShareTest, AMemberSeesOnlyTheirOwnLeave) {
  fed->setMembers("thread", "c1",
                  J::array({{{"id", "sh-a"}, {"recipient_id", "anna"}, {"display_name", "Анна"}, {"unread", 5}},
                            {{"id", "sh-b"}, {"recipient_id", "u-igor"}, {"display_name", "Игорь"}, {"unread", "2"}}}));
  AppState& s = makeState();
  s.me = Json{{"id", "anna"}, {"role", "user"}};
  open(s, "thread", false);
  EXPECT_EQ(tabCount(), 0);
  EXPECT_EQ(requests("/v1/users/directory"), 0u);
  EXPECT_TRUE(named<AppButton>("collab-leave"));
  EXPECT_FALSE(named<AppButton>("collab-remove-sh-a"));
  EXPECT_FALSE(named<AppButton>("collab-refresh"));
  EXPECT_EQ(named<KitLabel>("collab-read-sh-a")->text(), "не прочитано: 5");
  EXPECT_FALSE(named<KitLabel>("collab-read-sh-b"));
  EXPECT_EQ(named<AppBadge>("collab-badge")->text(), "Общий · 2");
}

// What the seeded server's others shared with her: the list names their owner and her, never
// "only you".
TEST_F(CollabShareTest, WhatOthersSharedWithHerNamesTheirOwnerAndHer) {
  AppState& s = makeState();
  s.me = Json{{"id", "u-anna"}, {"role", "user"}};
  for (const auto& [kind, target, owner] : {std::tuple{"thread", "c-budget", "Игорь Смирнов"},
                                            std::tuple{"project", "p-family", "Игорь Смирнов"},
                                            std::tuple{"thread", "c-wedding", "Ольга Петрова"}}) {
    SCOPED_TRACE(target);
    open(s, kind, false, 0, target);
    EXPECT_TRUE(hasText(owner));
    EXPECT_TRUE(named<AppButton>("collab-leave"));
    EXPECT_FALSE(hasText("Доступ есть только у вас"));
  }
}

TEST_F(CollabShareTest, ProjectTabsFollowFederation) {
  AppState& s = makeState();
  auto* body = open(s, "project", true, 1);
  EXPECT_EQ(tabCount(), 0);
  EXPECT_EQ(body->tab(), 0);
  EXPECT_TRUE(named<KitLabel>("collab-admin-note"));

  s.fedStatus.enabled = s.fedStatus.canShareOut = s.fedStatus.hasPeers = true;
  body = open(s, "project", true, 2);
  EXPECT_EQ(body->tab(), 2);
  EXPECT_EQ(tabCount(), 2);
  EXPECT_EQ(named<KitLabel>("collab-subtitle")->text(), "Участники другого сервера");
}

TEST_F(CollabShareTest, AQuietReloadThatFailsKeepsTheList) {
  AppState& s = makeState();
  auto* body = open(s, "thread", true);
  fed->failRoute(FakeFedSharing::kCollabList, 500, "failed", 1);
  runTask(body->refresh());
  EXPECT_FALSE(body->error());
  EXPECT_EQ(body->candidates().size(), 5u);

  fed->failRoute(FakeFedSharing::kCollabList, 500, "failed", 1);
  runTask(body->load());
  EXPECT_TRUE(body->error());
  EXPECT_TRUE(named<KitLabel>("collab-error"));
}

// Each change of the list frees the body when it ends; a refused one says why
// and keeps the list, a leave closes the dialog instead.
TEST_F(CollabShareTest, EachChangeOfTheListEndsFreeOrClosed) {
  auto confirm = [this] {
    QWidget* ok = nullptr;
    EXPECT_TRUE(eventually([&] {
      for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("confirm-ok") && w->isVisible()) ok = w;
      return ok != nullptr;
    }));
    if (ok) QTest::mouseClick(ok, Qt::LeftButton);
  };
  fed->setMembers("thread", "c1",
                  J::array({{{"id", "sh-a"}, {"recipient_id", "anna"}, {"display_name", "Анна"}},
                            {{"id", "sh-b"}, {"recipient_id", "u-igor"}, {"display_name", "Игорь"}}}));
  AppState& s = makeState();
  auto* body = open(s, "thread", true);
  ASSERT_EQ(body->shares().size(), 2u);

  fed->failRoute(FakeFedSharing::kCollabRemove, 500, "failed", 1);
  runTask(body->remove(Json{{"id", "sh-a"}}));
  EXPECT_FALSE(body->busy());
  EXPECT_TRUE(body->error());
  EXPECT_EQ(body->shares().size(), 2u);

  runTask(body->remove(Json{{"id", "sh-a"}}));
  EXPECT_FALSE(body->busy());
  EXPECT_FALSE(body->error());
  EXPECT_EQ(body->shares().size(), 1u);

  auto revoking = platform::Completion::start(body->revokeAll());
  confirm();
  ASSERT_TRUE(eventually([&] { return revoking->finished(); }));
  EXPECT_FALSE(body->busy());
  EXPECT_TRUE(body->shares().empty());
  EXPECT_EQ(named<AppBadge>("collab-badge")->text(), "Личный");
  EXPECT_EQ(s.notice, "Общий доступ отключён");

  fed->setMembers("thread", "c1", J::array({{{"id", "sh-c"}, {"recipient_id", "anna"}, {"display_name", "Анна"}}}));
  s.me = Json{{"id", "anna"}, {"role", "user"}};
  body = open(s, "thread", false);
  int left = 0;
  body->onLeft = [&] { ++left; };
  auto leaving = platform::Completion::start(body->leave(Json{{"id", "sh-c"}}));
  confirm();
  ASSERT_TRUE(eventually([&] { return leaving->finished(); }));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(requests("/v1/collab/shares/sh-c"), 1u);
}

// The dialog opens on «Готово» while its lists load; once they are in, the keys are on what the
// user acts on, inside the dialog a reader names.
TEST_F(CollabShareTest, TheDialogFocusesWhatTheUserActsOnOnceLoaded) {
  fed->setMembers("thread", "c2", J::array({{{"id", "sh-a"}, {"recipient_id", "anna"}, {"display_name", "Анна"}}}));
  struct Case {
    bool owner;
    const char* target;
    const char* focused;  // object name of the focus or of its parent field
    const char* heard;
    const char* dialog;
  } cases[] = {
      {true, "c1", "collab-search", "Поиск по имени или логину", "Поделиться и доступ"},
      {false, "c2", "collab-leave", "Покинуть", "Доступ к чату"},
  };
  for (const Case& c : cases) {
    AppState& s = makeState();
    if (!c.owner) s.me = Json{{"id", "anna"}, {"role", "user"}};
    window = std::make_unique<QWidget>();
    window->resize(800, 900);
    window->show();
    QApplication::setActiveWindow(window.get());
    auto shown = platform::Completion::start(
        sharing::showCollabShareDialog(window.get(), s, c.owner, "thread", c.target, "Отчёт"));
    auto* body = window->findChild<sharing::CollabShareBody*>();
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(eventually([&] { return !body->loading(); })) << c.target;
    // Placed once the loaded rows are laid out.
    eventually([] {
      QWidget* f = QApplication::focusWidget();
      return f && f->objectName() != "collab-done";
    });
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << c.target;
    const QString name = focus->objectName().isEmpty() && focus->parentWidget() ? focus->parentWidget()->objectName()
                                                                                : focus->objectName();
    EXPECT_EQ(name, c.focused);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name), c.heard);
    if (c.owner) {
      // Each letter narrows the list below; the field keeps the focus and every letter.
      QTest::keyClicks(focus, "ol");
      EXPECT_EQ(QApplication::focusWidget(), focus);
      EXPECT_EQ(qobject_cast<QLineEdit*>(focus)->text(), "ol");
      EXPECT_LT(body->candidates().size(), 5u);
    }
    auto* host = AppModalHost::of(body);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(host)->text(QAccessible::Name), c.dialog);
    host->dismiss();
    ASSERT_TRUE(eventually([&] { return shown->finished(); }));
  }
}

// Closing the dialog while its lists are held aborts the load at the server,
// and the load never resumes into the body.
TEST_F(CollabShareTest, ClosingTheDialogAbortsItsLoadAtTheServer) {
  AppState& s = makeState();
  vtest::HeldRoute held(server, "GET", "/v1/collab/shares");
  window = std::make_unique<QWidget>();
  auto* body = new sharing::CollabShareBody(s, "chat", "c1", "Отчёт", true, 0, window.get());
  window->show();
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  ASSERT_TRUE(body->loading());
  window.reset();  // the body goes with it
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(requests("/v1/collab/shares"), 1u);
}

}  // namespace
