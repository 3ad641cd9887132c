// Tabs of one browser surface: opening, dedupe at five, closing positions
// and labels.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "browser/browser_session.h"
#include "browser/browser_test_engine.h"

using namespace browser;
using browsertest::FakeEngine;

namespace {

QString site(int i) { return QStringLiteral("https://site%1.org/").arg(i); }

void openFive(BrowserSession& s) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.open(site(i)));
}

}  // namespace

TEST(BrowserSession, OpensCanonicalAddressesAndDedupesEvenAtFive) {
  browsertest::FakeFactory factory;
  BrowserSession s(factory.get());
  openFive(s);
  EXPECT_EQ(s.index(), 4);
  EXPECT_EQ(factory.made[0]->loads, QStringList{site(0)});
  // The same page written another way selects its tab.
  EXPECT_TRUE(s.open(QStringLiteral(" HTTPS://SITE1.org:443 ")));
  EXPECT_EQ(s.tabs().size(), 5u);
  EXPECT_EQ(s.index(), 1);
  QSignalSpy told(&s, &BrowserSession::changed);
  EXPECT_FALSE(s.open(site(9)));
  EXPECT_EQ(s.tabs().size(), 5u);
  EXPECT_EQ(told.count(), 0);
  for (const char* bad : {"mailto:a@b.c", "javascript:alert(1)", "example.org", ""}) EXPECT_FALSE(s.open(QString::fromUtf8(bad)));
}

TEST(BrowserSession, RefusesWithoutAFactory) {
  BrowserSession s(std::nullopt);
  EXPECT_FALSE(s.open(site(0)));
  EXPECT_FALSE(s.go(QStringLiteral("example.org")));
  EXPECT_TRUE(s.tabs().empty());
}

TEST(BrowserSession, GoOpensAFirstTabThenReusesTheSelectedOne) {
  browsertest::FakeFactory factory;
  BrowserSession s(factory.get());
  EXPECT_FALSE(s.go(QStringLiteral("ftp://x.org")));
  EXPECT_FALSE(s.go(QStringLiteral("   ")));
  EXPECT_TRUE(s.go(QStringLiteral("example.org")));
  EXPECT_TRUE(s.go(QStringLiteral("two words")));
  ASSERT_EQ(s.tabs().size(), 1u);
  EXPECT_EQ(factory.made[0]->loads.size(), 2);
  EXPECT_EQ(factory.made[0]->loads[0], QStringLiteral("https://example.org/"));
  EXPECT_TRUE(factory.made[0]->loads[1].endsWith(QLatin1String("?q=two+words")));
}

TEST(BrowserSession, ClosePositions) {
  struct Case {
    int selected, closed, wantIndex;
  };
  // Before the selected: the last remaining tab. The selected, not last: the
  // one that followed. The last selected: the new last. After it: unchanged.
  const Case cases[] = {{3, 1, 3}, {2, 2, 2}, {4, 4, 3}, {1, 3, 1}, {0, 7, 0}};
  for (const auto& c : cases) {
    browsertest::FakeFactory factory;
    BrowserSession s(factory.get());
    openFive(s);
    s.select(c.selected);
    const QString following = c.closed + 1 < 5 ? site(c.closed + 1) : QString();
    s.close(c.closed);
    EXPECT_EQ(s.index(), c.wantIndex) << c.selected << "/" << c.closed;
    if (c.closed == c.selected && c.closed < 4) {
      EXPECT_EQ(s.tab()->value().url, following);
    }
    // The closed tab's engine is disposed and goes.
    if (c.closed < 5) {
      EXPECT_TRUE(!factory.made[c.closed] || factory.made[c.closed]->disposed());
    }
  }
}

TEST(BrowserSession, ClosingTheOnlyTabAndCloseAll) {
  browsertest::FakeFactory factory;
  BrowserSession s(factory.get());
  ASSERT_TRUE(s.open(site(0)));
  s.close(0);
  EXPECT_TRUE(s.tabs().empty());
  EXPECT_EQ(s.index(), 0);
  EXPECT_EQ(s.tab(), nullptr);
  openFive(s);
  s.closeAll();
  EXPECT_TRUE(s.tabs().empty());
  EXPECT_EQ(s.index(), 0);
}

TEST(BrowserSession, SelectTellsOnlyOnAChange) {
  browsertest::FakeFactory factory;
  BrowserSession s(factory.get());
  openFive(s);
  QSignalSpy told(&s, &BrowserSession::changed);
  s.select(4);
  s.select(5);
  s.select(-1);
  EXPECT_EQ(told.count(), 0);
  s.select(0);
  EXPECT_EQ(told.count(), 1);
  // A page change of any tab reaches the listeners.
  factory.made[3]->publish({.title = QStringLiteral("x")});
  EXPECT_EQ(told.count(), 2);
}

TEST(BrowserTab, LabelsFromTitleHostOrErrorUrl) {
  FakeEngine e;
  BrowserTab tab{&e};
  EXPECT_EQ(tab.label(), QStringLiteral("Новая вкладка"));
  e.publish({.url = QStringLiteral("https://www.example.org/a")});
  EXPECT_EQ(tab.label(), QStringLiteral("example.org"));
  e.publish({.title = QStringLiteral("  Пример  ")});
  EXPECT_EQ(tab.label(), QStringLiteral("Пример"));
  // While an error shows, the stale title is not used.
  e.publish({.error = QStringLiteral("Страница не открылась")});
  EXPECT_EQ(tab.label(), QStringLiteral("example.org"));
  e.publish({.url = QString(), .errorUrl = QStringLiteral("https://failed.example/")});
  EXPECT_EQ(tab.label(), QStringLiteral("failed.example"));
}
