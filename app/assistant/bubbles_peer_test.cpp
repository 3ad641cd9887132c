// The line patterns run by JavaScript as written, over a table of lines, and
// the plural of tasks against ICU's Russian rules (node's Intl).

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "assistant/bubbles.h"
#include "core/js_text.h"
#include "ui/node_peer_util.h"

namespace {

const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const job = JSON.parse(input);
  const res = {
    fence: /^ {0,3}(`{3,}|~{3,})[ \t]*([^\s`~]*)/,
    table: /^ {0,3}\|?[ \t]*:?-{2,}:?[ \t]*(?:\|[ \t]*:?-{2,}:?[ \t]*)+\|?[ \t]*$/,
    single: /^ {0,3}\|[ \t]*:?-{2,}:?[ \t]*\|[ \t]*$/,
    image: /^ {0,3}!\[[^\]]*\]\([^)\n]+\)[ \t]*$/,
    file: /^ {0,3}(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?(?:\*\*|__)?[ \t]*\[[^\]\n]*\]\([ \t]*(?:<([^>\n]*)>|([^)\n]+?))(?:[ \t]+"[^"\n]*")?[ \t]*\)[ \t]*(?:\*\*|__)?[ \t]*$/,
    alert: /\s*\[\[ALERT:(?:NORMAL|CRITICAL|SUPER_CRITICAL)\]\]\s*$/i,
  };
  const out = {};
  for (const [name, re] of Object.entries(res))
    out[name] = job.lines.map((line) => {
      const m = re.exec(line);
      return m ? [m.index, ...m.slice(1).map((g) => g === undefined ? null : g)] : null;
    });
  const rules = new Intl.PluralRules('ru');
  out.plural = [];
  for (let n = 0; n <= 1000; n++) out.plural.push(rules.select(n));
  process.stdout.write(JSON.stringify(out));
});
)JS";

QStringList lines() {
  QStringList out{
      "```", "```python", "   ~~~~ js", "    ```", "``", "```py`x", "~~~velmora-next extra", "```\u00a0info", "```\u3000x",
      "| a | b |", "|---|:--:|", "| -- |", "|-|-|", "--|--", " |:--|--:| ", "   | -- | -- |\t", "\u00a0|--|--|",
      "![a](1.png)", "![](x)", "![a](b) c", "   ![a](b)\t", "![a]()", "!\u2003[a](b)",
      "- **[отчёт](/work/out/r.md)**", "1) [a](<./мой файл.txt> \"заголовок\")", "[a](  /project/x  )",
      "123456789. [a](b)", "1234567890. [a](b)", "+\t[x](sandbox:/a)", "__[x](./y)__", "[x](/legacy/a \"t\") ",
      "[сайт](https://example.com)", "[a](b", "[a]()",
      "текст [[ALERT:CRITICAL]]", "[[alert:super_critical]]\n\n", "x [[ALERT:LOW]]", "[[ALERT:NORMAL]] x",
      "\ufeff[[ALERT:NORMAL]]\u2028", "", " ", "\t", "\u00a0\u2003\u3000",
  };
  out << QString(2000, u'`') << QStringLiteral("|") + QString(3000, u'-') + QStringLiteral("|") + QString(3000, u'-')
      << QStringLiteral("![") + QString(2500, u'a') + QStringLiteral("](") + QString(2500, u'b') + u')'
      << QStringLiteral("[a](") + QString(2500, u' ') + QStringLiteral("/work/x)");
  return out;
}

Json ours(const QString& pattern, const QStringList& all, bool caseless = false) {
  const QRegularExpression re(pattern, caseless ? QRegularExpression::CaseInsensitiveOption
                                                : QRegularExpression::NoPatternOption);
  EXPECT_TRUE(re.isValid()) << pattern.toStdString();
  Json out = Json::array();
  for (const QString& line : all) {
    const auto m = re.match(withoutLoneSurrogates(line));
    if (!m.hasMatch()) {
      out.push_back(nullptr);
      continue;
    }
    Json row = Json::array({m.capturedStart()});
    for (int g = 1; g <= re.captureCount(); ++g)
      row.push_back(m.capturedStart(g) < 0 ? Json() : jsonValue(m.captured(g)));
    out.push_back(row);
  }
  return out;
}

TEST(AssistantPeer, LinePatternsAndPluralsAgreeWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QStringList all = lines();
  Json job{{"lines", Json::array()}};
  for (const QString& l : all) job["lines"].push_back(jsonValue(l));
  const Json theirs = peertest::runNode(node, kScript, job);
  ASSERT_TRUE(theirs.is_object());

  namespace p = assistant::patterns;
  const std::vector<std::pair<const char*, Json>> mine{
      {"fence", ours(p::fenceOpen(), all)},          {"table", ours(p::tableSep(), all)},
      {"single", ours(p::singleColTableSep(), all)}, {"image", ours(p::standaloneImage(), all)},
      {"file", ours(p::standaloneFileLink(), all)},  {"alert", ours(p::trailingAlertTag(), all, true)},
  };
  for (const auto& [name, got] : mine)
    for (std::size_t i = 0; i < std::size_t(all.size()); ++i)
      EXPECT_EQ(got[i], theirs[name][i]) << name << " on line " << i << ": " << all[qsizetype(i)].left(60).toStdString();

  for (int n = 0; n <= 1000; ++n) {
    const std::string form = theirs["plural"][std::size_t(n)].get<std::string>();
    const char* word = form == "one" ? "поручение" : form == "few" ? "поручения" : "поручений";
    EXPECT_EQ(assistant::tasksWord(n), QString::number(n) + u' ' + QString::fromUtf8(word)) << n;
  }
}

}  // namespace
