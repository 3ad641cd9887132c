#include <gtest/gtest.h>

#include <set>

#include "state/app_state_test_fixture.h"
#include "state/project_tree.h"
#include "home/day_groups.h"
#include "home/sidebar_items.h"

using namespace apptest;
using home::SideInputs;
using home::SideKind;
using home::SideMark;
using Keys = std::vector<std::string>;

namespace {

Json chat(const std::string& id, Json fields = Json::object()) {
  Json r = std::move(fields);
  r["id"] = id;
  if (!r.contains("title")) r["title"] = "Чат " + id;
  return r;
}

Json project(const std::string& id, Json fields = Json::object()) {
  Json p = std::move(fields);
  p["id"] = id;
  if (!p.contains("title")) p["title"] = "Проект " + id;
  return p;
}

// The chat times: "day" days before 2026-03-10, at noon UTC.
std::string daysAgo(int days) {
  return QDateTime(QDate(2026, 3, 10).addDays(-days), QTime(12, 0), Qt::UTC)
      .toString(Qt::ISODate)
      .toStdString();
}

class SidebarModelTest : public AppStateTest {
 protected:
  AppState& make(bool paged = false) {
    auto& s = makeState();
    s.me = paged ? Json{{"id", "anna"}, {"thread_pages", 1}} : Json{{"id", "anna"}};
    AppStatePeer::clock(s) = [] { return QDateTime(QDate(2026, 3, 10), QTime(15, 0), Qt::UTC); };
    s.listsReady = true;
    return s;
  }

  static void assistantOn(AppState& s) {
    s.assistant().set(Json{{"settings", {{"enabled", true}, {"tasks_project_id", "tasks"}}},
                           {"state", {{"thread_id", "as"}}}});
  }

  home::SideList build(AppState& s) { return home::buildSidebar(s, in); }

  Keys keys(AppState& s) {
    Keys out;
    for (const auto& item : build(s).items) out.push_back(item.key.toStdString());
    return out;
  }

  // The keys that start with the prefix, in order.
  Keys keysWith(AppState& s, const std::string& prefix) {
    Keys out;
    for (const auto& k : keys(s))
      if (k.rfind(prefix, 0) == 0) out.push_back(k);
    return out;
  }

  static const home::SideItem* item(const home::SideList& list, const char* key) {
    const int i = list.indexOf(QString::fromUtf8(key));
    return i < 0 ? nullptr : &list.items[std::size_t(i)];
  }

  static bool has(const Keys& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  static void expectUnique(const home::SideList& list) {
    std::set<QString> seen;
    for (const auto& item : list.items) EXPECT_TRUE(seen.insert(item.key).second) << item.key.toStdString();
  }

  QSet<QString> expanded, filterFolded, moreChats;
  SideInputs in = [this] {
    SideInputs i;
    i.expanded = &expanded;
    i.filterFolded = &filterFolded;
    i.moreChats = &moreChats;
    return i;
  }();
};

// ---- The unfiltered sequence -----------------------------------------------------

TEST_F(SidebarModelTest, WholeSequences) {
  struct Case {
    const char* name;
    bool ready;
    Json threads, projects, archived;
    Keys expected;
  };
  const Case cases[] = {
      {"before the first load only the skeleton", false, Json::array({chat("a")}), Json::array({project("p")}),
       Json::array(), {"sb-skeleton"}},
      {"nothing at all: the empty text in the unfile area", true, Json::array(), Json::array(), Json::array(),
       {"sb-foot-top", "sb-sec-projects", "sb-loose-gap", "sb-foot-unfiled", "sb-empty", "sb-sec-archive"}},
      {"only archived chats are still empty", true, Json::array(), Json::array(), Json::array({chat("old")}),
       {"sb-foot-top", "sb-sec-projects", "sb-loose-gap", "sb-foot-unfiled", "sb-empty", "sb-sec-archive"}},
      {"every section",
       true,
       Json::array({chat("top", {{"pinned_top", true}, {"pinned_at", "2026-03-01T00:00:00Z"}, {"project_id", "p"}}),
                    chat("pin", {{"pinned_at", "2026-03-02T00:00:00Z"}}), chat("r1"),
                    chat("sh", {{"shared", true}}), chat("mir", {{"federated", {{"side", "mirror"}}}}),
                    chat("inp", {{"project_id", "p"}})}),
       Json::array({project("p"), project("sp", {{"shared", true}})}),
       Json::array(),
       {"sb-sec-pinned", "sb-top-pin", "sb-top-top", "sb-foot-top", "sb-sec-projects", "sb-proj-p", "sb-sec-shared",
        "sb-shared-proj-sp", "sb-shared-sh", "sb-shared-mir", "sb-sec-recent", "sb-loose-r1", "sb-foot-unfiled",
        "sb-sec-archive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = make();
    s.listsReady = c.ready;
    s.setThreads(c.threads);
    AppStatePeer::setProjects(s, c.projects);
    AppStatePeer::archivedThreads(s) = c.archived;
    EXPECT_EQ(keys(s), c.expected);
  }
}

TEST_F(SidebarModelTest, AssistantAndTasksProjectStayOut) {
  auto& s = make();
  assistantOn(s);
  s.setThreads(Json::array({chat("as", {{"pinned_at", "2026-03-01T00:00:00Z"}, {"pinned_top", true}}), chat("r1"),
                            chat("as2", {{"shared", true}})}));
  AppStatePeer::setProjects(s, Json::array({project("tasks"), project("p")}));
  AppStatePeer::archivedThreads(s) =
      Json::array({chat("done", {{"project_id", "tasks"}}), chat("gone")});
  in.archiveOpen = true;
  const Keys k = keys(s);
  EXPECT_FALSE(has(k, "sb-top-as"));
  EXPECT_FALSE(has(k, "sb-loose-as"));
  EXPECT_FALSE(has(k, "sb-sec-pinned"));
  EXPECT_FALSE(has(k, "sb-proj-tasks"));
  EXPECT_FALSE(has(k, "sb-arch-chat-done"));
  EXPECT_TRUE(has(k, "sb-arch-chat-gone"));
  EXPECT_TRUE(has(k, "sb-shared-as2"));
}

TEST_F(SidebarModelTest, ClosedSectionsKeepHeadersAndDropRows) {
  auto& s = make();
  Json threads = Json::array({chat("pin", {{"pinned_at", "2026-03-01T00:00:00Z"}, {"running", true}})});
  for (int i = 0; i < 11; ++i) threads.push_back(chat("r" + std::to_string(i), {{"updated_at", daysAgo(i)}}));
  s.setThreads(threads);
  s.sidebarCollapsed = {"pinned", "recent"};
  const auto list = build(s);
  Keys k;
  for (const auto& i : list.items) k.push_back(i.key.toStdString());
  EXPECT_EQ(k, (Keys{"sb-sec-pinned", "sb-sec-projects", "sb-sec-recent", "sb-sec-archive"}));
  const auto* pinned = item(list, "sb-sec-pinned");
  EXPECT_EQ(pinned->text, QStringLiteral("Закреплённые · 1"));
  EXPECT_EQ(pinned->mark, SideMark::running);
  EXPECT_TRUE(pinned->folded);
  EXPECT_EQ(item(list, "sb-sec-recent")->text, QStringLiteral("Недавние · 11"));

  // Open, the same headers read only their titles and carry no marks.
  s.sidebarCollapsed.clear();
  const auto open = build(s);
  EXPECT_EQ(item(open, "sb-sec-pinned")->text, QStringLiteral("Закреплённые"));
  EXPECT_EQ(item(open, "sb-sec-pinned")->mark, SideMark::none);
  EXPECT_NE(open.indexOf(QStringLiteral("sb-foot-top")), -1);
}

TEST_F(SidebarModelTest, ShownAndHiddenRoots) {
  struct Case {
    const char* name;
    int roots;
    bool showAll;
    std::optional<QString> active;
    Keys expected;  // the project-level items
  };
  const Case cases[] = {
      {"five: all, no more row", 5, false, {}, {"sb-proj-p0", "sb-proj-p1", "sb-proj-p2", "sb-proj-p3", "sb-proj-p4"}},
      {"six: five and more",
       6,
       false,
       {},
       {"sb-proj-p0", "sb-proj-p1", "sb-proj-p2", "sb-proj-p3", "sb-proj-p4", "sb-projects-more"}},
      {"eight, active below the seventh",
       8,
       false,
       QStringLiteral("p6-sub"),
       {"sb-proj-p0", "sb-proj-p1", "sb-proj-p2", "sb-proj-p3", "sb-proj-p4", "sb-proj-p6", "sb-projects-more"}},
      {"all shown: fold row",
       6,
       true,
       {},
       {"sb-proj-p0", "sb-proj-p1", "sb-proj-p2", "sb-proj-p3", "sb-proj-p4", "sb-proj-p5", "sb-projects-less"}},
      {"all shown with five: no fold row",
       5,
       true,
       {},
       {"sb-proj-p0", "sb-proj-p1", "sb-proj-p2", "sb-proj-p3", "sb-proj-p4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = make();
    Json projects = Json::array();
    for (int i = 0; i < c.roots; ++i) projects.push_back(project("p" + std::to_string(i)));
    if (c.roots > 6) projects.push_back(project("p6-sub", {{"parent_id", "p6"}}));
    AppStatePeer::setProjects(s, projects);
    in.showAllProjects = c.showAll;
    in.activeProjectId = c.active;
    Keys k = keysWith(s, "sb-proj");
    EXPECT_EQ(k, c.expected);
    const auto list = build(s);
    if (const auto* more = item(list, "sb-projects-more")) {
      EXPECT_EQ(more->text, QStringLiteral("Ещё ") + QString::number(c.roots - (c.active ? 6 : 5)));
    }
    EXPECT_EQ(item(list, "sb-sec-projects")->count, c.roots + (c.roots > 6 ? 1 : 0));
  }
}

TEST_F(SidebarModelTest, RecentChatsAndDayGroups) {
  // 10 recent chats stay plain; the 11th brings the running and unread ones
  // first and the rest into day groups.
  for (int n : {10, 11}) {
    SCOPED_TRACE(n);
    auto& s = make();
    Json threads = Json::array();
    for (int i = 0; i < n; ++i) {
      Json f = {{"updated_at", daysAgo(i * 4)}};
      if (i == 3) f["running"] = true;
      if (i == 5) f["unread"] = true;
      threads.push_back(chat("r" + std::to_string(i), f));
    }
    s.setThreads(threads);
    const Keys k = keysWith(s, "sb-");
    const auto from = std::find(k.begin(), k.end(), "sb-sec-recent");
    ASSERT_NE(from, k.end());
    const Keys recent(from, std::find(k.begin(), k.end(), "sb-sec-archive"));
    if (n == 10) {
      EXPECT_EQ(recent, (Keys{"sb-sec-recent", "sb-loose-r3", "sb-loose-r5", "sb-loose-r0", "sb-loose-r1",
                              "sb-loose-r2", "sb-loose-r4", "sb-loose-r6", "sb-loose-r7", "sb-loose-r8", "sb-loose-r9",
                              "sb-foot-unfiled"}));
    } else {
      EXPECT_EQ(recent, (Keys{"sb-sec-recent", "sb-loose-prio-r3", "sb-loose-prio-r5", "sb-day-Сегодня", "sb-loose-r0",
                              "sb-day-На этой неделе", "sb-loose-r1", "sb-day-В этом месяце", "sb-loose-r2",
                              "sb-loose-r4", "sb-loose-r6", "sb-loose-r7", "sb-day-Ранее", "sb-loose-r8", "sb-loose-r9",
                              "sb-loose-r10", "sb-foot-unfiled"}));
      // A closed day group keeps its header with the count.
      s.sidebarCollapsed = {"day.Ранее"};
      const auto list = build(s);
      EXPECT_EQ(item(list, "sb-day-Ранее")->text, QStringLiteral("Ранее · 3"));
      EXPECT_EQ(list.indexOf(QStringLiteral("sb-loose-r9")), -1);
      EXPECT_TRUE(item(list, "sb-sec-recent")->banner);
      EXPECT_TRUE(item(list, "sb-foot-unfiled")->unfileSlot);
      EXPECT_FALSE(item(list, "sb-foot-unfiled")->banner);
      EXPECT_FALSE(item(list, "sb-sec-archive")->unfileSlot);
    }
  }
}

TEST_F(SidebarModelTest, RebuildsOverChangedListsKeepNothingStale) {
  // Long enough for the kept orders; all of today, so one day group.
  constexpr int kChats = 80;
  auto& s = make();
  auto threads = [](const std::string& prefix, bool reversed, int sharedAt = -1, int twinOf = -1) {
    Json rows = Json::array();
    for (int i = 0; i < kChats; ++i) {
      const int minute = reversed ? i : kChats - i;
      Json f = {{"last_user_at", QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC)
                                         .addSecs(minute * 60)
                                         .toString(Qt::ISODate)
                                         .toStdString()}};
      if (i == sharedAt) f["shared"] = true;
      rows.push_back(chat(prefix + std::to_string(i == twinOf + 1 && twinOf >= 0 ? twinOf : i), f));
    }
    return rows;
  };
  auto looseOrder = [](const home::SideList& list) {
    Keys out;
    for (const auto& item : list.items)
      if (item.kind == SideKind::chat) out.push_back(item.key.toStdString());
    return out;
  };
  auto expectIndexed = [](const home::SideList& list) {
    for (int i = 0; i < int(list.items.size()); ++i)
      EXPECT_EQ(list.indexOf(list.items[std::size_t(i)].key), i) << list.items[std::size_t(i)].key.toStdString();
  };
  Keys newestFirst, oldestFirst;
  for (int i = 0; i < kChats; ++i) newestFirst.push_back("sb-loose-c" + std::to_string(i));
  oldestFirst.assign(newestFirst.rbegin(), newestFirst.rend());

  // The same rows again, reversed times, back again: each build its own order.
  for (const bool reversed : {false, false, true, false, true}) {
    s.setThreads(threads("c", reversed));
    const auto list = build(s);
    EXPECT_EQ(looseOrder(list), reversed ? oldestFirst : newestFirst) << reversed;
    expectIndexed(list);
  }
  // New ids: no key of the old rows stays.
  s.setThreads(threads("d", false));
  auto list = build(s);
  EXPECT_EQ(list.indexOf(QStringLiteral("sb-loose-c0")), -1);
  ASSERT_GE(list.indexOf(QStringLiteral("sb-loose-d0")), 0);
  EXPECT_EQ(looseOrder(list).front(), "sb-loose-d0");
  expectIndexed(list);
  for (const auto& item : list.items)
    if (item.kind == SideKind::chat) {
      EXPECT_EQ(item.captioned, std::optional<bool>(false));
    }

  // A chat turns shared: it moves to the shared section, captioned; the others are not.
  s.setThreads(threads("d", false, 7));
  list = build(s);
  ASSERT_NE(item(list, "sb-shared-d7"), nullptr);
  EXPECT_EQ(item(list, "sb-shared-d7")->captioned, std::optional<bool>(true));
  EXPECT_EQ(item(list, "sb-loose-d7"), nullptr);
  EXPECT_EQ(item(list, "sb-loose-d8")->captioned, std::optional<bool>(false));
  expectIndexed(list);
  // And back: no caption stays with it.
  s.setThreads(threads("d", false));
  list = build(s);
  EXPECT_EQ(item(list, "sb-shared-d7"), nullptr);
  EXPECT_EQ(item(list, "sb-loose-d7")->captioned, std::optional<bool>(false));

  // A repeated id lists its first row only, and only in the list that has it.
  s.setThreads(threads("d", false, -1, 20));
  list = build(s);
  Keys twins = looseOrder(list);
  EXPECT_EQ(twins.size(), std::size_t(kChats - 1));
  EXPECT_EQ(std::count(twins.begin(), twins.end(), "sb-loose-d20"), 1);
  EXPECT_EQ(item(list, "sb-loose-d21"), nullptr);
  expectUnique(list);
  s.setThreads(threads("d", false));
  EXPECT_EQ(looseOrder(build(s)).size(), std::size_t(kChats));
}

TEST_F(SidebarModelTest, DayGroupsAgreeWithByDay) {
  const char* tz = getenv("TZ");
  const std::string saved = tz ? tz : "";
  qputenv("TZ", "Europe/Berlin");
  tzset();
  {
    auto& s = make();
    // Across the March clock change (29 March 2026) and both midnights.
    AppStatePeer::clock(s) = [] { return QDateTime(QDate(2026, 3, 30), QTime(8, 0), Qt::UTC); };
    const std::vector<std::string> times = {
        "2026-03-29T22:05:00Z", "2026-03-29T21:55:00Z", "2026-03-28T23:30:00Z", "2026-03-28T22:59:00+00:00",
        "2026-03-23T00:10:00+01:00", "2026-03-22T23:50:00+01:00", "2026-02-28T12:00:00Z", "2026-02-27T12:00:00Z",
        "garbage", "2026-03-31T09:00:00Z", "2026-03-24T10:00:00"};
    Json threads = Json::array();
    std::vector<Json> rows;
    for (std::size_t i = 0; i < times.size(); ++i) {
      Json c = chat("c" + std::to_string(i), {{"last_user_at", times[i]}});
      threads.push_back(c);
      rows.push_back(c);
    }
    threads.push_back(chat("filler", {{"last_user_at", Json()}, {"updated_at", 12}}));
    rows.push_back(threads.back());
    s.setThreads(threads);
    const auto sorted = project_tree::sortSidebarThreads(rows, nullptr, std::nullopt);
    Keys expected;
    for (const auto& g : home_library::byDay(sorted, AppStatePeer::clock(s)())) {
      expected.push_back("sb-day-" + g.title.toStdString());
      for (const auto& c : g.chats) expected.push_back("sb-loose-" + c["id"].get<std::string>());
    }
    Keys got;
    for (const auto& k : keys(s))
      if (k.rfind("sb-day-", 0) == 0 || k.rfind("sb-loose-", 0) == 0) got.push_back(k);
    EXPECT_EQ(got, expected);
  }
  if (tz)
    qputenv("TZ", saved.c_str());
  else
    qunsetenv("TZ");
  tzset();
}

TEST_F(SidebarModelTest, OrderAgreesWithSortSidebarThreads) {
  // Times in every form the reader takes or refuses, pins and marks.
  const std::vector<Json> fields = {
      {{"last_user_at", "2026-03-01T10:00:00Z"}},
      {{"last_user_at", "2026-03-01T10:00:00.5+01:00"}},
      {{"last_user_at", "2026-03-01t09:00:00,123456 z"}},
      {{"last_user_at", "2026-03-01 08:59:59-0130"}},
      {{"last_user_at", "2026-03-01T10:00"}},
      {{"last_user_at", "2026-03-01"}},
      {{"last_user_at", "2026-02-30T10:00:00Z"}},
      {{"last_user_at", "2026-03-01T24:00:00Z"}},
      {{"last_user_at", "2026-03-01T10:00:00+24:00"}},
      {{"last_user_at", "0000-01-01T00:00:00Z"}},
      {{"last_user_at", 1772359200}},
      {{"last_user_at", Json()}, {"updated_at", "2026-03-02T00:00:00Z"}},
      {{"updated_at", "2026-03-03T00:00:00+05"}},
      {{"unread", true}, {"last_user_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-03-05T00:00:00Z"}},
      {{"unread", true}, {"last_user_at", "2026-03-04T00:00:00Z"}},
      {{"running", true}, {"unread", true}},
      {{"pinned_top", true}, {"last_user_at", "2026-03-09T00:00:00Z"}},
      {{"pinned_at", "2026-03-01T00:00:00Z"}, {"last_user_at", "2026-01-01T00:00:00Z"}},
      {{"pinned_at", "soon"}},
      {{"pinned_at", "2026-03-02T00:00:00Z"}},
      {},
      {},
  };
  auto& s = make();
  Json threads = Json::array();
  std::vector<Json> rows;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Json c = chat("c" + std::to_string(i), fields[i]);
    threads.push_back(c);
    rows.push_back(c);
  }
  s.setThreads(threads);
  s.sidebarCollapsed = {"pinned"};
  // Pinned: the chats pinned over the projects, then the other pinned ones.
  std::vector<Json> recent, pinned;
  for (const auto& r : rows)
    if (jsonTrue(r, "pinned_top")) pinned.push_back(r);
  for (const auto& r : rows)
    if (!r.contains("pinned_at"))
      recent.push_back(r);
    else if (!jsonTrue(r, "pinned_top"))
      pinned.push_back(r);
  auto running = [&](const Json& r) { return AppStatePeer::isRunning(s, r); };
  Keys expected;
  for (const auto& r : project_tree::sortSidebarThreads(recent, running, std::nullopt)) {
    const bool prio = jsonTrue(r, "running") || jsonTrue(r, "unread");
    expected.push_back((prio ? "sb-loose-prio-" : "sb-loose-") + r["id"].get<std::string>());
  }
  Keys got;
  for (const auto& k : keysWith(s, "sb-loose-")) got.push_back(k);
  // Day groups reorder the quiet ones; compare the prio ones and the set.
  Keys prioGot, prioExpected;
  for (const auto& k : got)
    if (k.rfind("sb-loose-prio-", 0) == 0) prioGot.push_back(k);
  for (const auto& k : expected)
    if (k.rfind("sb-loose-prio-", 0) == 0) prioExpected.push_back(k);
  EXPECT_EQ(prioGot, prioExpected);

  // With day groups out of the way (ten at most), the order is the same.
  std::vector<Json> ten(recent.begin(), recent.begin() + 10);
  Json tenRows = Json::array();
  for (const auto& r : ten) tenRows.push_back(r);
  s.setThreads(tenRows);
  expected.clear();
  for (const auto& r : project_tree::sortSidebarThreads(ten, running, std::nullopt))
    expected.push_back("sb-loose-" + r["id"].get<std::string>());
  EXPECT_EQ(keysWith(s, "sb-loose-"), expected);

  // Pinned chats too.
  s.setThreads(threads);
  s.sidebarCollapsed.clear();
  expected.clear();
  for (const auto& r : project_tree::sortSidebarThreads(pinned, running, std::nullopt))
    expected.push_back("sb-top-" + r["id"].get<std::string>());
  EXPECT_EQ(keysWith(s, "sb-top-"), expected);
}

TEST_F(SidebarModelTest, OldServerNoteAndPagedLists) {
  for (int n : {199, 200, 201, 10000}) {
    auto& s = make();
    Json threads = Json::array();
    for (int i = 0; i < n; ++i) threads.push_back(chat("c" + std::to_string(i), {{"project_id", "p"}}));
    s.setThreads(threads);
    EXPECT_EQ(has(keys(s), "sb-old-server-note"), n == 200) << n;
  }
  // Paged: no note, no empty text, and "+" while the server has more.
  auto& s = make(true);
  auto& page = s.threadLists().page(QStringLiteral("unfiled"));
  page.loaded = true;
  for (int i = 0; i < 250; ++i) page.rows.push_back(chat("u" + std::to_string(i)));
  page.nextCursor = QStringLiteral("next");
  s.sidebarCollapsed = {"recent"};
  const auto list = build(s);
  EXPECT_EQ(list.indexOf(QStringLiteral("sb-old-server-note")), -1);
  EXPECT_EQ(item(list, "sb-sec-recent")->text, QStringLiteral("Недавние · 250+"));
  s.threadLists().page(QStringLiteral("unfiled")).rows.clear();
  EXPECT_FALSE(has(keys(s), "sb-empty"));
}

// ---- Projects -------------------------------------------------------------------

TEST_F(SidebarModelTest, ChatsUnderAnOpenProject) {
  struct Case {
    const char* name;
    int chats;
    int openAt;  // the open chat's place in the sorted list; -1: none
    bool all;
    int rows;
    const char* more;  // the more row's text, or none
    bool footer, less;
  };
  const Case cases[] = {
      {"nine: eight and more", 9, -1, false, 8, "Ещё 1", false, false},
      {"nine unfolded", 9, -1, true, 9, nullptr, true, true},
      {"exactly eight", 8, -1, false, 8, nullptr, true, false},
      {"twenty, the open one 15th", 20, 14, false, 9, "Ещё 11", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = make();
    AppStatePeer::setProjects(s, Json::array({project("p")}));
    Json threads = Json::array();
    for (int i = 0; i < c.chats; ++i)
      threads.push_back(chat("c" + std::to_string(i), {{"project_id", "p"}, {"updated_at", daysAgo(i)}}));
    s.setThreads(threads);
    if (c.openAt >= 0) s.currentThread = threads[std::size_t(c.openAt)];
    expanded = {"p"};
    moreChats = c.all ? QSet<QString>{"p"} : QSet<QString>{};
    const auto list = build(s);
    int rows = 0;
    for (const auto& i : list.items)
      if (i.kind == SideKind::chat) {
        ++rows;
        EXPECT_EQ(i.level, 1);
        EXPECT_EQ(i.indent, 10);
      }
    EXPECT_EQ(rows, c.rows);
    const auto* more = item(list, "more:p");
    EXPECT_EQ(more ? more->text.toStdString() : "", c.more ? c.more : "");
    EXPECT_EQ(item(list, "sb-foot-project:p") != nullptr, c.footer);
    EXPECT_EQ(item(list, "less:p") != nullptr, c.less);
    ASSERT_NE(item(list, "project-new-chat-p"), nullptr);
    EXPECT_EQ(item(list, "project-new-chat-p")->target, QStringLiteral("p"));
    if (c.openAt >= 0) {
      const auto& last = list.items[std::size_t(list.indexOf(QStringLiteral("more:p")) - 1)];
      EXPECT_TRUE(last.selected);
    }
  }
}

TEST_F(SidebarModelTest, TreeLevelsAndMarks) {
  auto& s = make();
  AppStatePeer::setProjects(
      s, Json::array({project("a"), project("b", {{"parent_id", "a"}}),
                      project("c", {{"parent_id", "b"}}),
                      project("m", {{"federated", {{"side", "mirror"}}}, {"parent_id", "a"}})}));
  s.setThreads(Json::array({chat("run", {{"project_id", "c"}, {"running", true}}),
                            chat("new", {{"project_id", "b"}, {"unread", true}}), chat("in-a", {{"project_id", "a"}})}));
  // Closed: the running arc wins over the unread dot.
  auto list = build(s);
  EXPECT_EQ(item(list, "sb-proj-a")->mark, SideMark::running);
  EXPECT_FALSE(item(list, "sb-proj-a")->open);

  expanded = {"a", "b"};
  in.pageProjectId = QStringLiteral("b");
  list = build(s);
  Keys tree;
  std::vector<int> levels;
  for (const auto& i : list.items)
    if (i.key.startsWith(QLatin1String("sb-proj-")) || i.kind == SideKind::quiet || i.kind == SideKind::footer) {
      tree.push_back(i.key.toStdString());
      levels.push_back(i.level);
    }
  EXPECT_EQ(tree, (Keys{"sb-foot-top", "sb-proj-a", "sb-proj-b", "sb-proj-c", "sb-proj-chats-1:b/new",
                        "sb-foot-project:b", "project-new-chat-b", "sb-proj-m", "sb-proj-chats-1:a/in-a",
                        "sb-foot-project:a", "project-new-chat-a", "sb-foot-unfiled"}));
  EXPECT_EQ(levels, (std::vector<int>{0, 0, 1, 2, 2, 2, 2, 1, 1, 1, 1, 0}));
  EXPECT_EQ(item(list, "sb-proj-a")->mark, SideMark::none);
  EXPECT_EQ(item(list, "sb-proj-c")->mark, SideMark::running);
  EXPECT_EQ(item(list, "sb-proj-c")->indent, 28);
  EXPECT_TRUE(item(list, "sb-proj-b")->selected);
  EXPECT_FALSE(item(list, "sb-proj-a")->selected);

  // A mirror project offers no new chat.
  expanded = {"a", "m"};
  EXPECT_FALSE(has(keys(s), "project-new-chat-m"));
  EXPECT_TRUE(has(keys(s), "sb-foot-project:m"));
}

TEST_F(SidebarModelTest, HostileListsKeepKeysUnique) {
  auto& s = make();
  AppStatePeer::setProjects(
      s, Json::array({project("loop1", {{"parent_id", "loop2"}}),
                      project("loop2", {{"parent_id", "loop1"}}),
                      project("self", {{"parent_id", "self"}}), project("dup"), project("dup"),
                      project("sx", {{"shared", true}}), Json{{"id", 7}, {"title", Json()}},
                      Json{{"title", "без id"}}, Json(42)}));
  s.setThreads(Json::array({chat("d"), chat("d"), Json{{"id", 5}, {"title", Json()}}, Json{{"title", "без id"}},
                            chat("long", {{"title", "строка\nдругая \u200f\u202eRTL " + std::string(5000, 'x')}}),
                            chat("proj-sx", {{"shared", true}}), chat("in", {{"project_id", "self"}}),
                            Json("not a map")}));
  expanded = {"loop1", "loop2", "self", "dup"};
  in.showAllProjects = true;
  in.archiveOpen = true;
  AppStatePeer::archivedThreads(s) = Json::array({chat("d"), chat("d")});
  s.archivedProjects = Json::array({project("z"), project("z")});
  for (auto filter : {home::SidebarFilter::all, home::SidebarFilter::unread}) {
    in.filter = filter;
    const auto list = build(s);
    expectUnique(list);
    for (const auto& i : list.items) EXPECT_EQ(list.indexOf(i.key), &i - list.items.data());
  }
  in.filter = home::SidebarFilter::all;
  const Keys k = keys(s);
  for (const char* once : {"sb-proj-loop1", "sb-proj-loop2", "sb-proj-self", "sb-loose-d", "sb-arch-chat-d",
                           "sb-arch-proj-z", "sb-proj-dup"})
    EXPECT_EQ(std::count(k.begin(), k.end(), once), 1) << once;
  EXPECT_TRUE(has(k, "sb-proj-chats-4:self/in"));
  EXPECT_TRUE(has(k, "sb-shared-proj-sx"));
  EXPECT_TRUE(has(k, "sb-shared-proj-sx#1"));
  // The line breaks of a title become spaces; the rest stays as given.
  const auto facts = home::chatRowFacts(s, chat("t", {{"title", "a\nb\r\nc"}}), false);
  EXPECT_EQ(facts.title, QStringLiteral("a b  c"));
  EXPECT_EQ(home::chatRowFacts(s, Json{{"id", 5}, {"title", Json()}}, false).title, QString());
}

// ---- Filters and search ----------------------------------------------------------

TEST_F(SidebarModelTest, FilteredSequences) {
  auto& s = make();
  assistantOn(s);
  AppStatePeer::setProjects(
      s, Json::array({project("a"), project("b", {{"parent_id", "a"}}), project("quiet"),
                      project("shp", {{"shared", true}}), project("old", {{"archived", true}}),
                      project("tasks")}));
  s.archivedProjects = Json::array({project("gone", {{"archived", true}})});
  s.setThreads(Json::array({
      chat("sub", {{"project_id", "b"}, {"unread", true}}),
      chat("sub-run", {{"project_id", "b"}, {"running", true}}),
      chat("pt", {{"project_id", "a"}, {"unread", true}, {"pinned_top", true}}),
      chat("pin", {{"unread", true}, {"pinned_at", "2026-03-01T00:00:00Z"}}),
      chat("loose", {{"unread", true}}),
      chat("lost", {{"project_id", "nowhere"}, {"running", true}}),
      chat("shared", {{"shared", true}, {"running", true}}),
      chat("in-shp", {{"project_id", "shp"}, {"unread", true}}),
      chat("as", {{"unread", true}, {"running", true}}),
      chat("arch", {{"archived", true}, {"unread", true}}),
      chat("in-gone", {{"project_id", "gone"}, {"unread", true}}),
      chat("task", {{"project_id", "tasks"}, {"unread", true}}),
      chat("loose", {{"unread", true}}),
  }));
  struct Case {
    home::SidebarFilter filter;
    QSet<QString> folded;
    Keys expected;
  };
  const Case cases[] = {
      {home::SidebarFilter::unread,
       {},
       {"sb-flt-sec-pinned", "sb-flt-top-pt", "sb-flt-top-pin", "sb-flt-sec-projects", "sb-flt-proj-a", "sb-flt-proj-b",
        "sb-flt-proj-chats-1:b/sub", "sb-flt-proj-chats-1:a/pt", "sb-flt-sec-shared", "sb-flt-sproj-shp",
        "sb-flt-sproj-chats-3:shp/in-shp", "sb-flt-sec-recent", "sb-flt-loose-loose"}},
      {home::SidebarFilter::unread,
       {"a"},
       {"sb-flt-sec-pinned", "sb-flt-top-pt", "sb-flt-top-pin", "sb-flt-sec-projects", "sb-flt-proj-a",
        "sb-flt-sec-shared", "sb-flt-sproj-shp", "sb-flt-sproj-chats-3:shp/in-shp", "sb-flt-sec-recent",
        "sb-flt-loose-loose"}},
      {home::SidebarFilter::running,
       {"a"},
       {"sb-flt-sec-projects", "sb-flt-proj-a", "sb-flt-sec-shared", "sb-flt-shared-shared", "sb-flt-sec-recent",
        "sb-flt-loose-lost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(home::filterName(c.filter).toStdString() + (c.folded.isEmpty() ? "" : " folded"));
    in.filter = c.filter;
    filterFolded = c.folded;
    EXPECT_EQ(keys(s), c.expected);
    const auto list = build(s);
    const auto* a = item(list, "sb-flt-proj-a");
    EXPECT_TRUE(a->filtered);
    EXPECT_EQ(a->open, c.folded.isEmpty());
    // A folded project shows only the mark of the filter.
    const SideMark want = c.folded.isEmpty()                          ? SideMark::none
                          : c.filter == home::SidebarFilter::running ? SideMark::running
                                                                      : SideMark::unread;
    EXPECT_EQ(a->mark, want);
    if (c.filter == home::SidebarFilter::unread && c.folded.isEmpty()) {
      // Only the pinned group's row carries `top` for the chat menu.
      EXPECT_TRUE(item(list, "sb-flt-top-pt")->top);
      EXPECT_FALSE(item(list, "sb-flt-top-pin")->top);
      EXPECT_FALSE(item(list, "sb-flt-proj-chats-1:a/pt")->top);
    }
  }
  // Nothing running: the empty item alone.
  s.setThreads(Json::array({chat("idle")}));
  in.filter = home::SidebarFilter::running;
  const auto list = build(s);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].key, QStringLiteral("sb-flt-empty-running"));
  EXPECT_EQ(list.items[0].kind, SideKind::filterEmpty);
  EXPECT_EQ(list.items[0].text, QStringLiteral("Нет чатов в работе"));
}

TEST_F(SidebarModelTest, SearchResults) {
  auto& s = make();
  s.setThreads(Json::array({chat("t1", {{"running", true}}), chat("t2", {{"unread", true}})}));
  struct Case {
    const char* name;
    Json found;
    Keys expected;
  };
  const Case cases[] = {
      {"only messages: no labels",
       Json::array({{{"match", "message"}, {"id", "m1"}, {"thread_id", "t1"}},
                    {{"match", "body"}, {"thread_id", "t2"}}}),
       {"sb-found-0-m1", "sb-found-1-t2"}},
      {"runs of both kinds",
       Json::array({{{"match", "title"}, {"thread_id", "t1"}},
                    {{"match", "message"}, {"id", "m1"}, {"thread_id", "t1"}},
                    {{"match", "title"}, {"thread_id", "t2"}}}),
       {"sb-found-hdr-Чаты", "sb-found-0-t1", "sb-found-hdr-Сообщения", "sb-found-1-m1", "sb-found-hdr-Чаты-2",
        "sb-found-2-t2"}},
      {"no results", Json::array(), {"sb-found-empty"}},
      {"an answer that is not a list", Json{{"error", "x"}}, {"sb-found-empty"}},
      {"hits of any shape", Json::array({Json(3), {{"id", 9}, {"thread_title", Json()}}}),
       {"sb-found-0-", "sb-found-1-9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in.found = &c.found;
    EXPECT_EQ(keys(s), c.expected);
  }
  const Json hits = Json::array({{{"match", "title"}, {"thread_id", "t1"}, {"thread_title", "Один"}},
                                 {{"match", "title"}, {"thread_id", "t2"}},
                                 {{"match", "title"}, {"thread_id", "elsewhere"}}});
  in.found = &hits;
  const auto list = build(s);
  EXPECT_EQ(list.items[1].mark, SideMark::running);
  EXPECT_EQ(list.items[1].text, QStringLiteral("Один"));
  EXPECT_EQ(list.items[2].mark, SideMark::unread);
  EXPECT_EQ(list.items[3].mark, SideMark::none);
  EXPECT_EQ(list.records[std::size_t(list.items[3].record)]["thread_id"], "elsewhere");
}

// ---- Archive ----------------------------------------------------------------------

TEST_F(SidebarModelTest, Archive) {
  struct Case {
    const char* name;
    bool open, loading;
    std::optional<QString> error;
    int chats, projects;
    const char* header;
    Keys expected;
  };
  const Case cases[] = {
      {"folded", false, false, {}, 2, 1, "Архив", {"sb-sec-archive"}},
      {"open with two chats and a project",
       true,
       false,
       {},
       2,
       1,
       "Архив · 3",
       {"sb-sec-archive", "sb-arch-proj-ap0", "sb-arch-chat-ac0", "sb-arch-chat-ac1", "sb-foot-archive"}},
      {"open and empty", true, false, {}, 0, 0, "Архив", {"sb-sec-archive", "sb-foot-archive", "sb-arch-empty"}},
      {"loading", true, true, {}, 0, 0, "Архив", {"sb-sec-archive", "sb-foot-archive", "sb-arch-loading"}},
      {"failed",
       true,
       false,
       QStringLiteral("нет сети"),
       1,
       0,
       "Архив · 1",
       {"sb-sec-archive", "sb-arch-chat-ac0", "sb-foot-archive", "sb-arch-err"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = make();
    s.setThreads(Json::array({chat("r")}));
    AppStatePeer::archivedThreads(s) = Json::array();
    for (int i = 0; i < c.chats; ++i)
      AppStatePeer::archivedThreads(s).push_back(
          chat("ac" + std::to_string(i), {{"unread", true}}));
    s.archivedProjects = Json::array();
    for (int i = 0; i < c.projects; ++i) s.archivedProjects.push_back(project("ap" + std::to_string(i)));
    AppStatePeer::archiveLoading(s) = c.loading;
    AppStatePeer::archiveError(s) = c.error;
    in.archiveOpen = c.open;
    const auto list = build(s);
    const auto at = std::size_t(list.indexOf(QStringLiteral("sb-sec-archive")));
    Keys k;
    for (std::size_t i = at; i < list.items.size(); ++i) k.push_back(list.items[i].key.toStdString());
    EXPECT_EQ(k, c.expected);
    EXPECT_EQ(list.items[at].text.toStdString(), c.header);
    EXPECT_EQ(list.items[at].folded, !c.open);
    EXPECT_EQ(list.items[at].mark, SideMark::none);
    if (const auto* err = item(list, "sb-arch-err")) {
      EXPECT_EQ(err->text, QStringLiteral("Архив недоступен · Повторить: нет сети"));
    }
    if (const auto* row = item(list, "sb-arch-chat-ac0")) {
      EXPECT_TRUE(row->inArchive);
      const auto facts = home::chatRowFacts(s, list.records[std::size_t(row->record)], true);
      EXPECT_EQ(facts.mark, SideMark::none);
      EXPECT_FALSE(facts.draggable);
    }
  }
}

// ---- Row facts and drops -------------------------------------------------------------

TEST_F(SidebarModelTest, ChatRowFacts) {
  auto& s = make();
  AppStatePeer::setProjects(s, Json::array({project("loud", {{"notify_mode", "sound"}})}));
  struct Case {
    const char* name;
    Json chat;
    bool shared, mirror, draggable, pinned;
    int shareCount;
    const char* owner;
    const char* note;
    const char* notify;
    const char* media;
  };
  const Case cases[] = {
      {"own, shared out to three", chat("a", {{"share_count", 3.7}, {"owner_name", "Я"}, {"pinned_at", "x"}}), false,
       false, true, true, 3, "", "", "silent", "text"},
      {"shared with me", chat("b", {{"shared", true}, {"share_count", 2}, {"owner_name", "  Олег "}}), true, false,
       false, false, 2, "от Олег", "", "silent", "text"},
      {"mirror, suspended",
       chat("c", {{"federated",
                   {{"side", "mirror"}, {"server_name", "beta"}, {"owner_name", "Ира"}, {"state", "suspended"}}},
                  {"owner_name", "local"}}),
       true, true, false, false, 0, "от Ира (beta)", "Связь приостановлена — только чтение", "silent", "text"},
      {"mirror, unavailable, without owner",
       chat("d", {{"federated", {{"side", "mirror"}, {"server", "gamma"}, {"state", "unavailable"}}}}), true, true,
       false, false, 0, "", "", "silent", "text"},
      {"muted, media", chat("e", {{"notifications_muted", true}, {"media_mode", "image"}}), false, false, true, false,
       0, "", "", "off", "image"},
      {"project's sound", chat("f", {{"project_id", "loud"}, {"share_count", -4}}), false, false, true, false, 0, "",
       "", "sound", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = home::chatRowFacts(s, c.chat, false);
    EXPECT_EQ(f.shared, c.shared);
    EXPECT_EQ(f.mirror, c.mirror);
    EXPECT_EQ(f.draggable, c.draggable);
    EXPECT_EQ(f.pinned, c.pinned);
    EXPECT_EQ(f.shareCount, c.shareCount);
    EXPECT_EQ(f.ownerLine.toStdString(), c.owner);
    EXPECT_EQ(f.fedNote.toStdString(), c.note);
    EXPECT_EQ(f.notifyMode.toStdString(), c.notify);
    EXPECT_EQ(f.media.kind.toStdString(), c.media);
  }
  // Marks: the arc while running, the dot while unread, the open chat only
  // when marked unread, nothing in the archive.
  s.currentThread = chat("open", {{"unread", true}});
  EXPECT_EQ(home::chatRowFacts(s, chat("r", {{"running", true}, {"unread", true}}), false).mark, SideMark::running);
  EXPECT_EQ(home::chatRowFacts(s, chat("u", {{"unread", true}}), false).mark, SideMark::unread);
  EXPECT_EQ(home::chatRowFacts(s, chat("u", {{"unread", true}, {"pinned_at", "x"}}), true).mark, SideMark::none);
  EXPECT_FALSE(home::chatRowFacts(s, chat("u", {{"pinned_at", "x"}}), true).pinned);
  EXPECT_EQ(home::chatRowFacts(s, s.currentThread, false).mark, SideMark::none);
  EXPECT_TRUE(home::chatRowFacts(s, s.currentThread, false).open);
}

TEST_F(SidebarModelTest, ProjectRowFacts) {
  auto& s = make();
  const Json servers = Json::array({Json{{"server", "x"}}, Json{{"server_name", "Y"}}, Json{{"server", "x"}}});
  struct Case {
    const char* name;
    Json project;
    const char* caption;
    const char* icon;
    const char* tooltip;
    int shareCount;
    bool mirror, draggable;
  };
  const Case cases[] = {
      {"own", project("a"), "", "", "", 0, false, true},
      {"own, shared out", project("b", {{"share_count", 4}}), "", "", "Общий доступ (4)", 4, false, true},
      {"shared by a user here", project("c", {{"shared", true}, {"owner_name", " Оля "}, {"share_count", 2}}),
       "от Оля", "users", "Общий проект · от Оля", 0, false, false},
      {"shared here and open to servers",
       project("d", {{"shared", true},
                     {"owner_name", "Оля"},
                     {"federated", {{"side", "host"}, {"servers", servers}}}}),
       "от Оля", "users", "Открыт серверу x, Y", 0, false, false},
      {"mirror",
       project("e", {{"federated", {{"side", "mirror"}, {"server_name", "beta"}, {"owner_name", " "}, {"owner_handle", "ira"}}}}),
       "Проект на сервере beta · хозяин ira", "globe", "Проект на сервере beta · хозяин ira", 0, true, false},
      {"hosted, empty server list", project("f", {{"federated", {{"side", "host"}, {"servers", Json::array()}}}}), "",
       "", "", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = home::projectRowFacts(s, c.project);
    EXPECT_EQ(f.caption.toStdString(), c.caption);
    EXPECT_EQ(f.shareIcon.toStdString(), c.icon);
    EXPECT_EQ(f.shareTooltip.toStdString(), c.tooltip);
    EXPECT_EQ(f.shareCount, c.shareCount);
    EXPECT_EQ(f.mirror, c.mirror);
    EXPECT_EQ(f.draggable, c.draggable);
  }
}

TEST_F(SidebarModelTest, DropTests) {
  auto& s = make();
  AppStatePeer::setProjects(s,
                            Json::array({project("a"), project("b", {{"parent_id", "a"}}),
                                         project("c", {{"parent_id", "b"}}), project("other"),
                                         project("sh", {{"shared", true}}),
                                         project("mir", {{"federated", {{"side", "mirror"}}}})}));
  const auto projects = s.projects();
  auto p = [&](const char* id) { return *jsonRowWithId(projects, QString::fromUtf8(id)); };
  const std::optional<QString> top;
  auto id = [](const char* v) { return std::optional<QString>(QString::fromUtf8(v)); };
  struct ChatCase {
    const char* name;
    std::optional<QString> target;
    Json chat;
    bool accepted;
  };
  const ChatCase chats[] = {
      {"into a project", id("other"), chat("x", {{"project_id", "a"}}), true},
      {"onto its own project", id("a"), chat("x", {{"project_id", "a"}}), false},
      {"unfiled onto the recent area", top, chat("x"), false},
      {"filed onto the recent area", top, chat("x", {{"project_id", "a"}}), true},
      {"onto a shared project", id("sh"), chat("x"), false},
      {"onto a mirror project", id("mir"), chat("x"), false},
  };
  for (const auto& c : chats) EXPECT_EQ(home::chatDropAccepted(s, c.target, c.chat), c.accepted) << c.name;
  struct ProjectCase {
    const char* name;
    std::optional<QString> target;
    const char* moved;
    bool accepted;
  };
  const ProjectCase moves[] = {
      {"under another own project", id("other"), "b", true},
      {"onto itself", id("a"), "a", false},
      {"onto its child", id("b"), "a", false},
      {"onto a deeper descendant", id("c"), "a", false},
      {"onto its current parent", id("a"), "b", false},
      {"to the top level", top, "b", true},
      {"to the top level when there already", top, "a", false},
      {"into a shared project", id("sh"), "other", false},
      {"into a mirror project", id("mir"), "other", false},
  };
  for (const auto& c : moves) EXPECT_EQ(home::projectDropAccepted(s, c.target, p(c.moved)), c.accepted) << c.name;
}

TEST(SidebarModel, MetricsAndNames) {
  const auto narrow = home::SideMetrics::of(true), wide = home::SideMetrics::of(false);
  EXPECT_EQ((std::vector<int>{narrow.leadingWidth, narrow.gap, narrow.radius, narrow.titleInset}),
            (std::vector<int>{28, 14, 14, 54}));
  EXPECT_EQ((std::vector<int>{wide.leadingWidth, wide.gap, wide.radius, wide.titleInset}),
            (std::vector<int>{16, 8, 8, 36}));
  EXPECT_EQ(home::filterName(home::SidebarFilter::all), QStringLiteral("all"));
  EXPECT_EQ(home::filterName(home::SidebarFilter::running), QStringLiteral("running"));
  EXPECT_EQ(home::filterName(home::SidebarFilter::unread), QStringLiteral("unread"));
}

}  // namespace
