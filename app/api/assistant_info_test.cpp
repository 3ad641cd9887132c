// The assistant's model, its records and its error texts, from answers as
// the server gives them (and as it should not).

#include "api/assistant_info.h"

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/assistant_api.h"
#include "api/assistant_records.h"
#include "api/human_error.h"

namespace {

Json j(const char* text) { return Json::parse(text); }
QString q(const char* text) { return QString::fromUtf8(text); }

AssistantInfo info(const char* text) {
  auto i = AssistantInfo::parse(j(text));
  EXPECT_TRUE(i) << text;
  return i.value_or(AssistantInfo{});
}

std::exception_ptr apiError(int status, const char* message) {
  return std::make_exception_ptr(ApiError(status, QString::fromUtf8(message)));
}

TEST(AssistantInfoModel, ParseNeedsAnObjectWithObjectSettings) {
  for (const char* bad : {"null", "[]", "\"x\"", "{}", R"({"settings": []})", R"({"settings": "a"})"})
    EXPECT_FALSE(AssistantInfo::parse(j(bad))) << bad;
  // Every other section of an odd form reads as empty.
  const AssistantInfo i = info(R"({"settings": {}, "state": 5, "live": [], "voices": {"a": 1},
      "machines": [1, {"id": 7}], "connected": "x", "mcp_servers": "x", "recommended": {"chat": null, "x": 5}})");
  EXPECT_TRUE(i.state.raw.empty());
  EXPECT_TRUE(i.liveProviders.empty());
  EXPECT_EQ(i.liveStyles.size(), 5u);
  ASSERT_EQ(i.machines.size(), 1u);
  EXPECT_EQ(i.machines[0].id, q("7"));
  EXPECT_EQ(i.machines[0].name, q("7"));
  EXPECT_EQ(i.recommended, (std::vector<std::pair<QString, QString>>{{"x", "5"}}));
}

TEST(AssistantInfoModel, ConnectedAccountsAndDefaultProviders) {
  const AssistantInfo bare = info(R"({"settings": {}, "connected": {}})");
  EXPECT_TRUE(bare.liveProviders.empty());

  const AssistantInfo xaiTrue = info(R"({"settings": {}, "connected": {"xai": true}})");
  EXPECT_TRUE(xaiTrue.xaiReady);
  EXPECT_FALSE(xaiTrue.hasXai);
  ASSERT_EQ(xaiTrue.liveProviders.size(), 1u);
  EXPECT_EQ(xaiTrue.liveProviders[0], (LiveProviderOption{"xai", "Grok Voice 3.0", "grok-voice-3.0", true, std::nullopt}));
  EXPECT_FALSE(xaiTrue.toJson()["connected"].contains("xai"));

  const AssistantInfo both = info(R"({"settings": {},
      "connected": {"xai": {"ready": "yes", "mode": "key"}, "gemini_key": {"ready": true, "mode": 5}, "gmail": null},
      "sources": {"gmail": true, "calendar": 1}})");
  ASSERT_EQ(both.liveProviders.size(), 2u);
  EXPECT_EQ(both.liveProviders[0].id, q("gemini"));
  EXPECT_TRUE(both.liveProviders[0].ready);
  EXPECT_FALSE(both.liveProviders[0].source);  // a mode that is not text is none
  EXPECT_EQ(both.liveProviders[1].source, q("key"));
  EXPECT_FALSE(both.liveProviders[1].ready);
  EXPECT_TRUE(both.gmailConnected);       // null under "connected" falls to "sources"
  EXPECT_FALSE(both.calendarConnected);  // only exactly true counts

  // Providers from the answer win; those without an id are skipped.
  const AssistantInfo given = info(R"({"settings": {}, "connected": {"xai": true},
      "live": {"providers": [{"label": "x"}, {"id": 5, "ready": 1}, "p"]}})");
  ASSERT_EQ(given.liveProviders.size(), 1u);
  EXPECT_EQ(given.liveProviders[0].id, q("5"));
  EXPECT_EQ(given.liveProviders[0].label, q("5"));
  EXPECT_FALSE(given.liveProviders[0].ready);
}

TEST(AssistantInfoModel, LiveVoicesOverlayTheDefaults) {
  const AssistantInfo i = info(R"({"settings": {}, "live": {"voices": {
      "openai": [], "xai": [{"label": "no id"}], "gemini": "x",
      "other": [{"id": "v1", "gender": "female"}, 3]},
      "styles": [{"label": "no id"}]}})");
  ASSERT_EQ(i.liveVoiceOptions.size(), 4u);
  EXPECT_EQ(i.liveVoiceOptions[0].first, q("gemini"));
  EXPECT_EQ(i.liveVoiceOptions[0].second.size(), 8u);
  EXPECT_EQ(i.liveVoicesOf("openai").size(), 8u);
  EXPECT_EQ(i.liveVoicesOf("openai")[0].note, q("Мужской · живой и уверенный"));
  EXPECT_TRUE(i.liveVoicesOf("xai").empty());
  EXPECT_EQ(i.liveVoiceOptions[3].first, q("other"));
  ASSERT_EQ(i.liveVoicesOf("other").size(), 1u);
  EXPECT_EQ(i.liveVoicesOf("other")[0], (LiveVoiceOption{"v1", "v1", "female", ""}));
  ASSERT_EQ(i.liveStyles.size(), 5u);
  EXPECT_EQ(i.liveStyles[4], (LiveStyleOption{"calm", q("Деловой"), q("Чётко, сдержанно и по сути")}));
}

TEST(AssistantInfoModel, SettingsGettersAndTheirDefaults) {
  const AssistantSettings none;
  EXPECT_EQ(none.name(), q("Помощник"));
  EXPECT_EQ(none.access(), q("limited"));
  EXPECT_EQ(none.avatar(), q("frog"));
  EXPECT_EQ(none.triageModel(), q("auto"));
  EXPECT_EQ(none.voiceSpeed(), 1.0);
  EXPECT_EQ(none.checkEveryMin(), 5);
  EXPECT_EQ(none.meetingLeadMin(), 15);
  EXPECT_EQ(none.notifyLevel(), 2);
  EXPECT_EQ(none.dutyEveryMin(), 30);
  EXPECT_TRUE(none.guardian() && none.factCheck() && none.taskCheck() && none.gentlePauses());
  EXPECT_FALSE(none.taskSandbox() || none.enabled() || none.hasGuardian());
  EXPECT_TRUE(none.srcGmail() && none.learnNotes());

  const AssistantSettings s(j(R"({"name": "", "check_every_min": 7.9, "meeting_lead_min": "20",
      "quiet": {}, "learn": {"skills": "never"}, "avatar": "owl", "enabled": "true",
      "rules": {"vip": ["a", null, 5], "mute": "x"}, "digest": 3, "guardian": null,
      "sources": {"mcp": [{"server": "gh", "tool": 1, "args": [1]}, 5]}})"));
  EXPECT_EQ(s.name(), q(""));
  EXPECT_EQ(s.checkEveryMin(), 7);
  EXPECT_EQ(s.meetingLeadMin(), 15);  // a number as text reads as the default
  EXPECT_TRUE(s.quietOn() && s.urgentBreaks());
  EXPECT_EQ(s.quietFrom(), q("22:00"));
  EXPECT_EQ(s.quietTo(), q("08:00"));
  EXPECT_EQ(s.learnSkills(), q("auto"));
  EXPECT_EQ(s.avatar(), q("owl"));
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(s.vip(), QStringList({"a", "5"}));
  EXPECT_TRUE(s.mute().isEmpty());
  EXPECT_FALSE(s.digestMorning());
  EXPECT_TRUE(s.guardian() && s.hasGuardian());
  ASSERT_EQ(s.mcp().size(), 1u);
  EXPECT_EQ(s.mcp()[0].tool, q("1"));
  EXPECT_TRUE(s.mcp()[0].args.is_object() && s.mcp()[0].args.empty());
  EXPECT_FALSE(AssistantSettings(j(R"({"quiet": {"on": false}})")).quietOn());

  const AssistantState st(j(R"({"counts": {"today": 3.7, "skills_pending": "2"}, "thread_id": 5})"));
  EXPECT_EQ(st.today(), 3);
  EXPECT_EQ(st.skillsPending(), 0);
  EXPECT_FALSE(st.threadId());
}

TEST(AssistantInfoModel, WeeklyReportOnlyWhenAFlag) {
  const struct {
    const char* settings;
    std::optional<bool> want;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"weekly_report": null})", std::nullopt},
      {R"({"weekly_report": "true"})", std::nullopt},
      {R"({"weekly_report": 1})", std::nullopt},
      {R"({"weekly_report": false})", false},
      {R"({"weekly_report": true})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(AssistantSettings(j(c.settings)).weeklyReport(), c.want) << c.settings;
}

TEST(AssistantInfoModel, MergeKeepsOrderAndNestedKeys) {
  const Json base = j(R"({"a": 1, "quiet": {"on": true, "from": "23:00"}, "list": [1, 2]})");
  const Json merged = mergeSettings(base, j(R"({"quiet": {"on": false}, "list": [3], "new": null})"));
  EXPECT_EQ(merged.dump(), R"({"a":1,"quiet":{"on":false,"from":"23:00"},"list":[3],"new":null})");
  EXPECT_EQ(base["quiet"]["on"], true);  // the base is untouched
  const AssistantSettings s(base);
  const AssistantSettings off = s.merged(j(R"({"quiet": {"on": false}})"));
  EXPECT_FALSE(off.quietOn());
  EXPECT_EQ(off.quietFrom(), q("23:00"));
  const AssistantSettings cleared = off.merged(j(R"({"quiet": null})"));
  EXPECT_TRUE(cleared.raw["quiet"].is_null());
  EXPECT_TRUE(cleared.quietOn());
  EXPECT_TRUE(s.quietOn());
}

TEST(AssistantInfoModel, LiveVoiceForAProvider) {
  const AssistantSettings perProvider(j(R"({"live_voices": {"xai": "leo", "openai": null}})"));
  EXPECT_EQ(perProvider.liveVoiceFor("gemini"), q("auto"));
  EXPECT_EQ(perProvider.liveVoiceFor("xai"), q("leo"));
  const AssistantSettings one(j(R"({"live_provider": "auto", "live_voice_id": "kore"})"));
  EXPECT_EQ(one.liveVoiceFor("gemini"), q("kore"));
  EXPECT_EQ(one.liveVoiceFor("xai"), q("auto"));
  const AssistantSettings chosen(j(R"({"live_provider": "xai", "live_voice_id": "rex", "live_voices": "x"})"));
  EXPECT_EQ(chosen.liveVoiceFor("xai"), q("rex"));
}

TEST(AssistantInfoModel, ClockTexts) {
  EXPECT_EQ(hhmm(9, 5), q("09:05"));
  EXPECT_EQ(hhmm(23, 59), q("23:59"));
  const std::vector<std::pair<const char*, std::optional<int>>> cases{
      {"23:59", 1439}, {"7:05", 425}, {"00:00", 0}, {"24:00", std::nullopt}, {"7:5", std::nullopt},
      {" 7:05", std::nullopt}, {"7:05 ", std::nullopt}, {"12:60", std::nullopt}, {"123:00", std::nullopt},
      {":05", std::nullopt}, {"٧:05", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(clockMinutes(q(text)), want) << text;
}

TEST(AssistantInfoModel, ToJsonParsesBackToTheSameInfo) {
  const AssistantInfo i = info(R"({"settings": {"name": "Вера", "quiet": {"on": false}}, "state": {"thread_id": "t1"},
      "recommended": {"voice": "m2", "chat": "m1"}, "voices": [{"id": "ru", "label": "Русский"}],
      "machines": [{"id": "m", "name": "Ноутбук", "online": true}],
      "connected": {"xai": {"ready": true, "mode": "own"}, "gmail": true},
      "mcp_servers": [{"name": "gh", "tools": [{"name": "issues", "description": "d"}, {"name": ""}]}, "fs", "", 5],
      "live": {"styles": [{"id": "s1", "label": "Один"}], "voices": {"zz": [{"id": "z"}]}}})");
  EXPECT_EQ(i.mcpServers, QStringList({"gh", "fs"}));
  ASSERT_EQ(i.mcpTools.at("gh").size(), 1u);
  EXPECT_TRUE(i.mcpTools.at("fs").empty());
  const auto back = AssistantInfo::parse(i.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings.raw, i.settings.raw);
  EXPECT_EQ(back->state.raw, i.state.raw);
  EXPECT_EQ(back->recommended, i.recommended);
  EXPECT_EQ(back->voices, i.voices);
  EXPECT_EQ(back->machines, i.machines);
  EXPECT_EQ(back->mcpServers, i.mcpServers);
  EXPECT_EQ(back->mcpTools, i.mcpTools);
  EXPECT_EQ(back->liveProviders, i.liveProviders);
  EXPECT_EQ(back->liveVoiceOptions, i.liveVoiceOptions);
  EXPECT_EQ(back->liveStyles, i.liveStyles);
  EXPECT_EQ(back->gmailConnected, true);
  EXPECT_EQ(back->xaiMode, q("own"));
}

// ---- Records ----------------------------------------------------------------------------------

TEST(AssistantRecordsRead, TasksProgressAndCards) {
  const AssistantTask queued = AssistantTask::fromJson(j(R"({"id": 5, "status": "queued", "machine_name": "Ноут"})"));
  EXPECT_EQ(queued.id, q("5"));
  EXPECT_EQ(queued.status, q("running"));
  EXPECT_TRUE(queued.active());
  EXPECT_EQ(queued.machine, q("Ноут"));
  EXPECT_EQ(AssistantTask::fromJson(j("{}")).status, q("running"));
  EXPECT_TRUE(AssistantTask::fromJson(j(R"({"status": "waiting"})")).waiting());
  EXPECT_FALSE(AssistantTask::fromJson(j(R"({"status": "done"})")).active());

  EXPECT_EQ(TaskProgress::fromJson(j(R"({"id": "t", "step": "  ", "steps": [5, {"text": " "}, {"text": " Шаг "}]})")).step,
            q("Шаг"));
  EXPECT_EQ(TaskProgress::fromJson(j(R"({"step": " ", "steps": "x"})")).step, q(""));

  const AssistantApproval a = AssistantApproval::fromJson(j(R"({"id": "a1", "what": "Запись файла"})"));
  const AssistantApproval allowed = a.copyWith(true, q("allowed")).copyWith(false);
  EXPECT_EQ(allowed.outcome, q("allowed"));
  EXPECT_FALSE(allowed.busy);
}

TEST(AssistantRecordsRead, SkillsNotesAndSelfCheck) {
  const auto view = AssistantSkillsView::fromJson(j(R"({"learned": [
      {"id": "s1", "name": "a", "enabled": null, "proposed": 5},
      {"id": "s2", "name": "b", "proposed": {}},
      {"id": "s3", "name": "c", "enabled": false}], "bundled": [{"name": "x"}, 1]})"));
  ASSERT_EQ(view.learned.size(), 3u);
  EXPECT_TRUE(view.learned[0].enabled);
  EXPECT_FALSE(view.learned[0].proposed);
  EXPECT_FALSE(view.learned[2].enabled);
  ASSERT_EQ(view.pendingCount(), 1);
  EXPECT_EQ(view.pending()[0].proposed->revisionId, q("null"));
  EXPECT_FALSE(view.pending()[0].proposed->isNew);
  EXPECT_EQ(view.bundled.size(), 1u);

  const auto notes = AssistantNotes::fromJson(j(R"({"limits": {"pref": 500, "extra": "9"}, "used": {"pref": 12.9},
      "notes": [{"kind": "work", "text": "абв"}, {"kind": "work", "text": "гд"}, {"text": "x"}], "learn_error": ""})"));
  EXPECT_EQ(notes.limit("pref"), 500);
  EXPECT_EQ(notes.limit("work"), 6000);
  EXPECT_EQ(notes.limit("extra"), 6000);
  EXPECT_EQ(notes.usedOf("pref"), 12);
  EXPECT_EQ(notes.usedOf("work"), 5);
  EXPECT_FALSE(notes.learnError);
  EXPECT_EQ(notes.notes[2].kind, q("pref"));
  EXPECT_TRUE(notes.notes[2].learned());

  const auto report = DoctorReport::fromJson(j(R"({"checks": [{"status": "error", "fix": ""}, {"status": "fail"},
      {"status": "ok"}], "cost_7d": {"calls": "7", "input_tokens": 10, "output_tokens": 5.5, "cost_usd": "1"}})"));
  EXPECT_EQ(report.warnings(), 1);
  EXPECT_EQ(report.problems(), 1);
  EXPECT_FALSE(report.fixable());
  EXPECT_EQ(report.calls, 0);
  EXPECT_EQ(report.tokens, 15);
  EXPECT_FALSE(report.costUsd);
}

TEST(AssistantRecordsRead, JournalViewsAndLiveStatus) {
  const AssistantRun run(j(R"({"ms": 1500.7})"));
  EXPECT_EQ(run.ms(), 1500);
  EXPECT_EQ(AssistantRun(j("{}")).ms(), 0);
  EXPECT_EQ(AssistantItem(j(R"({"source": "gmail"})")).sourceLabel(), q("Почта"));
  EXPECT_EQ(AssistantItem(j(R"({"source": "calendar", "source_label": ""})")).sourceLabel(), q("Календарь"));
  EXPECT_EQ(AssistantItem(j(R"({"source": "tg"})")).sourceLabel(), q("tg"));
  EXPECT_EQ(AssistantItem(j(R"({"source_label": 5})")).sourceLabel(), q("5"));
  EXPECT_EQ(AssistantItem(j("{}")).id(), q("null"));

  const auto live = LiveStatus::parse(j(R"({"available": "true"})"));
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->available);
  EXPECT_EQ(live->provider, q("xai"));
  EXPECT_FALSE(LiveStatus::parse(j("[]")));
}

TEST(AssistantRecordsRead, StrictFieldsOfTheWrongTypeFailTheRead) {
  EXPECT_THROW((void)AssistantRun(j(R"({"ms": "15"})")).ms(), AssistantTypeError);
  EXPECT_THROW((void)AssistantRun(j(R"({"error": 5})")).error(), AssistantTypeError);
  EXPECT_THROW((void)AssistantItem(j(R"({"level": "2"})")).level(), AssistantTypeError);
  EXPECT_THROW(LearnedSkill::fromJson(j(R"({"uses": "many"})")), AssistantTypeError);
  EXPECT_THROW(AssistantNote::fromJson(j(R"({"topic": ["a"]})")), AssistantTypeError);
  EXPECT_THROW(AssistantNote::fromJson(j(R"({"was": [{"invalid_at": 1}]})")), AssistantTypeError);
  EXPECT_THROW(LiveStatus::parse(j(R"({"minutes_left": "5"})")), AssistantTypeError);
  EXPECT_THROW(SkillDetail::fromJson(j(R"({"revisions": [{"created_at": {}}]})")), AssistantTypeError);
  // Null passes as none.
  EXPECT_FALSE(AssistantItem(j(R"({"level": null})")).level());
  // The error reads as an unreadable answer.
  EXPECT_EQ(humanError(std::make_exception_ptr(AssistantTypeError("x"))),
            humanError(std::make_exception_ptr(FormatError("x"))));
}

// ---- Error texts --------------------------------------------------------------------------------

TEST(AssistantErrorText, TablesThenTheAppWideText) {
  struct Case {
    int status;
    const char* message;
    const char* want;  // null: humanError's text
  };
  const std::vector<Case> cases{
      {403, "assistant_disabled", "Помощник выключен администратором"},
      {403, "forbidden", nullptr},
      {422, "dream_model", "Эта модель недоступна. Выберите другую"},
      {422, "worker_model", "Эта модель недоступна. Выберите другую"},
      {422, "invalid_learn", "Неверная настройка обучения"},
      {422, "voice_speed", "Скорость голоса — от 0,8 до 2"},
      {422, "Name", nullptr},
      {422, "whatever", nullptr},
      {409, "notes_full", "Места для заметок больше нет: удалите ненужные"},
      {409, "revision_gone", "Это предложение уже заменено или решено. Обновите страницу"},
      {409, "not_waiting", nullptr},
      {409, "name", nullptr},
      {404, "anything", "Этого уже нет. Обновите страницу"},
      {404, "notes_full", "Этого уже нет. Обновите страницу"},
  };
  for (const auto& c : cases) {
    const auto error = apiError(c.status, c.message);
    EXPECT_EQ(assistantError(error), c.want ? q(c.want) : humanError(error)) << c.status << " " << c.message;
  }
  for (auto error : {std::make_exception_ptr(AssistantTypeError("x")), std::make_exception_ptr(std::runtime_error("y"))})
    EXPECT_EQ(assistantError(error), humanError(error));
  EXPECT_TRUE(isAssistantDisabled(apiError(403, "assistant_disabled")));
  EXPECT_FALSE(isAssistantDisabled(apiError(401, "assistant_disabled")));
  EXPECT_FALSE(isAssistantDisabled(nullptr));
}

}  // namespace
