#include "model_picker/model_sheet.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <limits>
#include <string>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

Json windowOf(double used, const char* label) {
  Json w = Json::object({{"used_percent", used}});
  if (label) w["label"] = label;
  return w;
}

// A winner whose window has a label and no name, so no short name.
WindowLimit labelled(double used, const char* label) { return {QString(), used, q(label)}; }

Json limitsOf(Json windows) {
  return Json::object({{"claude", Json::object({{"windows", std::move(windows)}})}});
}

TEST(RemainingQuota, Texts) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double used;
    const char* text;
  } cases[] = {
      {12.34, "87,7"}, {50, "50"},  {99.95, "<0,1"}, {100, "0"},          {120, "0"},
      {0, "100"},      {-5, "100"}, {99.9, "0,1"},   {0.05, "100"},       {37.5, "62,5"},
      {1e308, "0"},    {inf, "0"},  {-inf, "100"},   {std::nan(""), "0"}, {99.91, "<0,1"},
  };
  for (const auto& c : cases) EXPECT_EQ(remainingQuota(c.used), q(c.text)) << c.used;
}

TEST(LimitWord, WeekOnly) {
  // A seven-day window by its length or by its name; any other keeps its short name.
  struct Case {
    Json window;
    const char* word;
  } cases[] = {
      {{{"seconds", 604800}, {"used", 1}}, "неделя"},
      {{{"name", "неделя"}, {"used", 1}}, "неделя"},
      {{{"seconds", 18000}, {"used", 1}}, "5 ч"},
      {{{"seconds", 864000}, {"used", 1}}, "10 д"},
      {{{"name", "7 д"}, {"used", 1}}, "7 д"},
  };
  for (const Case& c : cases) {
    const auto limit = modelLimit(Json{{"p", {{"windows", Json::array({c.window})}}}}, q("p"));
    ASSERT_TRUE(limit) << c.window.dump();
    EXPECT_EQ(limitWord(*limit), q(c.word)) << c.window.dump();
  }
}

TEST(WindowShort, SecondsThenName) {
  const struct {
    Json window;
    const char* text;
  } cases[] = {
      {{{"seconds", 18000}}, "5 ч"},
      {{{"seconds", 604800}}, "7 д"},
      {{{"seconds", 86400}, {"name", "сутки"}}, "сутки"},
      {{{"seconds", 21600}}, "6 ч"},
      {{{"seconds", 21601}, {"name", "x"}}, "x"},
      {{{"seconds", 518399}, {"name", "x"}}, "x"},
      {{{"seconds", 518400}}, "6 д"},
      {{{"seconds", 1800}}, "1 ч"},  // halves round up
      {{{"seconds", 5400.0}}, "2 ч"},
      {{{"seconds", 1}}, "0 ч"},
      {{{"seconds", 0}, {"name", "5 часов"}}, "5 ч"},
      {{{"seconds", -18000}, {"name", "неделя (mini)"}}, "7 д"},
      {{{"seconds", "18000"}, {"name", "день"}}, "день"},
      {{{"seconds", true}, {"name", "день"}}, "день"},
      {{{"name", "5 ч"}}, "5 ч"},
      {{{"name", "Неделя"}}, "Неделя"},  // the prefixes are matched as written
      {{{"name", 5}}, "5"},
      {{{"name", nullptr}}, ""},
      {Json::object(), ""},
      {Json::array({1, 2}), ""},
      {Json("text"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowShort(c.window), q(c.text)) << c.window.dump();

  const QString huge = windowShort({{"seconds", 1e308}});
  EXPECT_TRUE(huge.endsWith(q(" д")));
  EXPECT_FALSE(huge.contains(u'e'));
}

TEST(WindowModel, ModelFieldThenLabel) {
  const std::string spaces(10000, ' ');
  const std::string longName(10000, 'a');
  const struct {
    Json window;
    const char* model;  // nullptr: none
  } cases[] = {
      {{{"model", " Mini "}}, "mini"},
      {{{"model", "GPT-4o Mini"}}, "gpt-4o mini"},
      {{{"model", "  "}, {"label", "week · mini"}}, "mini"},
      {{{"model", 5}, {"label", "week · mini"}}, "mini"},
      {{{"label", "неделя (mini)"}}, "mini"},
      {{{"label", "НЕДЕЛЯ (Mini)"}}, "mini"},
      {{{"label", "  Week mini  "}}, "mini"},
      {{{"label", "weekmini"}}, "mini"},
      {{{"label", "week (mini"}}, "mini"},
      {{{"label", "week · gpt-4.1-mini_2"}}, "gpt-4.1-mini_2"},
      {{{"label", "week\u00a0(\u3000mini\u2028)"}}, "mini"},
      {{{"label", "не\u1c81еля (mini)"}}, "mini"},  // an old form of "д" shares its upper case
      {{{"label", "week"}}, nullptr},
      {{{"label", "week (mini))"}}, nullptr},
      {{{"label", "week (4o)"}}, nullptr},
      {{{"label", "week ((mini)"}}, nullptr},
      {{{"label", "month (mini)"}}, nullptr},
      {{{"label", "wee\u212a mini"}},
       nullptr},  // Kelvin sign: no ASCII pair without the Unicode flag
      {{{"label", "week (mini\u017f)"}}, nullptr},
      {{{"label", "week\u180e(mini)"}}, nullptr},
      {{{"label", "week (\u202emini)"}}, nullptr},
      {{{"label", "week (мини)"}}, nullptr},
      {{{"label", "week (mini)\n"}}, "mini"},
      {{{"label", "week (mini)\nx"}}, nullptr},
      {{{"name", "week (o3)"}}, "o3"},
      {{{"label", nullptr}, {"name", "week (o3)"}}, "o3"},
      {{{"label", ""}, {"name", "week (o3)"}}, nullptr},
      {{{"label", 7}, {"name", "week (o3)"}}, nullptr},
      {{{"label", "5 часов"}}, nullptr},
      {Json::object(), nullptr},
      {Json::array({"week mini"}), nullptr},
      {{{"label", "week" + spaces + "x!"}}, nullptr},
      {{{"label", "week" + spaces + "(" + spaces + "x" + spaces}}, "x"},
      {{{"label", "week (" + longName + ")"}}, longName.c_str()},
  };
  for (const auto& c : cases) {
    const auto got = windowModel(c.window);
    if (c.model)
      EXPECT_EQ(got, q(c.model)) << c.window.dump().substr(0, 80);
    else
      EXPECT_EQ(got, std::nullopt) << c.window.dump().substr(0, 80);
  }
}

TEST(WindowFor, NamesAsWholeWords) {
  const Json mini = {{"model", "mini"}};
  const Json general = {{"label", "5 часов"}};
  const struct {
    Json window, model;
    bool applies;
  } cases[] = {
      {mini, {{"id", "vendor/model-mini-2"}}, true},
      {mini, {{"id", "minix-1"}}, false},
      {mini, {{"id", "x"}, {"label", "GPT Mini"}}, true},
      {mini, {{"id", "MINI"}}, true},
      {mini, {{"id", "gemini"}}, false},
      {mini, {{"id", "mini2"}}, true},
      {mini, {{"id", "mini\u00e9"}}, true},
      {mini, {{"family", "Mini"}, {"id", "gpt"}}, true},
      {mini, {{"family", "minis"}, {"id", "gpt"}}, false},
      {mini, {{"id", 17}, {"label", nullptr}}, false},
      {mini, Json(), false},
      {mini, Json::array({"mini"}), false},
      {general, Json(), true},
      {general, {{"id", "anything"}}, true},
      {Json::object(), Json(), true},
      {{{"model", "gpt-4.1"}}, {{"id", "openai/gpt-4.1-mini"}}, true},
      {{{"model", "gpt-4.1"}}, {{"id", "openai/gpt-4x1"}}, false},
      {{{"model", "c++"}}, {{"id", "c++ coder"}}, true},
      {{{"model", "(x)"}}, {{"id", "a(x)b"}}, false},
      {{{"model", "(x)"}}, {{"id", "a (x)b"}}, false},
      {{{"model", "(x)"}}, {{"id", "a (x)1"}}, true},
      {{{"model", "a"}}, {{"id", "aaaa-aa"}, {"label", "aab a"}}, true},
      {{{"model", "ab"}}, {{"id", "aabab"}}, false},
      {{{"model", "o3 pro"}}, {{"id", "o3"}, {"label", "pro"}}, true},  // across the joining space
      {{{"label", "week · mini"}}, {{"id", "claude-mini"}}, true},
      {{{"label", "неделя (opus)"}}, {{"id", "claude-sonnet"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowFor(c.window, c.model), c.applies) << c.window.dump() << " " << c.model.dump();
}

TEST(WindowFor, LongRepetitiveTextsStayLinear) {
  const std::string as(200000, 'a');
  const Json window = {{"model", std::string(100000, 'a') + "b"}};
  EXPECT_FALSE(windowFor(window, {{"id", as}}));
  EXPECT_FALSE(windowFor(window, {{"id", as + "b-" + as}, {"label", as}}));
  EXPECT_TRUE(
      windowFor({{"model", std::string(100000, 'a')}}, {{"id", "-" + std::string(100000, 'a')}}));
}

TEST(ModelLimit, MostUsedWindowThatApplies) {
  const Json model = {{"id", "vendor/model-mini-2"}};
  const struct {
    const char* name;
    Json windows;
    std::optional<WindowLimit> want;
  } cases[] = {
      {"tie: named beats general",
       {windowOf(40, "5 часов"), windowOf(40, "week · mini")},
       labelled(40, "week · mini")},
      {"tie: named stays before general",
       {windowOf(40, "week · mini"), windowOf(40, "5 часов")},
       labelled(40, "week · mini")},
      {"tie: first general stays", {windowOf(40, "a"), windowOf(40, "b")}, labelled(40, "a")},
      {"larger share", {windowOf(30, "a"), windowOf(70, "b")}, labelled(70, "b")},
      {"text share ignored",
       {{{"used_percent", "abc"}, {"label", "a"}}, windowOf(10, "b")},
       labelled(10, "b")},
      {"text share does not fall back", {{{"used_percent", "90"}, {"used", 90}}}, std::nullopt},
      {"old servers' used",
       {{{"used", 55}, {"name", "week"}, {"seconds", 604800}}},
       WindowLimit{q("7 д"), 55, q("week"), true}},
      {"null share falls back",
       {{{"used_percent", nullptr}, {"used", 5}}},
       WindowLimit{QString(), 5, QString()}},
      {"boolean share ignored", {{{"used_percent", true}}}, std::nullopt},
      {"clamped above", {windowOf(1e308, "a")}, labelled(100, "a")},
      {"clamped below", {windowOf(-20, "a")}, labelled(0, "a")},
      {"other model's window skipped",
       {windowOf(90, "week · opus"), windowOf(20, "a")},
       labelled(20, "a")},
      {"label, else name",
       {{{"used_percent", 1}, {"name", "n"}, {"label", nullptr}}},
       (WindowLimit{q("n"), 1, q("n")})},
      {"non-maps skipped", {1, "x", nullptr, Json::array(), windowOf(3, "a")}, labelled(3, "a")},
      {"none considered", {windowOf(90, "week · opus")}, std::nullopt},
      {"empty", Json::array(), std::nullopt},
      {"not a list", Json::object({{"0", windowOf(3, "a")}}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(modelLimit(limitsOf(c.windows), q("claude"), model), c.want) << c.name;
}

TEST(ModelLimit, ProviderAndShapes) {
  const Json windows = {windowOf(40, "week · mini"), windowOf(30, "5 часов")};
  // Without a model only general windows apply.
  EXPECT_EQ(modelLimit(limitsOf(windows), q("claude")), (labelled(30, "5 часов")));
  EXPECT_EQ(modelLimit(limitsOf(windows), q("openai")), std::nullopt);
  EXPECT_EQ(modelLimit(Json::object({{"claude", windows}}), q("claude")), std::nullopt);
  EXPECT_EQ(modelLimit(Json::object({{"claude", "x"}}), q("claude")), std::nullopt);
  EXPECT_EQ(modelLimit(Json::array({limitsOf(windows)}), q("claude")), std::nullopt);
  EXPECT_EQ(modelLimit(Json(), QString()), std::nullopt);
  Json nul = Json::object({{std::string("a\0b", 3), Json::object({{"windows", windows}})}});
  EXPECT_EQ(modelLimit(nul, QString::fromUtf8("a\0b", 3)).has_value(), true);
  EXPECT_EQ(modelLimit(nul, q("a")), std::nullopt);
}

TEST(ModelLimit, LooksAtABoundedNumberOfWindows) {
  Json windows = Json::array();
  for (int i = 0; i < kMaxLimitWindows + 1000; ++i)
    windows.push_back(windowOf(i == kMaxLimitWindows ? 99 : 1, "w"));
  windows[kMaxLimitWindows - 1]["used_percent"] = 50;
  const auto got = modelLimit(limitsOf(std::move(windows)), q("claude"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->used, 50);

  const Json longLabel = {windowOf(10, nullptr)};
  Json limits = limitsOf(longLabel);
  const std::string label = "\u202e" + std::string(10000, 'x');
  limits["claude"]["windows"][0]["label"] = label;
  EXPECT_EQ(modelLimit(limits, q("claude"))->label, QString::fromStdString(label));
}

TEST(ModelRecords, OrchestratorNewAndNote) {
  const struct {
    Json model;
    bool orchestrator;
  } orchestrators[] = {
      {{{"mode", "orchestrator"}}, true},
      {{{"mode", "Orchestrator"}}, false},
      {{{"id", "team/Orchestrator-1"}}, true},
      {{{"variant", "Orchestrator pro"}}, true},
      {{{"variant", "big orchestrator"}}, false},
      {{{"id", 5}, {"mode", 1}}, false},
      {Json(), false},
      {Json("orchestrator"), false},
  };
  for (const auto& c : orchestrators)
    EXPECT_EQ(isOrchestratorModel(c.model), c.orchestrator) << c.model.dump();

  EXPECT_TRUE(modelIsNew({{"is_new", true}}));
  EXPECT_FALSE(modelIsNew({{"is_new", "true"}}));
  EXPECT_FALSE(modelIsNew({{"is_new", 1}}));
  EXPECT_FALSE(modelIsNew(Json()));

  const struct {
    Json model;
    std::optional<QString> note;
  } notes[] = {
      {{{"description", "  Быстрая \n"}, {"note", "n"}}, q("Быстрая")},
      {{{"note", " n "}}, q("n")},
      {{{"description", nullptr}, {"note", "n"}}, q("n")},
      {{{"description", "  "}, {"note", "n"}}, std::nullopt},
      {{{"description", 5}}, std::nullopt},
      {{{"description", "\ufeff\u00a0"}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : notes) EXPECT_EQ(modelNote(c.model), c.note) << c.model.dump();
}

TEST(PickableModels, HiddenExceptTheChosenOne) {
  const Json models = {
      {{"id", "a"}},
      {{"id", "b"}, {"hidden", true}},
      {{"id", "c"}, {"hidden", true}},
      {{"id", "d"}, {"hidden", "true"}},
      7,
      "e",
      {{"hidden", true}},
  };
  auto ids = [](const Json& list) {
    QStringList out;
    for (const Json& m : list) out << jsonString(m, "id").value_or(q("?"));
    return out.join(u',');
  };
  EXPECT_EQ(ids(pickableModels(models, q("c"))), q("a,c,d"));
  EXPECT_EQ(ids(pickableModels(models, std::nullopt)), q("a,d"));
  EXPECT_EQ(ids(pickableModels(models, q("zz"))), q("a,d"));
  EXPECT_EQ(pickableModels(Json::object({{"models", models}}), q("a")), Json::array());
  EXPECT_EQ(pickableModels(Json(), std::nullopt), Json::array());
}

}  // namespace
