// The local server's seeded account loads through the app's own start: every
// list has the shape the session reads, and every sidebar section has
// something to show. The main window's own routes of the fake server (search
// and the assistant's chat) answer as the app expects.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <set>

#include "api/api_error.h"
#include "api/task_summary_api.h"
#include "core/url_path.h"
#include "fake_actions.h"
#include "fake_attachments.h"
#include "fake_federation.h"
#include "fake_home.h"
#include "fake_limits.h"
#include "fake_messages.h"
#include "fake_overview.h"
#include "fake_project_pages.h"
#include "fake_seed.h"
#include "fake_voice.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "chat/chat_test_hooks.h"
#include "home/home.h"
#include "home/sidebar_column.h"
#include "state/app_state_test_fixture.h"
#include "state/federation.h"
#include "state/live_turn.h"
#include "core/image_dimensions.h"
#include "state/session_companions.h"
#include "dialogs/chat_actions_shared.h"
#include "model_picker/model_choice.h"
#include "model_picker/model_sheet.h"
#include "home/day_groups.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "api_peer.h"

namespace {

using namespace apptest;

class SeededServer : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::seedDemo(*auth, *chats);
  }
};

TEST_F(SeededServer, StartLoadsEverySeededList) {
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(AppStatePeer::started(state));
  EXPECT_EQ(state.me.value("display_name", ""), vtest::DemoAccount::displayName);

  const auto threads = ids(state.threads());
  EXPECT_GE(threads.size(), 8u);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), "c-birthday"), 0) << "archived stays out";
  const auto projects = ids(state.projects());
  EXPECT_EQ(projects.size(), 11u);
  // Every chat's project is a seeded project.
  for (const auto& row : state.threads()) {
    if (!row["project_id"].is_string()) continue;
    EXPECT_EQ(std::count(projects.begin(), projects.end(), row["project_id"].get<std::string>()), 1)
        << row.dump();
  }
  EXPECT_EQ(QSet<std::string>(threads.begin(), threads.end()).size(), threads.size()) << "ids are unique";

  ASSERT_TRUE(eventually(
      [&] { return state.machines().size() == 2 && !AppStatePeer::modelsData(state).is_null(); }));
  EXPECT_GE(AppStatePeer::modelsData(state)["models"].size(), 2u);

  // The home's sidebar names her by the account's display name.
  AppTheme::install(kavriTheme(Brightness::light));
  chattest::fillChatScreenParts(*wiring);
  {
    Home home(SessionParts{.state = &state}, {});
    home.state()->rebuild();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(home.state()->column()->view().displayName, QString::fromUtf8(vtest::DemoAccount::displayName));
  }
  AppTheme::uninstall();
}

// Seeded in the first minute of a day, today's chats still fall on today.
TEST_F(AppStateTest, TheSeedsTodayStaysTodayRightAfterMidnight) {
  const QDateTime now(QDate(2026, 12, 31), QTime(0, 0, 30));
  vtest::seedDemo(*auth, *chats, std::chrono::system_clock::from_time_t(std::time_t(now.toSecsSinceEpoch())));
  std::vector<Json> recent;
  for (const Json& row : chats->threads())
    if (!row["project_id"].is_string() && !row.contains("pinned_at") && !row.value("shared", false))
      recent.push_back(row);
  const auto groups = home_library::byDay(recent, now);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.front().title, QStringLiteral("Сегодня"));
  QStringList today;
  for (const Json& chat : groups.front().chats) today << QString::fromStdString(chat.value("id", ""));
  today.sort();
  EXPECT_EQ(today, (QStringList{"c-backup", "c-german", "c-stain"}));
}

TEST_F(SeededServer, EverySidebarSectionHasSomethingToShow) {
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(AppStatePeer::started(state));

  std::map<std::string, Json> byId;
  for (const auto& p : state.projects()) byId[p.value("id", "")] = p;
  // Six own projects at the top, so one hides under "Ещё 1"; a chain two
  // levels deep; one shared project with its owner.
  int ownRoots = 0, shared = 0, deepest = 0;
  for (const auto& [id, p] : byId) {
    if (chat_actions::isSharedProject(p)) {
      ++shared;
      EXPECT_FALSE(p.value("owner_name", "").empty());
      continue;
    }
    if (!p["parent_id"].is_string()) ++ownRoots;
    int depth = 0;
    for (Json at = p; at["parent_id"].is_string() && depth < 10; at = byId[at["parent_id"].get<std::string>()])
      ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(ownRoots, 6);
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(deepest, 2);

  std::map<std::string, int> perProject;
  std::vector<Json> recent;
  int pinnedTop = 0, pinnedHere = 0, sharedChats = 0, running = 0, unread = 0;
  for (const auto& row : state.threads()) {
    if (row["project_id"].is_string()) ++perProject[row["project_id"].get<std::string>()];
    if (jsonTrue(row, "pinned_top")) ++pinnedTop;
    if (jsonTrue(row, "running")) ++running;
    if (state.isThreadUnread(row)) ++unread;
    const bool loose = !row["project_id"].is_string();
    if (loose && jsonTrue(row, "shared")) {
      ++sharedChats;
      EXPECT_FALSE(row.value("owner_name", "").empty());
    } else if (loose && row.contains("pinned_at") && !jsonTrue(row, "pinned_top")) {
      ++pinnedHere;
    } else if (loose && !row.contains("pinned_at")) {
      recent.push_back(row);
    }
  }
  EXPECT_GE(pinnedTop, 2);
  EXPECT_GE(pinnedHere, 1);
  EXPECT_GE(sharedChats, 1);
  EXPECT_GE(running, 2);
  EXPECT_GE(unread, 3);
  EXPECT_GE(std::max_element(perProject.begin(), perProject.end(),
                             [](auto& a, auto& b) { return a.second < b.second; })
                ->second,
            9);
  // More than ten recent chats, across every day group.
  EXPECT_GT(recent.size(), 10u);
  QStringList groups;
  for (const auto& g : home_library::byDay(recent)) groups << g.title;
  EXPECT_EQ(groups, (QStringList{"Сегодня", "Вчера", "На этой неделе", "В этом месяце", "Ранее"}));

  runTask(AppStatePeer::loadArchived(state));
  EXPECT_GE(ids(AppStatePeer::archivedThreads(state)).size(), 1u);
  EXPECT_EQ(ids(state.archivedProjects), (std::vector<std::string>{"p-moving"}));
}

// Every chat the seeded lists show opens: none answers 404.
TEST_F(SeededServer, EveryListedChatOpens) {
  vtest::FakeOverview overview(server, *auth);
  vtest::FakeProjectPages pages(server, *auth);
  vtest::seedDemoProjectPages(*chats, pages, overview);
  std::vector<std::string> missing;
  for (const auto& row : chats->threads())
    if (!chats->hasChat(row.value("id", ""))) missing.push_back(row.value("id", ""));
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  server.stop();
}

// The overview's running task and its chat agree: the chat's reply runs, and
// its action waits for the user as the overview says.
TEST_F(SeededServer, TheOverviewsWaitingActionIsTheChatsOwn) {
  vtest::FakeOverview overview(server, *auth);
  vtest::FakeProjectPages pages(server, *auth);
  vtest::FakeTurns turns(*auth);
  vtest::FakeActions actions(server, *auth);
  vtest::seedDemoProjectPages(*chats, pages, overview);
  vtest::seedDemoTilesTask(turns, actions);
  auto& state = makeState();
  runTask(state.start());
  auto listed = runTask(TaskSummaryApi(api).listOverview());
  ASSERT_TRUE(listed);
  const auto tiles = std::find_if(listed->running.begin(), listed->running.end(),
                                  [](const OverviewTaskItem& i) { return i.id == "c-tiles"; });
  ASSERT_NE(tiles, listed->running.end());
  ASSERT_TRUE(tiles->liveAction);
  const Json* row = jsonRowWithId(state.threads(), QStringLiteral("c-tiles"));
  ASSERT_TRUE(row);
  runTask(state.openThread(*row));
  ASSERT_TRUE(eventually([&] {
    const LiveTurn* t = AppStatePeer::followedTurn(state);
    return t && t->actions.contains(QStringLiteral("c-tiles-a1"));
  }));
  const Json action = *AppStatePeer::followedTurn(state)->actions.find(QStringLiteral("c-tiles-a1"));
  EXPECT_EQ(action["status"], "waiting");
  EXPECT_EQ(jsonString(action, "summary"), tiles->liveAction->summary);
  EXPECT_EQ(jsonString(action, "tool"), tiles->liveAction->tool);
  state.dispose();
  server.stop();
}

// The task overview and the sidebar's «В работе» count the same chats, also
// once another chat starts running; the detailed items stay one each.
TEST_F(SeededServer, TaskOverviewListsTheChatsTheSidebarCounts) {
  vtest::FakeOverview overview(server, *auth);
  vtest::FakeProjectPages pages(server, *auth);
  vtest::seedDemoProjectPages(*chats, pages, overview);
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(AppStatePeer::started(state));
  TaskSummaryApi tasks(api);
  const auto idsOf = [](const std::vector<OverviewTaskItem>& items) {
    std::multiset<std::string> out;
    for (const auto& item : items) out.insert(item.id.toStdString());
    return out;
  };
  const auto runningRows = [&] {
    std::multiset<std::string> out;
    for (const auto& row : state.threads())
      if (jsonTrue(row, "running")) out.insert(row.value("id", ""));
    return out;
  };

  auto first = runTask(tasks.listOverview());
  ASSERT_TRUE(first);
  EXPECT_EQ(idsOf(first->running), runningRows());
  EXPECT_EQ(int(first->running.size()), state.runningThreadsCount());
  EXPECT_GE(first->running.size(), 2u);
  const auto unread = idsOf(first->unread);
  EXPECT_EQ(unread.count("c-voice"), 1u);
  EXPECT_EQ(std::set<std::string>(unread.begin(), unread.end()).size(), unread.size()) << "each chat once";
  const auto tiles = std::find_if(first->running.begin(), first->running.end(),
                                  [](const OverviewTaskItem& i) { return i.id == "c-tiles"; });
  ASSERT_NE(tiles, first->running.end());
  EXPECT_EQ(tiles->projectPath, QStringLiteral("Дом › Ремонт › Кухня"));

  FakeJson rows = chats->threads();
  for (auto& row : rows)
    if (row.value("id", "") == "c-paint") row["running"] = true;
  chats->setThreads(rows);
  runTask(state.loadThreads());
  auto second = runTask(tasks.listOverview());
  ASSERT_TRUE(second);
  EXPECT_EQ(idsOf(second->running).count("c-paint"), 1u);
  EXPECT_EQ(int(second->running.size()), state.runningThreadsCount());
  server.stop();  // the overview follows the chat rows until here
}

TEST_F(AppStateTest, SeedAddsManyChatsAndPagedListsOnRequest) {
  vtest::seedDemo(*auth, *chats, vtest::DemoOptions{.manyChats = 10000, .paged = true});
  const auto rows = chats->threads();
  QSet<std::string> seen;
  for (const auto& row : rows) seen.insert(row.value("id", ""));
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_GE(rows.size(), 10000u);
  auto& state = makeState();
  runTask(state.start());
  EXPECT_TRUE(state.threadPaging());
}

// ---- What the composer reads ----------------------------------------------------

TEST_F(SeededServer, ModelsStartOnAutoAndOfferTheirEfforts) {
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(eventually([&] { return !state.modelsMissing; }));
  EXPECT_EQ(state.composerModel, QStringLiteral("auto"));
  EXPECT_TRUE(jsonTrue(state.currentModel(), "auto"));
  EXPECT_EQ(jsonString(state.currentModel(), "label"), QStringLiteral("Авто"));
  EXPECT_FALSE(effortChoice(state));
  for (const Json& m : state.modelList()) {
    SCOPED_TRACE(m.dump());
    EXPECT_FALSE(jsonString(m, "provider").value_or(QString()).isEmpty());
    if (!jsonTrue(m, "auto")) {
      EXPECT_NE(jsonString(m, "label")->indexOf(QStringLiteral(" · ")), -1);
    }
  }

  struct Case {
    const char* id;
    QStringList efforts;  // empty: no choice
    const char* selected;
    const char* shortLabel;
  };
  for (const Case& c : {
           Case{"claude/sonnet", {"low", "medium", "high"}, "medium", "Claude Sonnet 4.5"},
           Case{"chatgpt/gpt-5", {"minimal", "low", "medium", "high"}, "medium", "OpenAI GPT-5"},
           Case{"openrouter/deepseek-chat", {"off", "on"}, "off", "DeepSeek V3.1"},
           Case{"gemini2/flash", {}, "", "Gemini 2.5 Flash"},
       }) {
    SCOPED_TRACE(c.id);
    runTask(AppStatePeer::chooseModel(state, QString::fromUtf8(c.id)));
    const auto choice = effortChoice(state);
    EXPECT_EQ(choice ? choice->efforts : QStringList(), c.efforts);
    if (choice) {
      EXPECT_EQ(choice->selected, QString::fromUtf8(c.selected));
    }
    EXPECT_EQ(shortModel(*jsonString(state.currentModel(), "label")), QString::fromUtf8(c.shortLabel));
  }
  // The hidden model is offered only while chosen; the one that sees no
  // pictures names one that does.
  const auto offered = [&] {
    const auto list = ids(pickableModels(state));
    return std::count(list.begin(), list.end(), "claude/sonnet-3-7");
  };
  EXPECT_EQ(offered(), 0);
  runTask(AppStatePeer::chooseModel(state, QStringLiteral("claude/sonnet-3-7")));
  EXPECT_EQ(offered(), 1);
  const Json* deepseek = jsonRowWithId(state.modelList(), QStringLiteral("openrouter/deepseek-chat"));
  ASSERT_TRUE(deepseek);
  EXPECT_TRUE(pictureHint(*deepseek, state.modelList(), {QStringLiteral("чек.jpg")}));
}

TEST_F(SeededServer, LimitsAndProviderFactsLoadForEachProvider) {
  vtest::FakeLimits limits(*auth);
  vtest::seedDemoLimits(limits);
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(eventually([&] { return !state.modelsMissing; }));
  runTask(state.freshLimits());
  const auto model = [&](const char* id) { return *jsonRowWithId(state.modelList(), QString::fromUtf8(id)); };
  struct Case {
    const char* provider;
    const char* model;
    double used;
    const char* shortName;
    const char* label;
  };
  for (const Case& c : {Case{"claude", "claude/opus", 62, "7 д", "неделя (opus)"},
                        Case{"claude", "claude/sonnet", 41, "7 д", "неделя"},
                        Case{"chatgpt", "chatgpt/gpt-5", 28.4, "7 д", "неделя"}}) {
    SCOPED_TRACE(c.model);
    const auto limit =
        modelLimit(AppStatePeer::limits(state), QString::fromUtf8(c.provider), model(c.model));
    ASSERT_TRUE(limit);
    EXPECT_DOUBLE_EQ(limit->used, c.used);
    EXPECT_EQ(limit->shortName, QString::fromUtf8(c.shortName));
    EXPECT_EQ(limit->label, QString::fromUtf8(c.label));
  }
  for (const char* provider : {"gemini2", "openrouter"}) {
    runTask(state.freshChipFacts(QString::fromUtf8(provider)));
    EXPECT_FALSE(state.chipFactsNeedRefresh(QString::fromUtf8(provider))) << provider;
  }
  EXPECT_EQ(
      AppStatePeer::chipFacts(state).value(QStringLiteral("router:openrouter"))["balance"]["usd"],
      7.58);
  limits.releaseAll();
}

class SeededFederation : public SeededServer {
 protected:
  void SetUp() override {
    SeededServer::SetUp();
    sending = std::make_unique<vtest::FakeSending>(server, *auth, *chats);
    federation = std::make_unique<vtest::FakeFederation>(server, *auth);
    vtest::seedDemoFederation(*federation, *sending);
  }
  void TearDown() override {
    sending->releaseAll();
    federation->releaseAll();
    SeededServer::TearDown();
  }
  std::unique_ptr<vtest::FakeSending> sending;
  std::unique_ptr<vtest::FakeFederation> federation;
};

TEST_F(SeededFederation, MirrorChatsAnswerAsTheirLinksAllow) {
  using vtest::DemoFederatedChats;
  const auto fed = [&](const char* id) { return *FedChat::of(chats->thread(id)); };
  EXPECT_TRUE(fed(DemoFederatedChats::withAi).ai && fed(DemoFederatedChats::withAi).aiOwn);
  EXPECT_FALSE(fed(DemoFederatedChats::peopleOnly).ai);
  EXPECT_TRUE(fed(DemoFederatedChats::suspended).suspended());
  for (const char* id : {DemoFederatedChats::withAi, DemoFederatedChats::peopleOnly, DemoFederatedChats::suspended,
                         DemoFederatedChats::sponsored}) {
    EXPECT_TRUE(fed(id).mirror()) << id;
    EXPECT_FALSE(fed(id).serverName.isEmpty()) << id;
  }

  // The sponsored chat sends with the host's model, whose budget is spent.
  auto& s = makeState();
  runTask(s.start());
  ASSERT_TRUE(eventually([&] { return !s.modelsMissing; }));
  runTask(s.openThread(chats->thread(DemoFederatedChats::sponsored)));
  ASSERT_TRUE(eventually([&] { return s.fedSponsor() && s.fedSponsor()->usable(); }));
  EXPECT_EQ(s.fedHostModel(), QStringLiteral("host:claude/sonnet"));
  EXPECT_FALSE(s.fedOwnAllowed());
  ASSERT_TRUE(s.post(QStringLiteral("Сколько стоит хорошая кофемашина?")));
  ASSERT_TRUE(eventually([&] { return s.fedBudgetPrompt.has_value(); }));
  EXPECT_EQ(s.fedBudgetPrompt->chatId, QString::fromUtf8(DemoFederatedChats::sponsored));
  ASSERT_TRUE(s.fedBudgetPrompt->remaining);
  EXPECT_EQ(s.fedBudgetPrompt->remaining->words(), QStringLiteral("осталось 0 ходов сегодня, $1.20 в этом месяце"));

  // The suspended link takes no writes; the people-only chat takes messages.
  const auto send = [&](const char* chat, const char* id) -> QString {
    try {
      runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/") + QString::fromUtf8(chat) +
                                                    QStringLiteral("/messages"),
                        Json{{"id", id}, {"text", "Привет"}, {"model", nullptr}}));
      return QStringLiteral("ok");
    } catch (const ApiError& e) {
      return e.message;
    }
  };
  EXPECT_EQ(send(DemoFederatedChats::suspended, "f1"), QStringLiteral("federation_suspended"));
  EXPECT_EQ(send(DemoFederatedChats::peopleOnly, "f2"), QStringLiteral("ok"));
}

// Every chat of the sidebar takes a message, also one whose history is empty.
TEST_F(SeededFederation, EverySeededChatTakesAMessage) {
  const Json rows = runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads?all=true")));
  const Json& list = rows.is_array() ? rows : rows["threads"];
  ASSERT_TRUE(list.is_array());
  ASSERT_GT(list.size(), 20u);
  int n = 0;
  for (const Json& row : list) {
    const QString id = QString::fromStdString(row.value("id", std::string()));
    if (id == QString::fromUtf8(vtest::DemoFederatedChats::suspended)) continue;  // read only, above
    SCOPED_TRACE(id.toStdString());
    const Json answer = runTask(api->call(
        QStringLiteral("POST"), QStringLiteral("/v1/threads/") + id + QStringLiteral("/messages"),
        Json{{"id", "seed-check-" + std::to_string(++n)}, {"text", "Привет"}, {"model", nullptr}}));
    EXPECT_TRUE(answer.contains("message"));
  }
}

// ---- The long chat --------------------------------------------------------------

using vtest::DemoLongChat;

// The stored messages of a seeded chat.
FakeJson storedMessages(vtest::FakeChats& chats, const std::string& id) {
  FakeJson out;
  chats.changeChat(id, [&](vtest::FakeChat& c) { out = c.messages; });
  return out;
}

TEST_F(SeededServer, LongChatHoldsMonthsOfVariedMessagesInSeqOrder) {
  const FakeJson all = storedMessages(*chats, DemoLongChat::id);
  ASSERT_EQ(all.size(), std::size_t(DemoLongChat::messages));
  EXPECT_EQ(chats->thread(DemoLongChat::id).value("title", ""), DemoLongChat::title);
  int longCode = 0, links = 0, lists = 0, quotes = 0, albums = 0, pdfs = 0, pictures = 0, voices = 0;
  QDateTime previous;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const FakeJson& m = all[i];
    ASSERT_EQ(m["seq"], i + 1);
    ASSERT_EQ(m["role"], i % 2 ? "assistant" : "user");
    const QDateTime at = QDateTime::fromString(QString::fromStdString(m["created_at"]), Qt::ISODate);
    ASSERT_TRUE(at.isValid()) << m.dump();
    ASSERT_TRUE(!previous.isValid() || at >= previous) << m["id"];
    previous = at;
    const std::string text = m["text"];
    ASSERT_FALSE(text.empty());
    if (text.size() > 2000 && text.find("```") != std::string::npos) ++longCode;
    if (text.find("](https://") != std::string::npos) ++links;
    if (text.find("\n- ") != std::string::npos) ++lists;
    if (m.contains("reply_to")) {
      ++quotes;
      EXPECT_EQ(m["reply_to_id"], m["reply_to"]["id"]);
    }
    if (m.contains("attachments")) {
      int shown = 0;
      for (const auto& a : m["attachments"]) {
        shown += a["kind"] == "image";
        pdfs += a["mime"] == "application/pdf";
        voices += a["kind"] == "audio";
      }
      pictures += shown;
      albums += shown >= 2;
    }
  }
  EXPECT_GE(longCode, 3);
  EXPECT_GE(links, 3);
  EXPECT_GE(lists, 3);
  EXPECT_EQ(quotes, 1);
  EXPECT_EQ(albums, 1);
  EXPECT_EQ(pdfs, 1);
  EXPECT_EQ(voices, 3) << "spoken at build time";
  EXPECT_GE(pictures, 10);
  const QDateTime first = QDateTime::fromString(QString::fromStdString(all[0]["created_at"]), Qt::ISODate);
  EXPECT_GT(first.daysTo(previous), 60) << "day lines over months";
  EXPECT_LT(previous.daysTo(QDateTime::currentDateTimeUtc()), 7) << "the newest is recent";
}

TEST_F(SeededServer, LongChatOpensOnItsLastWindowAndPagesBack) {
  // The bundle carries the window's turns and records only.
  const Json last = runTask(api->call(QStringLiteral("GET"),
                                      QStringLiteral("/v1/threads/c-long/bundle?before=2147483647&limit=40")));
  ASSERT_EQ(last["messages"].size(), 40u);
  EXPECT_EQ(last["window_from"], 9961);
  EXPECT_EQ(last["next_seq"], 10001);
  EXPECT_TRUE(last["more_older"]);
  EXPECT_EQ(last["turns"].size(), 20u);
  EXPECT_EQ(last["usage"].size(), 20u);
  for (const auto& t : last["turns"]) EXPECT_GE(t["id"].get<std::string>(), "c-long-t4981");

  auto& state = makeState();
  runTask(state.start());
  runTask(state.openThread(chats->thread(DemoLongChat::id)));
  ASSERT_EQ(state.messages.size(), 40u);
  EXPECT_TRUE(state.moreOlder);
  runTask(state.loadOlder());
  runTask(state.loadOlder());
  ASSERT_EQ(state.messages.size(), 120u);
  for (std::size_t i = 0; i < state.messages.size(); ++i) EXPECT_EQ(state.messages[i]["seq"], 9881 + i);
  // Each reply's records: spent, context, duration, routing of automatic picks.
  const std::string turn = state.messages.back()["turn_id"];
  EXPECT_TRUE(state.spentByTurn[turn]["output"].is_number());
  EXPECT_TRUE(state.contextsByTurn[turn]["total"].is_number());
  EXPECT_TRUE(state.tookByTurn.contains(QString::fromStdString(turn)));
  EXPECT_FALSE(state.routeMetaByTurn.empty());
  EXPECT_FALSE(state.sourcesByTurn.empty());

  // The first page and below it.
  const Json oldest = runTask(
      api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/c-long/bundle?before=41&to_seq=41&limit=40")));
  ASSERT_EQ(oldest["messages"].size(), 40u);
  EXPECT_EQ(oldest["messages"][0]["seq"], 1);
  EXPECT_FALSE(oldest["more_older"]);
  EXPECT_EQ(oldest["turns"].size(), 20u);
  const Json none = runTask(api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/c-long/messages?before=1")));
  EXPECT_EQ(none, Json::array());
}

TEST_F(SeededServer, SeededAttachmentsDownloadAndOneFails) {
  vtest::FakeLimits limits(*auth);
  vtest::seedDemoAttachments(limits);
  int checked = 0;
  for (const auto& m : storedMessages(*chats, DemoLongChat::id)) {
    if (!m.contains("attachments")) continue;
    for (const auto& a : m["attachments"]) {
      const QString path = QStringLiteral("/v1/attachments/") + QString::fromStdString(a["id"]);
      SCOPED_TRACE(path.toStdString());
      const bool failingVoice =
          a["kind"] == "audio" && !vtest::demoVoices().empty() && a["id"] == vtest::demoVoices().back().id;
      if (a["id"] == DemoLongChat::brokenPicture || a["id"] == DemoLongChat::brokenAlbumPicture || failingVoice) {
        try {
          runTask(api->downloadBytes(path));
          ADD_FAILURE() << "downloaded";
        } catch (const ApiError& e) {
          EXPECT_EQ(e.status, 500);
        }
        continue;
      }
      const QByteArray bytes = runTask(api->downloadBytes(path));
      EXPECT_EQ(bytes.size(), a["size"].get<qsizetype>());
      if (a["kind"] == "image") {
        const auto dims = image_dims::peekImageDimensions(bytes);
        ASSERT_TRUE(dims);
        EXPECT_EQ(dims->width, a["width"]);
        EXPECT_EQ(dims->height, a["height"]);
        EXPECT_FALSE(QImage::fromData(bytes).isNull()) << "a PNG that decodes";
      } else if (a["kind"] == "audio") {
        EXPECT_EQ(bytes.mid(4, 4), "ftyp") << "an MP4 box";
        EXPECT_EQ(a["waveform"].size(), 48u);
        // Bars on the senders' dBFS scale: speech stands well above the 2 px floor.
        int tall = 0;
        for (const auto& level : a["waveform"]) tall += level.get<int>() >= 10;
        EXPECT_GE(tall, 24) << a["waveform"].dump();
        EXPECT_GT(a["seconds"].get<double>(), 1);
      } else {
        EXPECT_TRUE(bytes.startsWith("%PDF-"));
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 12);
}

// ---- Message and attachment routes ----------------------------------------------

class MessageRoutes : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    chats->setMe({{"id", "anna"}, {"chat_bundle", 1}});
    FakeJson shared = chatRow("c2");
    shared["shared"] = true;
    chats->setThreads(FakeJson::array({chatRow("c1"), shared}));
    vtest::FakeChat chat;
    for (int i = 1; i <= 4; ++i)
      chat.messages.push_back({{"id", "m" + std::to_string(i)},
                               {"seq", i},
                               {"role", i % 2 ? "user" : "assistant"},
                               {"text", "текст " + std::to_string(i)}});
    chats->putChat("c1", chat);
    chats->putChat("c2", chat);
    messages = std::make_unique<vtest::FakeMessages>(*auth, *chats);
    sending = std::make_unique<vtest::FakeSending>(server, *auth, *chats);
  }
  void TearDown() override {
    messages->releaseAll();
    sending->releaseAll();
    AppStateTest::TearDown();
  }
  // The status and detail of a POST.
  std::pair<int, QString> post(const std::string& path, const Json& body = Json::object()) {
    try {
      runTask(api->call(QStringLiteral("POST"), QString::fromStdString(path), body));
      return {200, {}};
    } catch (const ApiError& e) {
      return {e.status, e.message};
    }
  }
  std::vector<std::string> shown(const std::string& chat) { return ids(storedMessages(*chats, chat)); }

  std::unique_ptr<vtest::FakeMessages> messages;
  std::unique_ptr<vtest::FakeSending> sending;
};

TEST_F(MessageRoutes, HiddenMessageLeavesTheOpenChatOnItsReload) {
  auto& s = makeState();
  runTask(s.identify());
  s.currentThread = chatRow("c1");
  runTask(s.loadMessages());
  ASSERT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  // Not the last one: the known next seq and last id stay as they were.
  EXPECT_TRUE(runTask(s.hideMessage(s.messages[1])));
  EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m3", "m4"}));
  EXPECT_EQ(messages->hidden("c1"), std::vector<std::string>{"m2"});
  // Known again: the next reload is a plain tail.
  runTask(s.loadMessages());
  EXPECT_EQ(ids(s.messages), (std::vector<std::string>{"m1", "m3", "m4"}));

  messages->failRoute(vtest::FakeMessages::kHide, 403, "forbidden", 1);
  EXPECT_FALSE(runTask(s.hideMessage(s.messages[0])));
  EXPECT_EQ(s.notice, QStringLiteral("Скрывать сообщения может только владелец чата"));
  EXPECT_EQ(shown("c1"), (std::vector<std::string>{"m1", "m3", "m4"}));
}

TEST_F(MessageRoutes, HideAndEditRefuseWhatTheyCannotDo) {
  struct Case {
    const char* path;
    int status;
    const char* detail;
  };
  sending->setRunning("c2", true);
  for (const Case& c : {
           Case{"/v1/threads/c1/messages/m3/hide", 200, ""},
           Case{"/v1/threads/c1/messages/m3/hide", 200, ""},  // again: as the first time
           Case{"/v1/threads/c1/messages/nope/hide", 404, "not_found"},
           Case{"/v1/threads/c9/messages/m1/hide", 404, "not_found"},
           Case{"/v1/threads/c2/messages/m1/hide", 403, "forbidden"},
           Case{"/v1/threads/c1/messages/m2/edit", 409, "conflict"},  // a reply
           Case{"/v1/threads/c1/messages/m3/edit", 404, "not_found"},  // hidden above
           Case{"/v1/threads/c2/messages/m1/edit", 409, "turn_in_progress"},
       }) {
    SCOPED_TRACE(c.path);
    const auto [status, detail] = post(c.path, {{"id", std::string("e-") + c.path}, {"text", "иначе"}});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(detail.toStdString(), c.detail);
  }
  EXPECT_EQ(shown("c1"), (std::vector<std::string>{"m1", "m2", "m4"}));
  EXPECT_EQ(shown("c2"), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));

  sending->failRoute(vtest::FakeSending::kEdit, 409, "conflict", 1);
  EXPECT_EQ(post("/v1/threads/c1/messages/m1/edit", {{"id", "e1"}, {"text", "иначе"}}).first, 409);
  EXPECT_EQ(shown("c1"), (std::vector<std::string>{"m1", "m2", "m4"})) << "a forced conflict changes nothing";
  const Json answer = runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/threads/c1/messages/m1/edit"),
                                        Json{{"id", "e2"}, {"text", "иначе"}}));
  EXPECT_EQ(answer["message"]["text"], "иначе");
  EXPECT_EQ(answer["turn"]["id"], "t-e2");
  EXPECT_EQ(shown("c1"), std::vector<std::string>{"m1"});
}

TEST_F(MessageRoutes, SentAttachmentsComeBackWithTheMessage) {
  vtest::FakeAttachments attachments(server, *auth);
  sending->findAttachments([&](const std::string& id) { return attachments.recordOf(id); });
  const Json record = runTask(api->callBytes(QStringLiteral("/v1/attachments?name=%D1%84%D0%BE%D1%82%D0%BE.PNG"),
                                             QByteArray("PNGBYTES"), QStringLiteral("image/png")));
  const std::string id = record["id"];
  EXPECT_EQ(post("/v1/threads/c1/messages", {{"id", "s1"}, {"text", "вот"}, {"attachments", {id, "att-404"}}}),
            (std::pair<int, QString>{422, QStringLiteral("invalid_attachments")}));
  EXPECT_EQ(post("/v1/threads/c1/messages", {{"id", "s2"}, {"text", "вот"}, {"attachments", {id}}}).first, 200);

  auto& s = makeState();
  runTask(s.identify());
  s.currentThread = chatRow("c1");
  runTask(s.loadMessages());
  ASSERT_EQ(ids(s.messages).back(), "s2");
  const Json& kept = s.messages.back()["attachments"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["id"], id);
  EXPECT_EQ(kept[0]["name"], "фото.PNG");
  EXPECT_EQ(kept[0]["size"], 8);
  EXPECT_EQ(kept[0]["kind"], "image");
  attachments.releaseAll();
}

TEST_F(AppStateTest, AttachmentsComeInRangesIncludingUploadedOnes) {
  vtest::FakeLimits limits(*auth);
  vtest::FakeAttachments attachments(server, *auth);
  limits.findAttachments([&](const std::string& id) { return attachments.bytesOf(id); });
  std::string big(600'001, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 251);
  limits.putAttachment("big", big);
  server.clearRequests();
  EXPECT_EQ(runTask(api->downloadBytes(QStringLiteral("/v1/attachments/big"))).toStdString(), big);
  std::vector<std::string> ranges;
  for (const auto& r : server.requests())
    if (r.path == "/v1/attachments/big") ranges.push_back(r.header("Range"));
  ASSERT_GE(ranges.size(), 2u) << "in pieces";
  EXPECT_EQ(ranges[0].rfind("bytes=0-", 0), 0u) << ranges[0];
  // A piece from the middle, and one past the end.
  auto client = ApiPeer::_acquireMediaClient(*api);
  const auto piece = runTask(ApiPeer::_range(*api, QStringLiteral("/v1/attachments/big"), 100, 199, std::nullopt, client));
  const auto past = runTask(ApiPeer::_range(*api, QStringLiteral("/v1/attachments/big"), 600'001, 700'000, std::nullopt, client));
  ApiPeer::_releaseMediaClient(*api, client, false);
  const auto contentRange = [](const Api::Answer& a) {
    for (const auto& [k, v] : a.headers)
      if (k.toLower() == "content-range") return v.toStdString();
    return std::string();
  };
  EXPECT_EQ(piece.status, 206);
  EXPECT_EQ(piece.body.toStdString(), big.substr(100, 100));
  EXPECT_EQ(contentRange(piece), "bytes 100-199/600001");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(contentRange(past), "bytes */600001");

  const Json record = runTask(api->callBytes(QStringLiteral("/v1/attachments?name=a.png"), QByteArray("PNGBYTES"),
                                             QStringLiteral("image/png")));
  const QString path = QStringLiteral("/v1/attachments/") + QString::fromStdString(record["id"]);
  EXPECT_EQ(runTask(api->downloadBytes(path)), QByteArray("PNGBYTES"));
  limits.failAttachment(record["id"], 500);
  EXPECT_THROW(runTask(api->downloadBytes(path)), ApiError);
  limits.failAttachment(record["id"], 0);
  EXPECT_EQ(runTask(api->downloadBytes(path)), QByteArray("PNGBYTES"));
  EXPECT_THROW(runTask(api->downloadBytes(QStringLiteral("/v1/attachments/none"))), ApiError);
  limits.releaseAll();
  attachments.releaseAll();
}

// ---- The main window's routes ------------------------------------------------

class FakeHomeRoutes : public SeededServer {
 protected:
  void SetUp() override {
    SeededServer::SetUp();
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
  }
  void TearDown() override {
    home->releaseAll();
    SeededServer::TearDown();
  }
  Json get(const QString& path) {
    auto call = api->call(QStringLiteral("GET"), path);
    return runTask(std::move(call));
  }
  // The ids of the hits by match kind.
  static std::pair<std::vector<std::string>, std::vector<std::string>> split(const Json& hits) {
    std::vector<std::string> titles, messages;
    for (const auto& h : hits) (h["match"] == "title" ? titles : messages).push_back(h["thread_id"]);
    return {titles, messages};
  }
  std::unique_ptr<vtest::FakeHome> home;
};

TEST_F(FakeHomeRoutes, SearchTakesAFormEncodedQueryAndFindsTitlesAndMessages) {
  // As the sidebar sends it: the text as a form component, a space as "+".
  const QString path = QStringLiteral("/v1/search?q=") + formComponent(QStringLiteral("Смета на"));
  const Json hits = get(path);
  EXPECT_NE(server.requests().back().query.find('+'), std::string::npos);
  ASSERT_TRUE(hits.is_array());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["thread_id"], "c-fence");
  EXPECT_EQ(hits[0]["thread_title"], "Смета на забор");
  EXPECT_EQ(hits[0]["project_id"], "p-dacha");
  EXPECT_EQ(hits[0]["match"], "title");

  // Two letters, any case, find titles first and then messages, each message
  // hit naming its message and a snippet holding the match.
  const Json two = get(QStringLiteral("/v1/search?q=") + formComponent(QStringLiteral("КА")));
  const auto [titles, messages] = split(two);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "c-kazan"), titles.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "c-borsch"), messages.end());
  for (const auto& h : two) {
    if (h["match"] != "title") {
      EXPECT_TRUE(h["id"].is_string() && !h["id"].get<std::string>().empty()) << h.dump();
      EXPECT_NE(QString::fromStdString(h["snippet"].get<std::string>()).toLower().indexOf(u"ка"), -1) << h.dump();
    }
  }
  const auto firstMessage = std::find_if(two.begin(), two.end(), [](auto& h) { return h["match"] != "title"; });
  EXPECT_TRUE(std::all_of(firstMessage, two.end(), [](auto& h) { return h["match"] != "title"; }));
}

TEST_F(FakeHomeRoutes, SnippetsReadAsTextWithoutBlockBodiesOrMarkdown) {
  // The blocks chat's reply: its prose is found, its fence bodies and words are not.
  const Json prose = get(QStringLiteral("/v1/search?q=") + formComponent(QStringLiteral("план на выходные")));
  const auto hit = std::find_if(prose.begin(), prose.end(), [](auto& h) { return h["thread_id"] == "c-blocks"; });
  ASSERT_NE(hit, prose.end()) << prose.dump();
  const QString snippet = QString::fromStdString((*hit)["snippet"].get<std::string>());
  for (const char* raw : {"```", "velmora-", "{\"", "**"}) EXPECT_FALSE(snippet.contains(QString::fromUtf8(raw))) << raw;
  for (const char* inside : {"velmora-chart", "Казанский кремль"}) {
    const auto messages = split(get(QStringLiteral("/v1/search?q=") + formComponent(QString::fromUtf8(inside)))).second;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "c-blocks"), 0) << inside;
  }
}

// As a full-text index answers: a query matches where a word begins, a
// snippet starts and ends between words, and a chat is listed once.
TEST_F(FakeHomeRoutes, SearchMatchesWordBeginningsAndListsEachChatOnce) {
  const Json hits = home->search("ка");
  ASSERT_FALSE(hits.empty());
  std::set<std::string> seen;
  for (const auto& h : hits) {
    const std::string chat = h["thread_id"];
    EXPECT_TRUE(seen.insert(chat).second) << h.dump();
    EXPECT_NE(chat, "c-git") << "«Шпаргалка» holds «ка» only inside the word";
    const std::string snip = h["snippet"];
    if (h["match"] == "title") {
      static const QRegularExpression wordStart(QStringLiteral("(^|\\W)ка"),
                                                QRegularExpression::UseUnicodePropertiesOption);
      EXPECT_TRUE(QString::fromStdString(h["thread_title"]).toLower().contains(wordStart)) << h.dump();
      continue;
    }
    // The snippet's text sits in its message between words.
    QString core = QString::fromStdString(snip);
    if (core.startsWith(u'…')) core.remove(0, 1);
    if (core.endsWith(u'…')) core.chop(1);
    QString body;
    chats->changeChat(chat, [&](vtest::FakeChat& c) {
      for (const auto& m : c.messages)
        if (m.value("id", "") == h["id"]) body = vtest::readableMessage(QString::fromStdString(m.value("text", ""))).simplified();
    });
    const qsizetype at = body.indexOf(core);
    ASSERT_GE(at, 0) << h.dump() << "\nbody: " << body.toStdString();
    EXPECT_TRUE(at == 0 || body.at(at - 1).isSpace()) << h.dump();
    const qsizetype end = at + core.size();
    EXPECT_TRUE(end == body.size() || body.at(end).isSpace()) << h.dump();
  }
}

TEST_F(FakeHomeRoutes, SearchDecodesHostileQueries) {
  struct Case {
    const char* query;
    int status;
  };
  for (const Case& c : {Case{"q=%zz", 200}, Case{"q=%", 200}, Case{"q=+++", 422}, Case{"", 422},
                        Case{"x=1&q=%D0%B1%D0%BE%D1%80%D1%89", 200}}) {
    SCOPED_TRACE(c.query);
    int status = 200;
    try {
      get(QStringLiteral("/v1/search?") + QString::fromLatin1(c.query));
    } catch (const ApiError& e) {
      status = e.status;
    }
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(vtest::formDecode("a+b%20c%2"), "a b c%2");
  EXPECT_EQ(split(home->search("борщ")).first, (std::vector<std::string>{"c-borsch"}));
}

TEST_F(FakeHomeRoutes, AssistantChatIsMadeOnceAndTheRecordNamesIt) {
  home->serveAssistant({{"enabled", true}, {"name", "Вера"}});
  auto& state = makeState();
  runTask(state.assistant().load());
  EXPECT_TRUE(state.assistant().enabled());
  EXPECT_EQ(state.assistant().threadId(), std::nullopt);

  const QString id = runTask(state.assistant().thread());
  EXPECT_TRUE(id.startsWith(QStringLiteral("assistant-chat-")));
  const Json again = runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/assistant/thread"), Json::object()));
  EXPECT_EQ(again["thread_id"], id.toStdString()) << "one chat, asked twice";
  EXPECT_EQ(chats->thread(id.toStdString()).value("title", ""), "Вера");
  EXPECT_EQ(get(QStringLiteral("/v1/assistant"))["state"]["thread_id"], id.toStdString());
}

TEST_F(FakeHomeRoutes, SwitchedOffAssistantAnswersAssistantDisabled) {
  home->serveAssistant({{"enabled", true}});
  home->disableAssistant(true);
  auto& state = makeState();
  for (const char* route : {"GET /v1/assistant", "POST /v1/assistant/thread"}) {
    SCOPED_TRACE(route);
    const QString r = QString::fromLatin1(route);
    try {
      runTask(api->call(r.section(u' ', 0, 0), r.section(u' ', 1), Json::object()));
      ADD_FAILURE() << "answered";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 403);
      EXPECT_EQ(e.message, QStringLiteral("assistant_disabled"));
    }
  }
  EXPECT_THROW(runTask(state.assistant().thread()), ApiError);
  EXPECT_TRUE(state.assistant().disabled());
}

}  // namespace
