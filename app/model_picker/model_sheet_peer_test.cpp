// The limit-window patterns checked against JavaScript itself: node runs the
// label pattern and the whole-word test as regular expressions over a table
// of windows and models, and every answer must equal the app's.

#include "model_picker/model_sheet.h"
#include "ui/node_peer_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads {"windows": [...], "models": [...]} on stdin; writes the model each
// window names and, per window, whether it applies to each model.
constexpr char kScript[] = R"JS(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const label = /^(?:неделя|week)\s*[(·]?\s*([A-Za-z][\w.-]*)\s*\)?$/i;
function windowModel(w) {
  if (typeof w.model === 'string' && w.model.trim() !== '') return w.model.trim().toLowerCase();
  const m = label.exec(String(w.label ?? w.name ?? '').trim());
  return m ? m[1].toLowerCase() : null;
}
function escape(s) { return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }
function windowFor(w, model) {
  const name = windowModel(w);
  if (name === null) return true;
  if (model === null) return false;
  if (String(model.family ?? '').toLowerCase() === name) return true;
  const hay = String(model.id ?? '').toLowerCase() + ' ' + String(model.label ?? '').toLowerCase();
  return new RegExp('(^|[^a-z])' + escape(name) + '([^a-z]|$)').test(hay);
}
process.stdout.write(JSON.stringify({
  names: input.windows.map(windowModel),
  applies: input.windows.map(w => input.models.map(m => windowFor(w, m))),
}));
)JS";

Json labelled(const std::string& text) { return {{"label", text}}; }
Json named(const std::string& text) { return {{"name", text}}; }
Json forModel(const std::string& text) { return {{"model", text}}; }

Json windowTable() {
  Json w = Json::array();
  for (const char* text : {
           "week · mini",
           "неделя (mini)",
           "Неделя (Mini)",
           "НЕДЕЛЯ · OPUS",
           "WeEk (GPT-4o)",
           "week mini",
           "weekmini",
           "week(mini",
           "week (mini))",
           "week ((mini)",
           "week · (mini)",
           "week · gpt-4.1-mini",
           "week (claude-3.5-sonnet)",
           "week · o3_pro",
           "week (4o)",
           "week (-x)",
           "week (мини)",
           "неделя",
           "week",
           "month (mini)",
           "5 часов",
           "сутки",
           "  week · mini  ",
           "week\u00a0·\u00a0mini",
           "неделя\u00a0(mini)",
           "week\u202f(mini\u3000)",
           "week\u2007mini",
           "week\u180emini",
           "week\ufeff(mini)\ufeff",
           "week\u2028mini",
           "week\nmini",
           "week\tmini\r",
           "wee\u212a mini",
           "week (mini\u017f)",
           "не\u1c81еля (mini)",
           "неде\u043bя (a.b)",
           "week (\u202emini)",
           "week · mini\u202c",
           "week · a.b",
           "week · a-b.c_d",
           "week · A",
           "week (mini) x",
       })
    w.push_back(labelled(text));
  for (const char* text : {"week · mini", "неделя (opus)", "5 часов", "x"})
    w.push_back(named(text));
  w.push_back({{"label", nullptr}, {"name", "week (haiku)"}});
  for (const char* text : {
           "mini",
           " Mini\u00a0",
           "\u00a0",
           "МИНИ",
           "c++",
           "a.b",
           "(x)",
           "[y]",
           "$z^",
           "a|b",
           "a\\b",
           "a*",
           "?",
           "{2}",
           "/",
           "gpt-4.1",
           "claude-3.5-sonnet",
           "o3 pro",
           "a",
           "ab",
           "aa",
           "-",
           "mini-",
           ".mini",
           "^mini$",
           "mini\u00e9",
       })
    w.push_back(forModel(text));
  w.push_back({{"model", "   "}, {"label", "week (sonnet)"}});
  return w;
}

Json modelTable() {
  Json m = Json::array();
  const std::vector<Json> models = {
      {{"id", "vendor/model-mini-2"}},
      {{"id", "minix-1"}},
      {{"id", "gpt-4.1-mini"}, {"label", "GPT-4.1 mini"}},
      {{"id", "openai/gpt-4x1"}},
      {{"id", "anthropic/claude-3.5-sonnet"}, {"label", "Claude 3.5 Sonnet"}},
      {{"id", "x"}, {"family", "Mini"}},
      {{"id", "y"}, {"family", "OPUS"}, {"label", "Большая"}},
      {{"id", "c++ coder"}},
      {{"id", "a.b"}},
      {{"id", "axb"}},
      {{"id", "q(x)"}},
      {{"id", "1(x)2"}},
      {{"id", "z[y]1"}},
      {{"id", "$z^"}},
      {{"id", "a|b"}},
      {{"id", "a\\b"}},
      {{"id", "aa*"}},
      {{"id", "?"}, {"label", "{2}"}},
      {{"id", "x/y"}},
      {{"id", "мини-1"}, {"label", "Мини"}},
      {{"id", "o3"}, {"label", "pro"}},
      {{"id", "MINI"}},
      {{"id", "mini\u00a0x"}},
      {{"id", "minié"}},
      {{"id", "gemini-pro"}, {"label", "Gemini"}},
      {{"id", "haiku-4"}},
      {{"id", "sonnet"}},
      {{"id", "aaaa"}, {"label", "aab-aa"}},
      {{"label", "-mini-"}},
      Json(),
  };
  for (const Json& model : models) m.push_back(model);
  return m;
}

TEST(ModelSheetPeer, WindowPatternsAgreeWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";

  const Json windows = windowTable();
  const Json models = modelTable();
  const Json out = peertest::runNode(node, kScript, Json({{"windows", windows}, {"models", models}}));
  ASSERT_TRUE(out.is_object());
  const Json& names = out["names"];
  const Json& applies = out["applies"];
  ASSERT_EQ(names.size(), windows.size());
  ASSERT_EQ(applies.size(), windows.size());

  int named = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    const Json& w = windows[i];
    const std::optional<QString> want =
        names[i].is_string() ? std::optional(QString::fromStdString(names[i].get<std::string>()))
                             : std::nullopt;
    EXPECT_EQ(windowModel(w), want) << w.dump();
    if (want) ++named;
    ASSERT_EQ(applies[i].size(), models.size());
    for (size_t j = 0; j < models.size(); ++j)
      EXPECT_EQ(windowFor(w, models[j]), applies[i][j].get<bool>())
          << w.dump() << " for " << models[j].dump();
  }
  // The table must exercise both answers.
  EXPECT_GT(named, 20);
  EXPECT_LT(named, int(windows.size()) - 10);
}

}  // namespace
