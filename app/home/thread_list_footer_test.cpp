#include "home/thread_list_footer.h"

#include <gtest/gtest.h>

#include <QTest>

#include "api/api_error.h"
#include "api/human_error.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace {

struct ThreadListFooterView : ::testing::Test {
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    footer = new ThreadListFooter(QStringLiteral("top"), [this] { ++more; }, [this] { ++reloads; }, &window);
    window.show();
  }
  void TearDown() override { AppTheme::uninstall(); }
  QStringList shown() {
    QStringList out;
    for (const char* key : {"thread-loading:top", "thread-reset:top", "thread-more:top", "thread-error:top"})
      if (auto* w = footer->findChild<QWidget*>(key); w && w->isVisibleTo(footer)) out << key;
    for (auto* w : footer->findChildren<QWidget*>("thread-retry:top"))
      if (w->isVisibleTo(footer)) out << "thread-retry:top";
    return out;
  }
  void press(const char* key) {
    for (auto* w : footer->findChildren<QWidget*>(key))
      if (w->isVisibleTo(footer)) QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }

  QWidget window;
  ThreadListFooter* footer = nullptr;
  int more = 0, reloads = 0;
};

std::exception_ptr failure() { return std::make_exception_ptr(ApiError(500, QStringLiteral("boom"))); }

TEST_F(ThreadListFooterView, ShowsWhatThePageHolds) {
  struct Case {
    const char* name;
    ThreadListPage page;
    QStringList shown;
  };
  const auto page = [](auto change) {
    ThreadListPage p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"first load", page([](ThreadListPage& p) { p.loading = true; }), {"thread-loading:top"}},
      {"loading more", page([](ThreadListPage& p) { p.loaded = p.loadingMore = true; }), {"thread-loading:top"}},
      {"refresh of a loaded list",
       page([](ThreadListPage& p) { p.loaded = p.loading = true, p.nextCursor = "c"; }), {"thread-more:top"}},
      {"never loaded", ThreadListPage{}, {"thread-retry:top"}},
      {"changed with more", page([](ThreadListPage& p) { p.loaded = p.changed = true, p.nextCursor = "c"; }),
       {"thread-reset:top", "thread-more:top"}},
      {"at the end", page([](ThreadListPage& p) { p.loaded = true; }), {}},
      {"refresh failed after a first page", page([](ThreadListPage& p) { p.loaded = true, p.error = failure(); }), {}},
      {"first page failed", page([](ThreadListPage& p) { p.error = failure(); }),
       {"thread-error:top", "thread-retry:top"}},
      {"more failed", page([](ThreadListPage& p) { p.loaded = p.lastWasMore = true, p.error = failure(); }),
       {"thread-error:top", "thread-retry:top"}},
  };
  for (const auto& c : cases) {
    footer->refresh(c.page);
    EXPECT_EQ(shown(), c.shown) << c.name;
  }
}

TEST_F(ThreadListFooterView, RetryRepeatsTheLoadThatFailed) {
  ThreadListPage first;
  first.error = failure();
  footer->refresh(first);
  EXPECT_EQ(footer->findChild<KitLabel*>("thread-error:top")->text(), humanError(first.error));
  press("thread-retry:top");
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(more, 0);
  ThreadListPage further;
  further.loaded = further.lastWasMore = true;
  further.error = failure();
  footer->refresh(further);
  press("thread-retry:top");
  EXPECT_EQ(more, 1);
  ThreadListPage next;
  next.loaded = next.changed = true;
  next.nextCursor = QStringLiteral("c2");
  footer->refresh(next);
  press("thread-more:top");
  press("thread-reset:top");
  EXPECT_EQ(more, 2);
  EXPECT_EQ(reloads, 2);
}

}  // namespace
