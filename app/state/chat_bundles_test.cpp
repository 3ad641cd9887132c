#include "state/chat_bundles.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

Json msg(const char* id, qint64 seq, const char* text = "") {
  return Json{{"id", id}, {"seq", seq}, {"text", text}};
}

std::vector<std::string> idsOf(const Json& messages) {
  std::vector<std::string> ids;
  for (const Json& m : messages) ids.push_back(m.contains("id") ? m["id"].get<std::string>() : "-");
  return ids;
}

std::vector<qint64> numbersOf(const std::vector<ActivityStep>& steps) {
  std::vector<qint64> out;
  for (const auto& s : steps) out.push_back(s.n);
  return out;
}

std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

const std::vector<std::string> kRecordKeys{
    "v",       "id",      "next_seq",      "updated_at", "window_from", "more_older",
    "messages", "sources", "recorded",     "spent",      "actions",     "action_counts",
    "steps",   "contexts", "route_meta",   "efforts",    "took",        "taken"};

const QDateTime kEarlier = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);

}  // namespace

TEST(ChatBundlesMessages, TailReplacesByIdAppendsTheRestAndSortsBySeq) {
  const Json kept = Json::array({msg("a", 1), msg("b", 2), msg("c", 3)});
  Json merged = ChatBundles::_mergeMessageTail(kept, Json::array({msg("b", 2, "b'"), msg("d", 4)}));
  EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(merged[1]["text"], "b'");

  // An id-less message is appended even next to a namesake seq; no seq sorts first.
  merged = ChatBundles::_mergeMessageTail(kept, Json::array({Json{{"seq", 2}}, Json{{"id", "z"}}}));
  EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"z", "a", "b", "-", "c"}));

  EXPECT_EQ(ChatBundles::_mergeMessageTail(kept, Json::array()), kept);
  // A numeric id is not the text id of the same digits.
  merged = ChatBundles::_mergeMessageTail(Json::array({Json{{"id", 5}, {"seq", 1}}}),
                                          Json::array({Json{{"id", "5"}, {"seq", 1}}}));
  EXPECT_EQ(merged.size(), 2u);
}

TEST(ChatBundlesSteps, LongerKeptTextSurvivesAShorterFetchedOne) {
  const std::vector<ActivityStep> kept{
      ActivityStep(3, "thought", 1, QString(500, u'k'), 2.5, std::nullopt, kEarlier)};

  const auto preview = ChatBundles::_mergeStepLists(
      &kept, {ActivityStep(3, "text", 7, QString(120, u'p'), std::nullopt, 500)});
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_EQ(preview[0].text, QString(500, u'k'));
  EXPECT_EQ(preview[0].kind, "text");
  EXPECT_EQ(preview[0].after, 7);
  EXPECT_EQ(preview[0].secs, 2.5);
  EXPECT_EQ(preview[0].textLen, 500);
  EXPECT_EQ(preview[0].started, kEarlier);

  const ActivityStep longer(3, "text", 7, QString(600, u'f'), 4.0);
  const auto whole = ChatBundles::_mergeStepLists(&kept, {longer});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], longer);

  // Code points, not UTF-16 units: three emoji are shorter than four letters.
  const std::vector<ActivityStep> emoji{ActivityStep(1, "x", 0, QString::fromUtf8("😀😀😀"))};
  const auto counted = ChatBundles::_mergeStepLists(&emoji, {ActivityStep(1, "x", 0, "abcd")});
  EXPECT_EQ(counted[0].text, "abcd");
}

TEST(ChatBundlesSteps, ResultHoldsExactlyTheFetchedSteps) {
  const std::vector<ActivityStep> kept{ActivityStep(1, "x", 0, "one"), ActivityStep(2, "x", 0, "two"),
                                       ActivityStep(3, "x", 0, "three")};
  const std::vector<ActivityStep> fetched{ActivityStep(3, "x", 0, "three"), ActivityStep(2, "x", 0, "two")};
  EXPECT_EQ(numbersOf(ChatBundles::_mergeStepLists(&kept, fetched)), (std::vector<qint64>{3, 2}));
  EXPECT_EQ(ChatBundles::_mergeStepLists(nullptr, fetched), fetched);
  const std::vector<ActivityStep> none;
  EXPECT_EQ(ChatBundles::_mergeStepLists(&none, fetched), fetched);
}

TEST(ChatBundlesSteps, StepsMapOptions) {
  StepsMap kept;
  kept.set("gone", {ActivityStep(1, "x", 0, "kept")});
  kept.set("both", {ActivityStep(1, "x", 0, "a long kept text")});
  kept.set("empty", {});
  StepsMap fetched;
  fetched.set("new", {ActivityStep(1, "x", 0, "n")});
  fetched.set("both", {ActivityStep(1, "x", 0, "short")});

  auto turns = [](const StepsMap& m) {
    std::vector<QString> out;
    for (const auto& [turn, steps] : m) out.push_back(turn);
    return out;
  };
  const StepsMap plain = ChatBundles::_mergeStepsMap(kept, fetched);
  EXPECT_EQ(turns(plain), (std::vector<QString>{"new", "both"}));
  EXPECT_EQ(plain.find("both")->front().text, "a long kept text");

  EXPECT_EQ(turns(ChatBundles::_mergeStepsMap(kept, fetched, true)),
            (std::vector<QString>{"gone", "both", "empty", "new"}));
  EXPECT_EQ(turns(ChatBundles::_mergeStepsMap(kept, fetched, false, {"gone", "empty", "unknown"})),
            (std::vector<QString>{"new", "both", "gone"}));
}

TEST(ChatBundlesSteps, KeptFormRoundTripsAndDropsMalformedSteps) {
  StepsMap steps;
  steps.set("t1", {ActivityStep(1, "plan", 2, "do it", 1.5, 40), ActivityStep(2, "text", 0, "")});
  const Json kept = ChatBundles::_serializeStepsMap(steps);
  EXPECT_EQ(kept["t1"][0].dump(),
            R"({"n":1,"kind":"plan","after_seq":2,"text":"do it","secs":1.5,"text_len":40})");
  EXPECT_EQ(kept["t1"][1].dump(),
            R"({"n":2,"kind":"text","after_seq":0,"text":"","secs":null,"text_len":null})");

  const StepsMap back = ChatBundles::_deserializeStepsMap(kept);
  ASSERT_EQ(back.size(), 1u);
  const auto& list = *back.find("t1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "plan");
  EXPECT_EQ(list[0].after, 2);
  EXPECT_EQ(list[0].secs, 1.5);
  EXPECT_EQ(list[0].textLen, 40);
  EXPECT_EQ(list[1].secs, std::nullopt);

  const Json odd = {{"t", Json::array({Json{{"n", "1"}}, Json{{"kind", "x"}}, 7, Json{{"n", 2.9}}})},
                    {"u", "not a list"}};
  const StepsMap read = ChatBundles::_deserializeStepsMap(odd);
  EXPECT_EQ(read.size(), 1u);
  EXPECT_EQ(numbersOf(*read.find("t")), (std::vector<qint64>{2}));
  for (const Json& notMap : {Json(nullptr), Json::array(), Json("steps")})
    EXPECT_TRUE(ChatBundles::_deserializeStepsMap(notMap).empty()) << notMap.dump();
}

TEST(ChatBundlesSteps, StepFromServerForms) {
  const ActivityStep bare = *ActivityStep::fromJson({{"n", 4}, {"after", 3.7}, {"preview", "p"}});
  EXPECT_EQ(bare.kind, "text");
  EXPECT_EQ(bare.after, 3);
  EXPECT_EQ(bare.text, "p");
  EXPECT_EQ(bare.secs, std::nullopt);
  EXPECT_EQ(ActivityStep::fromJson({{"n", 1}, {"plan_text", "plan"}, {"secs", 2}})->secs, 2.0);
  EXPECT_EQ(ActivityStep::fromJson({{"n", 1}, {"after_seq", 5}, {"after", 9}})->after, 5);

  const ActivityStep emoji(1, "plan", 0, QString::fromUtf8("😀😀"), std::nullopt, 2);
  EXPECT_FALSE(emoji.partial());
  EXPECT_TRUE(emoji.isPlan());
  EXPECT_TRUE(emoji.thinking());
  EXPECT_TRUE(ActivityStep(1, "text", 0, "ab", std::nullopt, 3).partial());
  EXPECT_FALSE(ActivityStep(1, "text", 0, "ab").thinking());
}

TEST(ChatBundlesParts, ReadsTurnsTotalsAndGroups) {
  const Json answer = {
      {"turns", Json::array({Json{{"id", "t1"},
                                  {"context", {{"k", 1}}},
                                  {"route_meta", "not a map"},
                                  {"effort", "high"},
                                  {"created_at", "2026-01-02T03:04:05Z"},
                                  {"finished_at", "2026-01-02T05:04:06.5+02:00"}},
                             Json{{"id", 7}}, Json{{"id", "t2"}, {"effort", ""}}})},
      {"action_cut", {{"t1", {{"total", 9}}},
                      {"t2", {{"total", "9"}, {"failed", 1}}},
                      {"t3", {{"failed", 1}}},
                      {"t4", {{"total", 4.8}, {"failed", 2}}},
                      {"t5", 3}}},
      {"steps", Json::array({Json{{"turn_id", "t1"}, {"n", 2}}, Json{{"turn_id", "t1"}},
                             Json{{"turn_id", "t1"}, {"n", 1}}})},
      {"usage", Json::array({Json{{"turn_id", "t1"}, {"in", 1}}, Json{{"turn_id", "t1"}, {"in", 2}}})},
      {"sources", Json::array({Json{{"turn_id", "t1"}, {"u", 1}}, 5, Json{{"u", 2}},
                               Json{{"turn_id", "t1"}, {"u", 3}}})},
      {"recorded", "not a list"}};
  const ChatParts parts = ChatBundles::_parseBundleParts(answer);

  EXPECT_EQ(parts.turns.size(), 2u);
  EXPECT_EQ(parts.contexts.dump(), R"({"t1":{"k":1}})");
  EXPECT_TRUE(parts.routeMeta.empty());
  EXPECT_EQ(parts.efforts.dump(), R"({"t1":"high"})");
  EXPECT_EQ(*parts.durationsMs.find("t1"), 1500);
  EXPECT_FALSE(parts.durationsMs.contains("t2"));

  EXPECT_EQ(parts.actionTotals.size(), 2u);
  EXPECT_EQ(*parts.actionTotals.find("t1"), (std::pair<qint64, qint64>{0, 9}));
  EXPECT_EQ(*parts.actionTotals.find("t4"), (std::pair<qint64, qint64>{2, 4}));

  EXPECT_EQ(numbersOf(*parts.steps.find("t1")), (std::vector<qint64>{2, 1}));
  EXPECT_EQ(parts.usage.dump(), R"({"t1":{"turn_id":"t1","in":2}})");
  EXPECT_EQ(parts.sources["t1"].size(), 2u);
  EXPECT_EQ(parts.sources["t1"][1]["u"], 3);
  EXPECT_TRUE(parts.recorded.empty());
  EXPECT_EQ(parts.present.size(), 6);
  EXPECT_TRUE(parts.present.contains("steps"));
}

TEST(ChatBundlesParts, TurnTimes) {
  struct Case {
    const char* name;
    Json created, finished;
    std::optional<qint64> ms;
    Json at;
  };
  const Case cases[] = {
      {"utc", "2026-01-02T03:04:05Z", "2026-01-02T03:04:07Z", 2000, "2026-01-02T03:04:05.000Z"},
      {"offset", "2026-01-02T05:04:05+02:00", "2026-01-02T03:04:05.250Z", 250, "2026-01-02T03:04:05.000Z"},
      {"compact offset", "2026-01-02T00:04:05-0300", "2026-01-02T03:04:06Z", 1000,
       "2026-01-02T03:04:05.000Z"},
      {"microseconds truncate", "2026-01-02T03:04:05.123456Z", "2026-01-02T03:04:05.124455Z", 0,
       "2026-01-02T03:04:05.123Z"},
      {"space separator", "2026-01-02 03:04:05Z", "2026-01-02 03:04:06.999Z", 1999,
       "2026-01-02T03:04:05.000Z"},
      {"unparsable created", "yesterday", "2026-01-02T03:04:05Z", std::nullopt, nullptr},
      {"invalid date", "2026-02-30T03:04:05Z", "2026-03-01T03:04:05Z", std::nullopt, nullptr},
      {"number", 1767323045, "2026-01-02T03:04:05Z", std::nullopt, nullptr},
      {"no finish", "2026-01-02T03:04:05Z", nullptr, std::nullopt, "2026-01-02T03:04:05.000Z"},
  };
  for (const Case& c : cases) {
    const Json turns = Json::array(
        {Json{{"id", "t"}, {"user_message_id", "m"}, {"created_at", c.created}, {"finished_at", c.finished}}});
    const auto read = ChatBundles::readTurns(turns);
    if (c.ms)
      EXPECT_EQ(read.took["t"], *c.ms) << c.name;
    else
      EXPECT_FALSE(read.took.contains("t")) << c.name;
    ASSERT_EQ(read.taken.size(), 1u) << c.name;
    EXPECT_EQ(read.taken[0]["at"], c.at) << c.name;
    EXPECT_EQ(ChatBundles::_parseBundleParts({{"turns", turns}}).durationsMs.contains("t"), c.ms.has_value())
        << c.name;
  }
}

TEST(ChatBundlesParts, KeptMapsKeepOnlyTheirForm) {
  const Json kept = {{"a", {{"x", 1}}}, {"b", Json::array({Json{{"y", 1}}, 3, "s"})}, {"c", 5}};
  EXPECT_EQ(ChatBundles::_rowsOf(kept).dump(), R"({"a":{"x":1}})");
  EXPECT_EQ(ChatBundles::_groupsOf(kept).dump(), R"({"b":[{"y":1}]})");
  EXPECT_TRUE(ChatBundles::_rowsOf(Json::array()).empty());
  EXPECT_TRUE(ChatBundles::_groupsOf("x").empty());
}

TEST(ChatBundlesRecord, ValidRecord) {
  EXPECT_TRUE(ChatBundles::validRecord({{"id", "c"}, {"messages", Json::array()}}, "c"));
  EXPECT_FALSE(ChatBundles::validRecord({{"id", "d"}, {"messages", Json::array()}}, "c"));
  EXPECT_FALSE(ChatBundles::validRecord({{"id", "c"}, {"messages", Json::object()}}, "c"));
  EXPECT_FALSE(ChatBundles::validRecord({{"id", "c"}}, "c"));
  EXPECT_FALSE(ChatBundles::validRecord(nullptr, "c"));
}

TEST(ChatBundlesRecord, FullBundleKeepsTheNewest120) {
  Json messages = Json::array();
  for (int i = 1; i <= 130; ++i) messages.push_back(msg(("m" + std::to_string(i)).c_str(), 100 + i));
  const Json answer = {{"bundle", 1}, {"window_from", 50}, {"more_older", false}, {"messages", messages}};
  const Json r = ChatBundles::fromBundle(nullptr, answer, "c", 231, "2026-01-01");

  EXPECT_EQ(keysOf(r), kRecordKeys);
  EXPECT_EQ(r["v"], 1);
  EXPECT_EQ(r["id"], "c");
  EXPECT_EQ(r["next_seq"], 231);
  EXPECT_EQ(r["updated_at"], "2026-01-01");
  EXPECT_EQ(r["messages"].size(), 120u);
  EXPECT_EQ(r["messages"][0]["id"], "m11");
  EXPECT_EQ(r["window_from"], 111);
  EXPECT_EQ(r["more_older"], true);
}

TEST(ChatBundlesRecord, WindowStartFallbacks) {
  const Json kept = {{"id", "c"}, {"window_from", 3}, {"more_older", true}, {"messages", Json::array()}};
  const Json tail = Json::array({msg("x", 9)});
  auto windowOf = [](const Json& kept, const Json& answer) {
    return ChatBundles::fromBundle(kept, answer, "c", 0, "")["window_from"];
  };
  EXPECT_EQ(windowOf(kept, {{"bundle", 1}, {"delta", true}, {"messages", tail}}), 3);
  EXPECT_EQ(windowOf(kept, {{"bundle", 1}, {"messages", tail}}), 9);
  EXPECT_EQ(windowOf(nullptr, {{"bundle", 1}, {"delta", true}, {"messages", tail}}), 9);
  EXPECT_EQ(windowOf(nullptr, {{"bundle", 1}}), ChatBundles::kNoWindow);
  EXPECT_EQ(windowOf(nullptr, {{"bundle", 1}, {"window_from", 4.5}, {"messages", tail}}), 4);
  EXPECT_EQ(ChatBundles::fromBundle(kept, {{"bundle", 1}, {"delta", true}, {"more_older", false}}, "c", 0,
                                    "")["more_older"],
            true);
  EXPECT_THROW(windowOf(nullptr, {{"bundle", 1}, {"messages", Json::array({Json{{"seq", 1.5}}})}}),
               std::runtime_error);
}

TEST(ChatBundlesRecord, DeltaOverlaysKeptPartsTurnByTurn) {
  const Json kept = {
      {"v", 1},
      {"id", "c"},
      {"window_from", 1},
      {"messages", Json::array({msg("u1", 1), msg("a1", 2), msg("u2", 3)})},
      {"sources", {{"t1", Json::array({Json{{"old", 1}}})}, {"t2", Json::array({Json{{"old", 2}}})}}},
      {"spent", {{"t1", {{"in", 1}}}, {"bad", 3}}},
      {"action_counts", {{"t1", {{"total", 2}, {"failed", 0}}}, {"bad", 1}}},
      {"steps", {{"t1", Json::array({ActivityStep(1, "x", 0, "a long kept thought").toJson()})}}},
      {"efforts", {{"t1", "low"}, {"bad", 1}}},
      {"took", {{"t1", 10.7}, {"bad", "1"}}},
      {"taken", Json::array({Json{{"message", "u1"}, {"turn", "t1"}, {"at", nullptr}, {"taken", true}},
                             Json{{"message", "gone"}, {"turn", "t0"}}, Json{{"turn", "x"}}})}};
  const Json answer = {
      {"bundle", 1},
      {"delta", true},
      {"messages", Json::array({msg("a1", 2, "edited"), msg("u3", 4)})},
      {"turns", Json::array({Json{{"id", "t2"},
                                  {"user_message_id", "u2"},
                                  {"status", "running"},
                                  {"created_at", "2026-01-02T03:04:05Z"},
                                  {"finished_at", "2026-01-02T03:04:06Z"},
                                  {"effort", "high"}},
                             Json{{"id", "t3"}, {"user_message_id", "u9"}, {"started_at", "x"}}})},
      {"sources", Json::array({Json{{"turn_id", "t2"}, {"new", 2}}})},
      {"action_cut", {{"t2", {{"total", 5}, {"failed", 1}}}}},
      {"steps", Json::array({Json{{"turn_id", "t1"}, {"n", 1}, {"text", "short"}},
                             Json{{"turn_id", "t2"}, {"n", 1}, {"text", "s"}}})}};
  const Json r = ChatBundles::fromBundle(kept, answer, "c", 5, "");

  EXPECT_EQ(idsOf(r["messages"]), (std::vector<std::string>{"u1", "a1", "u2", "u3"}));
  EXPECT_EQ(r["messages"][1]["text"], "edited");
  EXPECT_EQ(r["window_from"], 1);
  EXPECT_EQ(r["sources"].dump(), R"({"t1":[{"old":1}],"t2":[{"turn_id":"t2","new":2}]})");
  EXPECT_EQ(r["spent"].dump(), R"({"t1":{"in":1}})");
  EXPECT_EQ(r["action_counts"].dump(), R"({"t1":{"total":2,"failed":0},"t2":{"total":5,"failed":1}})");
  EXPECT_EQ(r["efforts"].dump(), R"({"t1":"low","t2":"high"})");
  EXPECT_EQ(r["took"].dump(), R"({"t1":10,"t2":1000})");
  EXPECT_EQ(keysOf(r["steps"]), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(r["steps"]["t1"][0]["text"], "a long kept thought");
  // u9 is not among the messages; "gone" neither.
  EXPECT_EQ(r["taken"].dump(),
            R"([{"message":"u1","turn":"t1","at":null,"taken":true},)"
            R"({"message":"u2","turn":"t2","at":"2026-01-02T03:04:05.000Z","taken":true}])");
}

TEST(ChatBundlesRecord, FullBundleReplacesKeptPartsButKeepsLongerStepTexts) {
  const Json kept = {
      {"id", "c"},
      {"messages", Json::array({msg("u1", 1)})},
      {"sources", {{"t1", Json::array({Json{{"old", 1}}})}}},
      {"steps",
       {{"t1", Json::array({ActivityStep(1, "x", 0, "a long kept thought").toJson()})},
        {"t0", Json::array({ActivityStep(1, "x", 0, "old").toJson()})}}},
      {"taken", Json::array({Json{{"message", "u1"}, {"turn", "t1"}, {"at", nullptr}, {"taken", false}}})}};
  const Json answer = {{"bundle", 1},
                       {"messages", Json::array({msg("u1", 1)})},
                       {"steps", Json::array({Json{{"turn_id", "t1"}, {"n", 1}, {"text", "short"}}})}};
  const Json r = ChatBundles::fromBundle(kept, answer, "c", 2, "");
  EXPECT_TRUE(r["sources"].empty());
  EXPECT_EQ(keysOf(r["steps"]), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(r["steps"]["t1"][0]["text"], "a long kept thought");
  EXPECT_EQ(r["taken"].size(), 1u);
}

TEST(ChatBundlesRecord, FromPartRequests) {
  const Json kept = {{"id", "c"},
                     {"messages", Json::array()},
                     {"sources", {{"t1", Json::array({Json{{"s", 1}}})}}},
                     {"recorded", {{"t1", "bad"}}},
                     {"spent", {{"t1", {{"in", 1}}}}},
                     {"actions", {{"t1", Json::array({Json{{"old", 1}}})}}},
                     {"steps",
                      {{"t1", Json::array({ActivityStep(1, "x", 0, "a long kept thought").toJson()})},
                       {"t0", Json::array({ActivityStep(1, "x", 0, "dropped").toJson()})}}}};
  const Json row = {{"id", "c"}, {"updated_at", "2026-01-02"}, {"next_seq", 12}};
  Json messages = Json::array();
  for (int i = 0; i < 40; ++i) messages.push_back(msg(("m" + std::to_string(i)).c_str(), 10 + i));
  const Json turns = Json::array({Json{{"id", "t1"},
                                       {"user_message_id", "elsewhere"},
                                       {"route_meta", {{"r", 1}}},
                                       {"created_at", "bad"}},
                                  Json{{"user_message_id", "no turn id"}}});
  const Json actions = {
      {"actions", Json::array({Json{{"turn_id", "t1"}, {"tool", "run"}}, Json{{"tool", "x"}}})},
      {"cut", {{"t1", {{"total", 30}}}, {"t2", {{"failed", 1}}}}}};
  const Json steps = Json::array({Json{{"turn_id", "t1"}, {"n", 1}, {"text", "short"}}});

  EXPECT_EQ(ChatBundles::pageNextSeq(row, messages), 50);
  const Json r = ChatBundles::fromParts(kept, "c", row, messages, turns, actions, steps, 50);
  EXPECT_EQ(keysOf(r), kRecordKeys);
  EXPECT_EQ(r["next_seq"], 50);
  EXPECT_EQ(r["updated_at"], "2026-01-02");
  EXPECT_EQ(r["window_from"], 10);
  EXPECT_EQ(r["more_older"], true);
  EXPECT_EQ(r["messages"], messages);
  EXPECT_EQ(r["sources"].dump(), R"({"t1":[{"s":1}]})");
  EXPECT_TRUE(r["recorded"].empty());
  EXPECT_EQ(r["spent"].dump(), R"({"t1":{"in":1}})");
  EXPECT_EQ(r["actions"].dump(), R"({"t1":[{"turn_id":"t1","tool":"run"}]})");
  EXPECT_EQ(r["action_counts"].dump(), R"({"t1":{"total":30,"failed":0}})");
  EXPECT_EQ(keysOf(r["steps"]), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(r["steps"]["t1"][0]["text"], "a long kept thought");
  EXPECT_EQ(r["route_meta"].dump(), R"({"t1":{"r":1}})");
  EXPECT_TRUE(r["took"].empty());
  EXPECT_EQ(r["taken"].dump(), R"([{"message":"elsewhere","turn":"t1","at":null,"taken":false}])");

  // Soft failures and a bare action list; an empty page.
  const Json bare = ChatBundles::fromParts(nullptr, "c", Json::object(), Json::array(), nullptr,
                                           Json::array({Json{{"turn_id", "t9"}}}), nullptr, 0);
  EXPECT_EQ(bare["window_from"], ChatBundles::kNoWindow);
  EXPECT_EQ(bare["more_older"], false);
  EXPECT_EQ(bare["updated_at"], "");
  EXPECT_EQ(keysOf(bare["actions"]), (std::vector<std::string>{"t9"}));
  EXPECT_TRUE(bare["action_counts"].empty());
  EXPECT_TRUE(bare["steps"].empty());
  EXPECT_TRUE(bare["taken"].empty());
}

TEST(ChatBundlesRecord, MessagesPageChecks) {
  EXPECT_EQ(ChatBundles::pageWindowStart(Json::array()), ChatBundles::kNoWindow);
  EXPECT_THROW(ChatBundles::pageWindowStart(Json::object()), std::runtime_error);
  EXPECT_THROW(ChatBundles::pageWindowStart(Json::array({msg("a", 1), 5})), std::runtime_error);
  EXPECT_THROW(ChatBundles::pageWindowStart(Json::array({Json{{"seq", "1"}}})), std::runtime_error);
  EXPECT_EQ(ChatBundles::pageNextSeq({{"next_seq", 7}}, Json::array({msg("a", 3)})), 7);
  EXPECT_EQ(ChatBundles::pageNextSeq({{"next_seq", 7.5}}, Json::array({Json{{"seq", 2.0}}})), 0);
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  EXPECT_EQ(ChatBundles::pageNextSeq({{"next_seq", 1}}, Json::array({msg("a", kMax)})), kMax);
  EXPECT_EQ(ChatBundles::pageNextSeq({{"next_seq", -5}}, Json::array({msg("a", -9)})), 0);
}
