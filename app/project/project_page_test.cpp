// The project page against the fake server: its heading and path, marks of
// sub-projects over their branches, the chats and their ages, a vanished
// project, and the brief: loads that finish out of order, a reload that waits
// for a running save, the sheet's editor.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "fake_project_pages.h"
#include "project/project_page.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using apptest::runTask;
using project::ProjectPage;
using project::ProjectPageConfig;
using vtest::FakeJson;
using vtest::FakeProjectPages;

class ProjectPageTest : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    pages = std::make_unique<FakeProjectPages>(server, *auth);
    chats->setProjects(FakeJson::array({
        {{"id", "root"}, {"title", "Дом"}},
        {{"id", "mid"}, {"title", "Ремонт"}, {"parent_id", "root"}},
        {{"id", "leaf"}, {"title", "Кухня"}, {"parent_id", "mid"}, {"default_access", "full"}},
        {{"id", "quiet"}, {"title", "Сад"}, {"parent_id", "root"}},
        {{"id", "gone"}, {"title", "Старое"}, {"parent_id", "root"}, {"archived", true}},
        {{"id", "under-gone"}, {"title", "Под старым"}, {"parent_id", "gone"}},
    }));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto iso = [&](qint64 secs) { return now.addSecs(-secs).toString(Qt::ISODate).toStdString(); };
    chats->setThreads(FakeJson::array({
        {{"id", "c-leaf"}, {"title", "Плитка"}, {"project_id", "leaf"}, {"running", true}, {"updated_at", iso(60)}},
        {{"id", "c-under"}, {"title", "Забытое"}, {"project_id", "under-gone"}, {"unread", true}, {"updated_at", iso(60)}},
        {{"id", "c-quiet"}, {"title", "Газон"}, {"project_id", "quiet"}, {"unread", true}, {"updated_at", iso(60)}},
        {{"id", "c1"}, {"title", "Смета"}, {"project_id", "mid"}, {"updated_at", iso(90)}, {"share_count", 2}},
        {{"id", "c2"}, {"title", "Фото"}, {"project_id", "mid"}, {"media_mode", "text"}, {"updated_at", iso(23 * 3600)}},
    }));
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 900);
    window.show();
  }
  void TearDown() override {
    for (int i = 0; i < 4 && uitest::openModal(window); ++i) {
      uitest::openModal(window)->dismiss();
      uitest::settle();
    }
    delete page;
    pages->releaseAll();
    AppTheme::uninstall();
    AppStateChangesTest::TearDown();
    pages.reset();
  }

  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    return s;
  }
  ProjectPage* show(AppState& s, const QString& id) {
    ProjectPageConfig c;
    c.state = &s;
    c.projectId = id;
    c.onOpenChat = [this](QString chat) { opened << chat; };
    c.onOpenProject = [this](QString p) { opened << "project:" + p; };
    page = new ProjectPage(c, &window);
    page->resize(window.size());
    page->show();
    return page;
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    return page->findChild<T*>(name);
  }
  QString rowTitle(const QString& name) const {
    auto* row = find<AppRow>(name);
    if (!row) return "<none>";
    return row->property("rowTitle").toString();
  }
  void waitBrief() {
    ASSERT_TRUE(eventually([&] { return page->briefLoad() && page->briefLoad()->finished(); }));
    uitest::settle();
  }

  QWidget window;
  ProjectPage* page = nullptr;
  std::unique_ptr<FakeProjectPages> pages;
  QStringList opened;
};

TEST_F(ProjectPageTest, ShowsPathMarksChatsAndAges) {
  pages->setPage("mid", {{"text", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10"}});
  auto& s = started();
  show(s, "mid");
  EXPECT_EQ(rowTitle("project-brief"), QString::fromUtf8("Загружаю…"));
  waitBrief();
  EXPECT_EQ(find<KitLabel>("project-title")->text(), QString::fromUtf8("Ремонт"));
  EXPECT_EQ(find<KitLabel>("project-path")->text(), QString::fromUtf8("Дом"));
  EXPECT_EQ(rowTitle("project-brief"), "1\n2\n3\n4\n5\n6");
  // The grandchild runs through the child.
  EXPECT_TRUE(find("subproject-leaf"));
  EXPECT_TRUE(find("subproject-running-leaf"));
  QStringList ages;
  for (auto* row : {find("project-chat-c1"), find("project-chat-c2")}) {
    ASSERT_TRUE(row);
    ages << row->findChild<KitLabel*>("project-chat-age")->text();
  }
  EXPECT_EQ(ages, (QStringList{QString::fromUtf8("1 мин"), QString::fromUtf8("23 ч")}));
  EXPECT_TRUE(find("project-chat-c1")->findChild<QWidget*>("project-chat-shared"));
  EXPECT_EQ(find("project-chat-c1")->findChild<QWidget*>("project-chat-shared")->toolTip(),
            QString::fromUtf8("Общий доступ (2)"));
  EXPECT_FALSE(find("project-chat-c2")->findChild<QWidget*>("project-chat-mode"));
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  page->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS) + "/project_page.png");

  // The leaf itself: a deeper path, root first, and its access row.
  delete page;
  show(s, "leaf");
  waitBrief();
  EXPECT_EQ(find<KitLabel>("project-path")->text(), QString::fromUtf8("Дом › Ремонт"));
  EXPECT_TRUE(find("project-access"));
  EXPECT_EQ(rowTitle("project-brief"), QString::fromUtf8("Появится сама, когда в чатах накопятся разговоры и факты"));
}

TEST_F(ProjectPageTest, AReaderHearsThePageAndItsRowsAndTheFocusOutlivesARedraw) {
  pages->setPage("mid", {{"text", "Кухня к маю"}});
  auto& s = started();
  show(s, "mid");
  waitBrief();
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(page);
  EXPECT_EQ(node->role(), QAccessible::Grouping);
  EXPECT_EQ(node->text(QAccessible::Name), QString::fromUtf8("Проект «Ремонт»"));
  // Each row is heard by what it is, then what it shows.
  const struct {
    const char* row;
    const char* name;
    const char* description;
  } rows[] = {
      {"project-new-chat", "Новый чат в «Ремонт»", ""},
      {"project-instructions", "Инструкции", "Не заданы — модель работает по общим правилам"},
      {"project-brief", "Страница проекта", "Кухня к маю"},
      {"project-notifications", "Уведомления", "Без звука. Протягивается на чаты проекта"},
      {"subproject-leaf", "Кухня", "Подпроект, в работе"},
      {"project-chat-c1", "Смета", "Общий доступ (2), 1 мин"},
      {"project-chat-c2", "Фото", "23 ч"},
  };
  for (const auto& r : rows) {
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(find(r.row));
    ASSERT_TRUE(row) << r.row;
    EXPECT_EQ(row->text(QAccessible::Name), QString::fromUtf8(r.name)) << r.row;
    EXPECT_EQ(row->text(QAccessible::Description), QString::fromUtf8(r.description)) << r.row;
  }

  // The pill's words are its name: not read again as a loose label when the page is entered.
  auto* words = find("project-new-chat")->findChild<KitLabel*>();
  ASSERT_TRUE(words);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(words)->state().invisible);

  // The page is made anew on a change of its project: the focus stays on the same row.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  page->focusFirst();
  EXPECT_EQ(QApplication::focusWidget(), find("project-new-chat"));
  QWidget* before = find("project-notifications");
  before->setFocus(Qt::TabFocusReason);
  QPointer<QWidget> old(before);
  chats->setProjects(FakeJson::array({{{"id", "root"}, {"title", "Дом"}},
                                      {{"id", "mid"}, {"title", "Ремонт кухни"}, {"parent_id", "root"}}}));
  runTask(s.loadProjects());
  ASSERT_TRUE(eventually([&] { return find<KitLabel>("project-title")->text() == QString::fromUtf8("Ремонт кухни"); }));
  EXPECT_TRUE(old.isNull());
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_EQ(QApplication::focusWidget(), find("project-notifications"));
  // A reload that changes nothing the page shows (the home's every poll) keeps its parts.
  QPointer<QWidget> kept(find("project-notifications"));
  page->setConfig(page->config());
  runTask(s.loadProjects());
  uitest::settle();
  EXPECT_FALSE(kept.isNull());
  EXPECT_EQ(QApplication::focusWidget(), kept.data());
}

TEST_F(ProjectPageTest, ArchivedBranchesDoNotCountAndTopLevelHasNoPath) {
  auto& s = started();
  show(s, "root");
  waitBrief();
  EXPECT_FALSE(find("project-path"));
  EXPECT_FALSE(find("subproject-gone"));
  // "quiet" is unread on its own; the archived branch's unread chat adds nothing to anyone.
  EXPECT_TRUE(find("subproject-unread-quiet"));
  EXPECT_TRUE(find("subproject-running-mid"));
  EXPECT_FALSE(find("subproject-unread-mid"));
}

TEST_F(ProjectPageTest, AVanishedProjectTurnsIntoNotFound) {
  auto& s = started();
  show(s, "quiet");
  waitBrief();
  ASSERT_TRUE(find("project-title"));
  chats->setProjects(FakeJson::array({{{"id", "root"}, {"title", "Дом"}}}));
  runTask(s.loadProjects());
  ASSERT_TRUE(eventually([&] { return find("project-not-found") != nullptr; }));
  EXPECT_FALSE(find("project-title"));
  EXPECT_FALSE(find("project-menu"));
}

TEST_F(ProjectPageTest, OnlyTheNewestBriefLoadOfTheShownProjectCounts) {
  pages->setPage("mid", {{"text", "бриф ремонта"}});
  pages->setPage("quiet", {{"text", "бриф сада"}});
  auto& s = started();
  pages->holdNext(FakeProjectPages::kPageGet);
  show(s, "mid");
  ASSERT_TRUE(eventually([&] { return pages->held(FakeProjectPages::kPageGet) == 1; }));
  ProjectPageConfig c = page->config();
  c.projectId = "quiet";
  page->setConfig(c);
  waitBrief();
  EXPECT_EQ(page->brief(), QString::fromUtf8("бриф сада"));
  // The first project's answer lands late and is dropped.
  pages->release(FakeProjectPages::kPageGet);
  ASSERT_TRUE(eventually([&] { return pages->idsAsked().size() == 2 && pages->held(FakeProjectPages::kPageGet) == 0; }));
  uitest::settle();
  vtest::spin(50ms);
  EXPECT_EQ(page->brief(), QString::fromUtf8("бриф сада"));
}

TEST_F(ProjectPageTest, TheReloadAfterTheSheetWaitsForARunningSave) {
  pages->setPage("mid", {{"text", "старый"}});
  auto& s = started();
  show(s, "mid");
  waitBrief();
  auto closed = platform::Completion::start(page->openBrief());
  uitest::settle();
  AppModalHost* host = uitest::openModal(window);
  ASSERT_TRUE(host);
  uitest::click(host->findChild<AppButton*>("brief-edit"));
  uitest::settle();
  auto* field = host->findChild<AppTextField*>("brief-editor");
  ASSERT_TRUE(field);
  field->setText("новый  ");
  pages->holdNextBefore(FakeProjectPages::kPagePut);
  uitest::click(host->findChild<AppButton*>("brief-save"));
  ASSERT_TRUE(eventually([&] { return pages->held(FakeProjectPages::kPagePut) == 1; }));
  host->dismiss();
  ASSERT_TRUE(eventually([&] { return closed->finished(); }));
  // The reload has not asked yet: it waits for the save.
  vtest::spin(50ms);
  EXPECT_EQ(pages->idsAsked().size(), 1u);
  pages->release(FakeProjectPages::kPagePut);
  ASSERT_TRUE(eventually([&] { return page->brief() == QString::fromUtf8("новый  "); }));
  EXPECT_EQ(pages->pageText("mid"), "новый  ");
}

TEST_F(ProjectPageTest, BriefSheetEditsKeepTheBufferAndShowWhatWasSaved) {
  pages->setPageBody("mid", R"(["not", "an", "object"])");
  auto& s = started();
  show(s, "mid");
  waitBrief();
  EXPECT_EQ(page->brief(), QString());
  auto closed = platform::Completion::start(page->openBrief());
  uitest::settle();
  AppModalHost* host = uitest::openModal(window);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->findChild<QWidget*>("brief-empty"));
  uitest::click(host->findChild<AppButton*>("brief-edit"));
  uitest::settle();
  host->findChild<AppTextField*>("brief-editor")->setText("черновик");
  uitest::click(host->findChild<AppButton*>("brief-cancel"));
  uitest::settle();
  uitest::click(host->findChild<AppButton*>("brief-edit"));
  uitest::settle();
  EXPECT_EQ(host->findChild<AppTextField*>("brief-editor")->text(), QString::fromUtf8("черновик"));
  // A refused save keeps the editor and says why.
  pages->failRoute(FakeProjectPages::kPagePut, 500, "failed", 1);
  uitest::click(host->findChild<AppButton*>("brief-save"));
  ASSERT_TRUE(eventually([&] { return s.noticeBad && !host->findChild<AppButton*>("brief-save")->busy(); }));
  auto* sheet = host->findChild<project::BriefSheet*>();
  EXPECT_TRUE(sheet->editing());
  uitest::click(host->findChild<AppButton*>("brief-save"));
  ASSERT_TRUE(eventually([&] { return !sheet->editing(); }));
  EXPECT_EQ(sheet->text(), QString::fromUtf8("черновик"));
  host->dismiss();
  ASSERT_TRUE(eventually([&] { return closed->finished() && page->brief() == QString::fromUtf8("черновик"); }));
}

TEST_F(ProjectPageTest, HostileIdsCyclesAndHugeAnswers) {
  const std::string odd = "a/../b?c";
  chats->setProjects(FakeJson::array({
      {{"id", odd}, {"title", "Странный"}, {"parent_id", "loop"}},
      {{"id", "loop"}, {"title", "Петля"}, {"parent_id", odd}},
  }));
  FakeJson rows = FakeJson::array();
  for (int i = 0; i < 10000; ++i)
    rows.push_back({{"id", "m" + std::to_string(i)}, {"title", "Чат"}, {"project_id", "loop"}, {"updated_at", "bad time"}});
  chats->setThreads(rows);
  pages->setPage(odd, {{"text", std::string(5 * 1024 * 1024, 'x')}});
  auto& s = started();
  show(s, QString::fromStdString(odd));
  waitBrief();
  // The id reached the server as one segment, whole.
  ASSERT_FALSE(pages->idsAsked().empty());
  EXPECT_EQ(pages->idsAsked().back(), odd);
  EXPECT_EQ(page->brief()->size(), 5 * 1024 * 1024);
  // The cycle ends the path: no hang, at most the other project above.
  EXPECT_EQ(find<KitLabel>("project-title")->text(), QString::fromUtf8("Странный"));
  delete page;
  show(s, "loop");
  waitBrief();
  // Ten thousand chats: rows are made as the list scrolls, a bad time shows no age.
  ASSERT_TRUE(find("project-chat-m0"));
  EXPECT_EQ(find("project-chat-m0")->findChild<KitLabel*>("project-chat-age")->text(), QString());
  const int first = page->chatRowsBuilt();
  EXPECT_LT(first, 200);
  auto* bar = page->findChild<QScrollArea*>()->verticalScrollBar();
  uitest::settle();
  bar->setValue(bar->maximum());
  EXPECT_GT(page->chatRowsBuilt(), first);
}

}  // namespace
