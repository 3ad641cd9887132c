#include "settings/settings_memory.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "fake_catalogue.h"
#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

using vtest::FakeJson;
using vtest::runTask;
using settings::MemoryPage;

FakeJson facts(int n) {
  FakeJson out = FakeJson::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"id", "f" + std::to_string(i)}, {"key", "k" + std::to_string(i)},
                   {"label", "Факт " + std::to_string(i)}, {"value", std::to_string(i)}});
  return out;
}

class MemoryPageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    memory = std::make_unique<vtest::FakeMemory>(*auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(720, 520);
    window.show();
  }
  void TearDown() override {
    delete page;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    memory.reset();
  }

  MemoryPage* open(AppState& s, bool facts) {
    page = new settings::MemoryPage(&s, facts, &window);
    page->resize(window.size());
    page->show();
    settle();
    return page;
  }
  void settle() {
    ASSERT_TRUE(eventually([&] { return page->work() && page->work()->finished(); }));
    QCoreApplication::processEvents();
  }
  QStringList rowTitles() const {
    QStringList out;
    for (auto* r : page->findChildren<AppRow*>())
      if (r->isVisibleTo(page)) out << r->property("rowTitle").toString();
    return out;
  }
  QStringList segmentLabels() const {
    QStringList out;
    for (auto* b : page->tabs()->segmentButtons()) out << b->accessibleName();
    return out;
  }
  std::vector<vtest::RecordedRequest> writes() const {
    std::vector<vtest::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method != "GET" && (r.path.rfind("/v1/memory", 0) == 0 || r.path.rfind("/v1/chronicle", 0) == 0))
        out.push_back(r);
    return out;
  }

  QWidget window;
  MemoryPage* page = nullptr;
  std::unique_ptr<vtest::FakeMemory> memory;
};

TEST_F(MemoryPageTest, AFailedAddKeepsTheTextAndTheRowOpenAndSaysWhy) {
  auto& s = makeState();
  runTask(s.start());
  memory->failWrites(503);
  open(s, false);
  EXPECT_EQ(page->shownTab(), 0);
  page->openAdd();
  page->whatField()->setText(QStringLiteral("  Пишу по-русски  "));
  page->submit();
  settle();
  EXPECT_TRUE(page->adding());
  EXPECT_EQ(page->whatField()->text(), QStringLiteral("  Пишу по-русски  "));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(s.notice.isEmpty());

  memory->failWrites(0);
  page->submit();
  settle();
  EXPECT_FALSE(page->adding());
  EXPECT_EQ(page->whatField()->text(), QString());
  EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Пишу по-русски")});
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(FakeJson::parse(sent[1].body), FakeJson({{"text", "Пишу по-русски"}}));  // trimmed

  // A failed removal is said too, and the row stays.
  memory->failWrites(500);
  const int serial = s.noticeSerial;
  page->removePortrait(FakeJson{{"id", "m1"}});
  settle();
  EXPECT_GT(s.noticeSerial, serial);
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(rowTitles().size(), 1);
}

TEST_F(MemoryPageTest, FactsOutsideProjectsPageByTwentyFiveAndSendANullProject) {
  memory->setChronicle("anna", "", {{"current", facts(26)}, {"history", FakeJson::array()}});
  memory->setPortrait("anna", FakeJson::array({{{"id", "n"}, {"text", "Заметка"}}}));
  auto& s = makeState();
  runTask(s.start());
  ASSERT_FALSE(s.projectId().has_value());
  open(s, true);
  EXPECT_EQ(page->shownTab(), 1);
  EXPECT_EQ(segmentLabels(), (QStringList{QStringLiteral("О вас · 1"), QStringLiteral("Факты · 26")}));
  ASSERT_TRUE(page->list());
  EXPECT_EQ(page->list()->pageCount(), 2);
  EXPECT_EQ(page->list()->builtPages(), 1);  // the second page is not in view yet
  auto* bar = page->list()->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  EXPECT_EQ(page->list()->builtPages(), 2);

  page->chooseTab(3);  // no project: the tab is held but "Факты" shows
  EXPECT_EQ(page->shownTab(), 1);
  page->openAdd();
  page->whatField()->setText(QStringLiteral("аренда"));
  page->submit();  // no value: nothing is sent and the row stays open
  EXPECT_TRUE(page->adding());
  EXPECT_TRUE(writes().empty());
  page->valueField()->setText(QStringLiteral(" 120 000 ₽ "));
  page->submit();
  settle();
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/chronicle");
  EXPECT_EQ(FakeJson::parse(sent[0].body),
            FakeJson({{"project_id", nullptr}, {"key", "аренда"}, {"value", "120 000 ₽"}}));
  EXPECT_EQ(page->list()->pageCount(), 2);
  EXPECT_EQ(segmentLabels()[1], QStringLiteral("Факты · 27"));
}

TEST_F(MemoryPageTest, HostileAnswersShowNothingBrokenAndAFreshCacheAsksNothing) {
  memory->setPortrait("anna", FakeJson{{"id", "not a list"}});
  memory->setChronicle("anna", "", {{"current", FakeJson::array({{{"label", "x"}, {"value", {{"a", 1}}}}, 5})},
                                    {"history", "nope"}});
  auto& s = makeState();
  runTask(s.start());
  open(s, true);
  EXPECT_EQ(segmentLabels()[0], QStringLiteral("О вас"));
  EXPECT_TRUE(rowTitles().contains(QStringLiteral("x: {\"a\":1}")));
  delete page;
  page = nullptr;
  const auto before = server.requests().size();
  open(s, false);  // both paths were fetched just now
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
