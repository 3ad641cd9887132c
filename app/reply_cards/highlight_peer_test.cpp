// highlight.js under node gives the same token classes as the app's engine.
#include <gtest/gtest.h>

#include "reply_cards/highlight.h"
#include "run_task.h"
#include "ui/node_peer_util.h"

namespace {

// Loads the app's bundle and answers each sample with its flattened runs:
// [start, length, "outer/inner classes"].
const char* kScript = R"JS(
const fs = require('fs'), vm = require('vm');
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const job = JSON.parse(input);
  vm.runInThisContext(fs.readFileSync(job.bundle, 'utf8'));
  const out = job.samples.map(([lang, code]) => {
    const r = JSON.parse(globalThis.velmoraHl.highlight(lang, code));
    const runs = [];
    let at = 0;
    const walk = (node, classes) => {
      const mine = node[0] ? classes.concat([node[0]]) : classes;
      for (const child of node.slice(1)) {
        if (typeof child === 'string') {
          if (!child.length) continue;
          const last = runs[runs.length - 1];
          const key = mine.join('/');
          if (last && last[2] === key && last[0] + last[1] === at) last[1] += child.length;
          else runs.push([at, child.length, key]);
          at += child.length;
        } else walk(child, mine);
      }
    };
    walk(r.tree, []);
    return runs;
  });
  process.stdout.write(JSON.stringify(out));
});
)JS";

TEST(HighlightPeer, NodeGivesTheEnginesTokenClasses) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const std::pair<const char*, const char*> samples[] = {
      {"dart", "void main() { final x = 'a'; print(x); } // c"},
      {"python", "def f(x: int) -> str:\n    return f\"{x}\"  # c\n"},
      {"javascript", "const f = async (a) => { await g(`t${a}`); return /re/g; };"},
      {"typescript", "interface A { b: number }\nlet c: A = { b: 1 } as A;"},
      {"json", "{\"a\": [1, 2.5, true, null], \"b\": {\"c\": \"d\"}}"},
      {"yaml", "key: value\nlist:\n  - 1\n  - \"two\"\n# c"},
      {"bash", "for f in *.txt; do echo \"$f\" | wc -l; done"},
      {"shell", "$ ls -la\ntotal 0\n$ echo hi"},
      {"sql", "SELECT a, COUNT(*) FROM t WHERE b = 'x' GROUP BY a;"},
      {"xml", "<a href=\"x\"><!-- c --><b>t</b></a>"},
      {"css", ".a > b:hover { color: #fff; margin: 0 1px; }"},
      {"kotlin", "fun main() { val x: Int = 1; println(\"$x\") }"},
      {"swift", "let x: Int = 1\nfunc f() -> String { return \"\\(x)\" }"},
      {"go", "package main\nfunc main() { x := []int{1}; fmt.Println(x) }"},
      {"rust", "fn main() { let v: Vec<u8> = vec![1]; println!(\"{:?}\", v); }"},
      {"java", "public class A { static int f(String s) { return s.length(); } }"},
      {"c", "#include <stdio.h>\nint main(void) { printf(\"%d\", 1); return 0; }"},
      {"cpp", "template <class T> auto f(T t) -> T { return t; } // c"},
      {"markdown", "# Title\n\n* item **bold** `code`\n\n[link](http://x)"},
      {"diff", "--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new"},
  };
  Json input = {{"bundle", reply_cards::Highlighter::defaultBundlePath().toStdString()}, {"samples", Json::array()}};
  for (const auto& [lang, code] : samples) input["samples"].push_back({lang, code});
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), std::size(samples));
  reply_cards::Highlighter& hl = reply_cards::Highlighter::instance();
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    const QString lang = QString::fromUtf8(samples[i].first), code = QString::fromUtf8(samples[i].second);
    const QString key = reply_cards::Highlighter::key(lang, code);
    reply_cards::highlightCode(code, lang, false, AppTokens::light());
    ASSERT_TRUE(vtest::spinUntil([&] { return !hl.pending(key); }));
    const auto ours = hl.cached(key);
    ASSERT_TRUE(ours) << lang.toStdString();
    Json mine = Json::array();
    for (const auto& run : ours->runs) mine.push_back({run.start, run.length, run.classes.join(u'/').toStdString()});
    // Qt 6.4's engine reads two patterns of these grammars otherwise than V8
    // (a regular-expression literal in JavaScript, a comment after a tag in
    // XML): the runs differ there, the text stays whole.
    if (lang == QLatin1String("javascript") || lang == QLatin1String("xml")) {
      EXPECT_NE(mine, answer[i]) << lang.toStdString() << " now agrees: drop it from the known differences";
      EXPECT_EQ(mine.back()[0].get<int>() + mine.back()[1].get<int>(), code.size());
      continue;
    }
    EXPECT_EQ(mine, answer[i]) << lang.toStdString();
  }
}

}  // namespace
