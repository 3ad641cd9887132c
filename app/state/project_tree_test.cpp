#include "state/project_tree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

using namespace project_tree;

namespace {

using Ids = std::vector<std::string>;

Json project(const char* id, Json parent = nullptr, Json lastActivity = nullptr, Json created = nullptr) {
  Json p = {{"id", id}, {"parent_id", parent}};
  if (!lastActivity.is_null()) p["last_activity_at"] = lastActivity;
  if (!created.is_null()) p["created_at"] = created;
  return p;
}

Json chat(const char* projectId, const char* lastUser, bool archived = false) {
  return {{"id", std::string("c-") + projectId}, {"project_id", projectId}, {"last_user_at", lastUser},
          {"archived", archived}};
}

std::string idOf(const Json& p) { return jsonString(p, "id").value_or("?").toStdString(); }

Ids idsOf(const std::vector<Json>& list) {
  Ids out;
  for (const Json& p : list) out.push_back(idOf(p));
  return out;
}

Ids rowsOf(const std::vector<TreeRow>& rows) {
  Ids out;
  for (const auto& r : rows) out.push_back(idOf(r.project) + ":" + std::to_string(r.depth));
  return out;
}

std::vector<Json> roots(int n) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back(project(("r" + std::to_string(i)).c_str()));
  return out;
}

}  // namespace

TEST(ProjectTreeTest, ParsesServerTimesAsInstants) {
  struct Case {
    Json value;
    const char* utc;  // nullptr: no time
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05.000Z"},
      {"2026-01-02T03:04:05.123456Z", "2026-01-02T03:04:05.123Z"},
      {"2026-01-02T03:04:05.5+00:00", "2026-01-02T03:04:05.500Z"},
      {"2026-01-02T03:04:05+03:00", "2026-01-02T00:04:05.000Z"},
      {"2026-01-02T03:04:05-0130", "2026-01-02T04:34:05.000Z"},
      {"2026-01-02 03:04Z", "2026-01-02T03:04:00.000Z"},
      {"", nullptr},
      {"yesterday", nullptr},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-01-02T25:00:00Z", nullptr},
      {"2026-01-02T03:04:05Z trailing", nullptr},
      {1767322800, nullptr},
      {nullptr, nullptr},
      {Json::array({"2026-01-02T03:04:05Z"}), nullptr},
  };
  for (const auto& c : cases) {
    const auto t = parseServerTime(c.value);
    if (!c.utc) {
      EXPECT_FALSE(t) << c.value.dump();
      continue;
    }
    ASSERT_TRUE(t) << c.value.dump();
    EXPECT_EQ(t->toUTC().toString(Qt::ISODateWithMs).toStdString(), c.utc) << c.value.dump();
  }
  // Without an offset the text is local time.
  const auto local = parseServerTime("2026-01-02T03:04:05");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
}

TEST(ProjectTreeTest, ComparesLaterFirstAndAbsentLast) {
  const auto early = parseServerTime("2026-01-01T00:00:00Z");
  const auto late = parseServerTime("2026-01-01T05:00:00+03:00");
  EXPECT_EQ(compareDesc(std::nullopt, std::nullopt), 0);
  EXPECT_GT(compareDesc(std::nullopt, early), 0);
  EXPECT_LT(compareDesc(early, std::nullopt), 0);
  EXPECT_LT(compareDesc(late, early), 0);
  EXPECT_GT(compareDesc(early, late), 0);
  EXPECT_EQ(compareDesc(parseServerTime("2026-01-01T03:00:00+03:00"), early), 0) << "one instant, two offsets";
}

TEST(ProjectTreeTest, SortsByActivity) {
  const char* old = "2020-01-01T00:00:00Z";
  const char* hourAgo = "2026-01-01T11:00:00Z";
  const char* now = "2026-01-01T12:00:00Z";
  struct Case {
    const char* name;
    std::vector<Json> projects;
    std::vector<Json> chats;
    Ids expected;
  };
  const Case cases[] = {
      {"no activity reported keeps the server order",
       {project("a", nullptr, nullptr, old), project("b", nullptr, nullptr, now)},
       {chat("a", now)},
       {"a", "b"}},
      {"unparsable activity counts as none reported",
       {project("a", nullptr, "soon"), project("b", nullptr, "")},
       {chat("b", now)},
       {"a", "b"}},
      {"one project", {project("a", nullptr, old)}, {}, {"a"}},
      {"a child's chat lifts its old parent above a project active an hour ago",
       {project("a", nullptr, hourAgo), project("p", nullptr, old), project("c", "p")},
       {chat("c", now)},
       {"p", "c", "a"}},
      {"equal activity keeps the given order, projects without any go last in order",
       {project("x"), project("a", nullptr, hourAgo), project("y"), project("b", nullptr, hourAgo),
        project("n", nullptr, now)},
       {},
       {"n", "a", "b", "x", "y"}},
      {"created_at later than last_activity_at counts",
       {project("a", nullptr, hourAgo), project("b", nullptr, old, now)},
       {},
       {"b", "a"}},
      {"archived chats and chats of other projects are ignored",
       {project("a", nullptr, hourAgo), project("b", nullptr, old)},
       {chat("b", now, true), chat("zzz", now)},
       {"a", "b"}},
      {"instants compare across offsets",
       {project("a", nullptr, "2026-01-01T10:00:00+03:00"), project("b", nullptr, "2026-01-01T08:00:00Z")},
       {},
       {"b", "a"}},
      {"a parent cycle ends",
       {project("a", "b", old), project("b", "a"), project("c", nullptr, hourAgo), project("s", "s", now)},
       {},
       {"s", "c", "a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(idsOf(sortProjectsByActivity(c.projects, c.chats)), c.expected) << c.name;
}

TEST(ProjectTreeTest, ActivityClimbsAtMost64Steps) {
  // p0 is the root, p70 the deepest; only the deepest has a fresh chat.
  std::vector<Json> projects{project("other", nullptr, "2026-01-01T00:00:00Z")};
  for (int i = 0; i <= 70; ++i) {
    const std::string id = "p" + std::to_string(i);
    const Json parent = i == 0 ? Json() : Json("p" + std::to_string(i - 1));
    projects.push_back(project(id.c_str(), parent, "2020-01-01T00:00:00Z"));
  }
  const auto sorted = sortProjectsByActivity(projects, {chat("p70", "2026-02-01T00:00:00Z")});
  const Ids ids = idsOf(sorted);
  // p70 and its 64 nearest ancestors (p6..p69) come first in list order.
  EXPECT_EQ(ids[0], "p6");
  EXPECT_EQ(ids[64], "p70");
  EXPECT_EQ(ids[65], "other");
  EXPECT_EQ(ids[66], "p0");
}

TEST(ProjectTreeTest, FlattensTheTree) {
  const std::vector<Json> tree{project("a"), project("a1", "a"), project("a1x", "a1"), project("b"),
                               project("b1", "b"), project("a2", "a")};
  struct Case {
    const char* name;
    std::vector<Json> projects;
    std::optional<QSet<QString>> open;
    Ids expected;
  };
  const Case cases[] = {
      {"all unfolded", tree, std::nullopt, {"a:0", "a1:1", "a1x:2", "a2:1", "b:0", "b1:1"}},
      {"empty set lists the roots", tree, QSet<QString>{}, {"a:0", "b:0"}},
      {"a folded child hides its branch", tree, QSet<QString>{"a", "a1x"}, {"a:0", "a1:1", "a2:1", "b:0"}},
      {"an unfolded child under a folded parent stays hidden", tree, QSet<QString>{"a1"}, {"a:0", "b:0"}},
      {"a missing parent makes a root", {project("x", "gone"), project("y", "x")}, std::nullopt, {"x:0", "y:1"}},
      {"a child listed before its parent", {project("c", "p"), project("p")}, std::nullopt, {"p:0", "c:1"}},
      {"own parent: listed once at depth 0", {project("s", "s"), project("r")}, std::nullopt, {"r:0", "s:0"}},
      {"a two-project cycle, first open",
       {project("x", "y"), project("y", "x")},
       QSet<QString>{"x"},
       {"x:0", "y:1"}},
      {"a two-project cycle, first folded", {project("x", "y"), project("y", "x")}, QSet<QString>{"y"}, {"x:0"}},
      {"a cycle's other branches start at depth 1",
       {project("x", "y"), project("y", "x"), project("z", "x"), project("z1", "z")},
       std::nullopt,
       {"x:0", "y:1", "z:1", "z1:2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(flattenTree(c.projects, c.open)), c.expected) << c.name;
}

TEST(ProjectTreeTest, ChoosesTheRootsToShow) {
  auto all = roots(9);
  all.push_back(project("deep", "r8"));
  all.push_back(project("orphan", "elsewhere"));
  all.push_back(project("under2", "r2"));
  struct Case {
    const char* name;
    int roots;
    bool expanded;
    std::optional<QString> active;
    Ids folded;
    Ids shown;
  };
  const Case cases[] = {
      {"five roots all shown", 5, false, std::nullopt, {}, {"r1", "r2", "r3", "r4", "r5"}},
      {"six roots fold one", 6, false, std::nullopt, {"r6"}, {"r1", "r2", "r3", "r4", "r5"}},
      {"expanded shows all", 7, true, QString("deep"), {}, {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}},
      {"active under the eighth root",
       9,
       false,
       QString("deep"),
       {"r6", "r7", "r9"},
       {"r1", "r2", "r3", "r4", "r5", "r8"}},
      {"active root itself", 9, false, QString("r7"), {"r6", "r8", "r9"}, {"r1", "r2", "r3", "r4", "r5", "r7"}},
      {"active under a shown root", 7, false, QString("under2"), {"r6", "r7"}, {"r1", "r2", "r3", "r4", "r5"}},
      {"active root not among the roots", 7, false, QString("orphan"), {"r6", "r7"}, {"r1", "r2", "r3", "r4", "r5"}},
      {"unknown active id", 6, false, QString("nope"), {"r6"}, {"r1", "r2", "r3", "r4", "r5"}},
  };
  for (const auto& c : cases) {
    const auto got = projectsToShow(roots(c.roots), all, c.expanded, c.active);
    EXPECT_EQ(idsOf(got.folded), c.folded) << c.name;
    EXPECT_EQ(idsOf(got.shown), c.shown) << c.name;
  }
}

TEST(ProjectTreeTest, ChainsFromTheRoot) {
  const std::vector<Json> projects{project("a"), project("b", "a"), project("c", "b"), project("x", "y"),
                                   project("y", "x"), project("b", "a")};
  EXPECT_EQ(idsOf(projectChain(projects, "c")), (Ids{"a", "b", "c"}));
  EXPECT_EQ(idsOf(projectChain(projects, "a")), (Ids{"a"}));
  EXPECT_EQ(idsOf(projectChain(projects, "x")), (Ids{"y", "x"})) << "a cycle stops at a repeat";
  EXPECT_TRUE(projectChain(projects, "nope").empty());

  // A later record with the same id wins.
  const std::vector<Json> moved{project("a"), project("m", "a"), project("m")};
  EXPECT_EQ(idsOf(projectChain(moved, "m")), (Ids{"m"}));

  std::vector<Json> deep;
  for (int i = 0; i < 100; ++i)
    deep.push_back(project(("d" + std::to_string(i)).c_str(), i ? Json("d" + std::to_string(i - 1)) : Json()));
  const Ids chain = idsOf(projectChain(deep, "d99"));
  ASSERT_EQ(chain.size(), 64u);
  EXPECT_EQ(chain.front(), "d36");
  EXPECT_EQ(chain.back(), "d99");
}

TEST(ProjectTreeTest, FindsDescendants) {
  const std::vector<Json> projects{project("a"), project("b", "a"), project("c", "b"), project("d", "a"),
                                   project("e"), project("x", "y"), project("y", "x"), project("z", "y")};
  EXPECT_EQ(descendantsOf(projects, "a"), (QSet<QString>{"b", "c", "d"}));
  EXPECT_EQ(descendantsOf(projects, "c"), QSet<QString>{});
  EXPECT_EQ(descendantsOf(projects, "nope"), QSet<QString>{});
  EXPECT_EQ(descendantsOf(projects, "x"), (QSet<QString>{"x", "y", "z"})) << "a cycle leads back to the start";

  // A long chain is walked level by level without trouble.
  std::vector<Json> deep;
  for (int i = 0; i < 1000; ++i)
    deep.push_back(project(("d" + std::to_string(i)).c_str(), i ? Json("d" + std::to_string(i - 1)) : Json()));
  EXPECT_EQ(descendantsOf(deep, "d0").size(), 999);
}

TEST(ProjectTreeTest, TellsUnreadRows) {
  auto never = [](const Json&) { return false; };
  auto runningFlag = [](const Json& r) { return jsonTrue(r, "running"); };
  struct Case {
    const char* name;
    Json row;
    bool useRunning;
    std::optional<QString> open;
    bool unread;
  };
  const Case cases[] = {
      {"unread row", {{"id", "c1"}, {"unread", true}}, false, QString("c2"), true},
      {"read row", {{"id", "c1"}, {"unread", false}, {"marked_unread", true}}, false, std::nullopt, false},
      {"unread not a boolean", {{"id", "c1"}, {"unread", "true"}}, false, std::nullopt, false},
      {"running row", {{"id", "c1"}, {"unread", true}, {"running", true}}, true, std::nullopt, false},
      {"open chat unread only", {{"id", "c1"}, {"unread", true}, {"marked_unread", false}}, false, QString("c1"),
       false},
      {"open chat marked unread", {{"id", "c1"}, {"unread", true}, {"marked_unread", true}}, false, QString("c1"),
       true},
  };
  for (const auto& c : cases) {
    const std::function<bool(const Json&)> running =
        c.useRunning ? std::function<bool(const Json&)>(runningFlag) : never;
    EXPECT_EQ(isRowUnread(c.row, running, c.open), c.unread) << c.name;
  }
}

namespace {

Json titled(const char* id, const char* title, Json parent = nullptr) {
  return {{"id", id}, {"parent_id", parent}, {"title", title}};
}

Json row(const char* id, Json fields = Json::object()) {
  Json r = fields;
  r["id"] = id;
  return r;
}

const std::function<bool(const Json&)> runningFlag = [](const Json& r) { return jsonTrue(r, "running"); };

}  // namespace

TEST(ProjectTreeTest, PathsAndRevealFollowTheChain) {
  const std::vector<Json> projects{titled("a", "Работа"), titled("b", "Клиенты", "a"), titled("c", "Альфа", "b"),
                                   titled("x", "Икс", "y"), titled("y", "Игрек", "x")};
  EXPECT_EQ(projectPath(projects, "c"), QString::fromUtf8("Работа › Клиенты › Альфа"));
  EXPECT_EQ(projectPath(projects, "c", QStringLiteral(" / ")), QString::fromUtf8("Работа / Клиенты / Альфа"));
  EXPECT_EQ(projectsToReveal(projects, "c"), (QSet<QString>{"a", "b", "c"}));

  EXPECT_EQ(projectPath(projects, "nope"), QString());
  EXPECT_TRUE(projectsToReveal(projects, "nope").isEmpty());

  // A cycle: each project once.
  EXPECT_EQ(projectPath(projects, "x"), QString::fromUtf8("Игрек › Икс"));
  EXPECT_EQ(projectsToReveal(projects, "x"), (QSet<QString>{"x", "y"}));

  EXPECT_EQ(visibleProjectsForMatches(projects, {"c", "y", "nope"}), (QSet<QString>{"a", "b", "c", "x", "y"}));
  EXPECT_TRUE(visibleProjectsForMatches(projects, {}).isEmpty());
}

TEST(ProjectTreeTest, DecidesWhereAProjectMayMove) {
  const std::vector<Json> projects{project("a"), project("b", "a"), project("c", "b"), project("d")};
  struct Case {
    const char* id;
    std::optional<QString> parent;
    bool allowed;
  };
  const Case cases[] = {
      {"b", std::nullopt, true},      // a nested project to the top level
      {"a", std::nullopt, false},     // already at the top level
      {"b", QString("a"), false},     // its present parent
      {"a", QString("a"), false},     // under itself
      {"a", QString("c"), false},     // under a descendant
      {"a", QString("d"), true},
      {"c", QString("a"), true},
      {"d", QString("elsewhere"), true},  // the new parent need not be listed
      {"nope", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canMoveInto(projects, c.id, c.parent), c.allowed) << c.id << " → " << c.parent.value_or("top").toStdString();
}

TEST(ProjectTreeTest, SortsSidebarRowsInBands) {
  const Json rows = Json::array({
      row("plain-new", {{"last_user_at", "2026-03-01T12:00:00Z"}}),
      row("pinned-top", {{"pinned_top", true}, {"last_user_at", "2026-03-01T13:00:00Z"}}),
      row("pinned-old", {{"pinned_at", "2026-01-01T00:00:00Z"}}),
      row("pinned-bad", {{"pinned_at", "soon"}}),
      row("pinned-new", {{"pinned_at", "2026-02-01T00:00:00Z"}}),
      // Unread orders by the later of the two times.
      row("unread-upd", {{"unread", true}, {"last_user_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-03-01T15:00:00Z"}}),
      row("unread-user", {{"unread", true}, {"last_user_at", "2026-03-01T14:00:00Z"}}),
      row("running-unread", {{"running", true}, {"unread", true}}),
      // The open chat unread without a mark is not unread.
      row("open", {{"unread", true}, {"last_user_at", "2026-03-02T00:00:00Z"}}),
      // Other bands go by the last user message, the update only without one.
      row("plain-upd", {{"last_user_at", "2026-03-01T11:00:00Z"}, {"updated_at", "2026-03-09T00:00:00Z"}}),
      row("plain-only-upd", {{"updated_at", "2026-03-01T11:30:00Z"}}),
      row("plain-none"),
  });
  const std::vector<Json> input(rows.begin(), rows.end());
  EXPECT_EQ(idsOf(sortSidebarThreads(input, runningFlag, QString("open"))),
            (Ids{"running-unread", "unread-upd", "unread-user", "pinned-new", "pinned-old", "pinned-bad",
                 "pinned-top", "open", "plain-new", "plain-only-upd", "plain-upd", "plain-none"}));
  EXPECT_EQ(idsOf(sortSidebarThreads({row("only")}, runningFlag, std::nullopt)), Ids{"only"});
}

TEST(ProjectTreeTest, FoldedProjectShowsALimitAndKeepsTheOpenChat) {
  std::vector<Json> rows;
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "c" + std::to_string(i);
    rows.push_back(row(id.c_str(), {{"last_user_at", "2026-03-0" + std::to_string(10 - i) + "T00:00:00Z"}}));
  }
  const auto folded = projectChatsToShow(rows, false, runningFlag, std::nullopt);
  EXPECT_EQ(folded.hidden, 1);
  EXPECT_EQ(idsOf(folded.rows), (Ids{"c1", "c2", "c3", "c4", "c5"}));

  const auto open = projectChatsToShow(rows, false, runningFlag, QString("c6"));
  EXPECT_EQ(open.hidden, 0);
  EXPECT_EQ(idsOf(open.rows), (Ids{"c1", "c2", "c3", "c4", "c5", "c6"}));

  const auto unfolded = projectChatsToShow(rows, true, runningFlag, std::nullopt);
  EXPECT_EQ(unfolded.hidden, 0);
  EXPECT_EQ(unfolded.rows.size(), 6u);

  const auto eight = projectChatsToShow(rows, false, runningFlag, std::nullopt, 8);
  EXPECT_EQ(eight.hidden, 0);
  EXPECT_EQ(eight.rows.size(), 6u);
}

namespace {

// The peer script: named by the build, else found from this file's place
// (as compiled, relative to the build folder above bin/).
QString peerScript(const char* name) {
  QStringList places;
#ifdef VELMORA_PEERS_DIR
  places << QStringLiteral(VELMORA_PEERS_DIR);
#endif
  const QString here = QFileInfo(QString::fromUtf8(__FILE__)).path();
  places << here + QStringLiteral("/../../tests/peers")
         << QCoreApplication::applicationDirPath() + QStringLiteral("/../") + here + QStringLiteral("/../../tests/peers");
  for (const QString& dir : places) {
    const QString path = QDir(dir).filePath(QString::fromLatin1(name));
    if (QFileInfo::exists(path)) return QFileInfo(path).canonicalFilePath();
  }
  return {};
}

}  // namespace

TEST(ProjectTreeTest, SidebarOrderMatchesPythonsReadingOfTheTimes) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const QString script = peerScript("sort_rows.py");
  ASSERT_FALSE(script.isEmpty()) << "tests/peers/sort_rows.py not found";

  // Times in mixed offsets and precisions; one instant written three ways
  // ties and keeps input order.
  const Json rows = Json::array({
      row("z-plus3", {{"last_user_at", "2026-03-01T10:00:00+03:00"}}),
      row("z-utc", {{"last_user_at", "2026-03-01T07:00:00Z"}}),
      row("z-minus5", {{"last_user_at", "2026-03-01T02:00:00.000-05:00"}}),
      row("later-frac", {{"last_user_at", "2026-03-01T07:00:00.250Z"}}),
      row("earlier-frac", {{"last_user_at", "2026-03-01T06:59:59.999+00:00"}}),
      row("west", {{"last_user_at", "2026-02-28T23:30:00-08:00"}}),
      row("no-time"),
      row("bad-time", {{"last_user_at", "не дата"}}),
      row("upd-only", {{"updated_at", "2026-03-01T09:00:00.5+02:00"}}),
      row("unread-a", {{"unread", true}, {"last_user_at", "2026-03-01T01:00:00Z"}, {"updated_at", "2026-03-01T12:00:00+05:30"}}),
      row("unread-b", {{"unread", true}, {"last_user_at", "2026-03-01T06:45:00Z"}}),
      row("unread-none", {{"unread", true}}),
      row("open", {{"unread", true}, {"last_user_at", "2026-03-01T08:00:00+01:00"}}),
      row("open-marked", {{"unread", true}, {"marked_unread", true}}),
      row("pin-a", {{"pinned_at", "2026-01-05T00:00:00-03:00"}, {"last_user_at", "2026-03-05T00:00:00Z"}}),
      row("pin-b", {{"pinned_at", "2026-01-05T02:00:00Z"}}),
      row("pin-bad", {{"pinned_at", ""}}),
      row("pin-top", {{"pinned_top", true}, {"last_user_at", "2026-03-09T00:00:00Z"}}),
      row("run-old", {{"running", true}, {"last_user_at", "2025-12-31T23:59:59.5-01:00"}}),
      row("run-new", {{"running", true}, {"unread", true}, {"last_user_at", "2026-01-01T00:30:00+00:00"}}),
      row("run-none", {{"running", true}}),
  });
  const std::vector<Json> input(rows.begin(), rows.end());
  Ids ours;
  for (const Json& r : sortSidebarThreads(input, runningFlag, QString("open"))) ours.push_back(idOf(r));

  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(QByteArray::fromStdString(Json{{"open", "open"}, {"rows", rows}}.dump()));
  file.flush();
  QProcess peer;
  peer.start(python, {script, file.fileName()});
  ASSERT_TRUE(peer.waitForFinished(-1)) << peer.errorString().toStdString();
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const Json theirs = jsonParseOrDiscarded(peer.readAllStandardOutput());
  ASSERT_TRUE(theirs.is_array());
  Ids expected;
  for (const Json& id : theirs) expected.push_back(id.get<std::string>());
  EXPECT_EQ(ours, expected);
}

// Remembered answers along a chain give what a fresh walk from each id gives,
// whatever order the ids are asked in: deep chains past the walk's reach,
// loops, missing parents and ids only the archived list holds.
TEST(ProjectTreeTest, ArchivedAnswersMatchAFreshWalkInAnyOrder) {
  Json live = Json::array();
  const auto add = [&](const std::string& id, Json parent, bool archived = false) {
    Json p = {{"id", id}, {"parent_id", std::move(parent)}};
    if (archived) p["archived"] = true;
    live.push_back(std::move(p));
  };
  add("d0", nullptr, true);  // d1 … d39 below it, each under the one before
  for (int i = 1; i < 40; ++i) add("d" + std::to_string(i), "d" + std::to_string(i - 1));
  add("m0", "d35");  // joins the deep chain past the reach of some
  add("m1", "m0");
  add("n0", "d20");  // and within it
  add("x", "y");     // a loop, with a branch hanging below it
  add("y", "x");
  add("xb", "x");
  add("lost", "nowhere");
  add("held", nullptr);  // live, but the archived list holds the id
  add("below-held", "held");
  add("plain", nullptr);
  add("under-plain", "plain");
  add("empty-parent", "");
  const Json archived =
      Json::array({Json{{"id", "held"}}, Json{{"id", "gone"}, {"parent_id", nullptr}}});

  Ids asked{"nowhere", "gone", "", "xb"};
  for (const Json& p : live) asked.push_back(idOf(p));

  // The plain reading: at most 32 steps, a loop ends with false.
  const auto fresh = [&](const std::string& start) {
    std::set<std::string> met;
    std::string id = start;
    for (int step = 0; step < 32; ++step) {
      if (!met.insert(id).second) return false;
      const Json* p = nullptr;
      for (const Json* list : {&std::as_const(live), &archived})
        for (const Json& q : *list)
          if (!p && jsonString(q, "id") == QString::fromStdString(id)) p = &q;
      if (!p) return false;
      if (jsonTrue(*p, "archived") || jsonRowWithId(archived, QString::fromStdString(id)))
        return true;
      const auto parent = jsonNonEmpty(*p, "parent_id");
      if (!parent) return false;
      id = parent->toStdString();
    }
    return false;
  };
  EXPECT_TRUE(fresh("d31"));
  EXPECT_FALSE(fresh("d32"));
  EXPECT_FALSE(fresh("m0"));  // d0 is 36 steps up
  EXPECT_TRUE(fresh("n0"));

  std::mt19937 shuffle(7);
  for (int round = 0; round < 40; ++round) {
    Ids order = asked;
    if (round == 1) std::reverse(order.begin(), order.end());
    if (round > 1) std::shuffle(order.begin(), order.end(), shuffle);
    const ArchivedProjects known(live, archived);
    for (const auto& id : order) {
      const bool want = !id.empty() && fresh(id);
      ASSERT_EQ(known.contains(QString::fromStdString(id)), want) << id << " in round " << round;
    }
  }
}
