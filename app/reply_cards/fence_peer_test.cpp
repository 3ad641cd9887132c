// The fence title transform against the same patterns run by JavaScript,
// with its own encodeURIComponent, over a table of replies.
#include <gtest/gtest.h>

#include "reply/reply_slots.h"
#include "reply/rich_blocks.h"
#include "ui/node_peer_util.h"

namespace {

// The transform as the patterns state it, with the reader's rule for titles.
const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const job = JSON.parse(input);
  const kinds = new Set(job.kinds);
  const fence = /^( {0,3})(`{3,}|~{3,})[ \t]*(.*?)[ \t]*$/;
  const titleAttr = /(?:title|filename|file|path|name)\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s"']+))/i;
  const pathWord = /^[\w@.\-+~/\\]*[./\\][\w@.\-+~/\\]*$/;
  const transform = (text) => {
    if (!text.includes('```') && !text.includes('~~~')) return text;
    const lines = text.split('\n');
    let open = null, changed = false;
    for (let i = 0; i < lines.length; i++) {
      const m = fence.exec(lines[i]);
      if (!m) continue;
      const [, indent, marker, info] = m;
      if (open) {
        if (info === '' && marker[0] === open[0] && marker.length >= open.length) open = null;
        continue;
      }
      open = marker;
      if (info === '' || (marker[0] === '`' && info.includes('`'))) continue;
      const words = info.trim().split(/\s+/);
      const lang = words[0].toLowerCase();
      if (lang.startsWith('velmora-') || kinds.has(lang) || words.length < 2) continue;
      const rest = info.trim().slice(words[0].length).trim();
      let title = null;
      const t = titleAttr.exec(rest);
      if (t) title = t[1] ?? t[2] ?? t[3];
      else if (pathWord.test(words[1]) && !words[1].includes('=')) title = words[1];
      if (title === null || title.trim() === '' || title.length > 200) continue;
      const kept = title.trim().replace(/\\/g, '/');
      if (!kept.includes('.') && !kept.includes('/')) continue;
      lines[i] = indent + marker + words[0] + ':' + encodeURIComponent(kept).replace(/%2F/g, '/');
      changed = true;
    }
    return changed ? lines.join('\n') : text;
  };
  process.stdout.write(JSON.stringify(job.texts.map(transform)));
});
)JS";

TEST(FencePeer, JavaScriptAgreesOnTheTable) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const char* texts[] = {
      "```python main.py\nx\n```",
      "~~~Python src/app.py\nx\n~~~",
      "```js title='my app.js' more\nx\n```",
      "```js TITLE = \"a b/ü€.js\"\nx\n```",
      "```py main.py name=other.py\nx\n```",
      "```py C:\\src\\app.py\nx\n```",
      "```py path=C:\\src\\app.py\nx\n```",
      "```sh $ ls\n```",
      "```sh a=b.c\n```",
      "```mermaid a.mmd\n```",
      "```Velmora-Event e.json\n```",
      "   ```py a.py\n```",
      "    ```py a.py\n```",
      "```py a.py\r\n```",
      "````md\n```py a.py\n```\n~~~~\n````\n```py b.py\n```",
      "```py title=notes\n```",
      "```py title=\"(a)!*'~.py\"\n```",
      "```rs  file = src/lib.rs\n```",
      "```go\tmain.go\n```",
  };
  Json input = {{"kinds", Json::array()}, {"texts", Json::array()}};
  for (const auto& [word, kind] : rich::richBlockKinds()) input["kinds"].push_back(word.toStdString());
  for (const char* t : texts) input["texts"].push_back(t);
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(rich::codeFenceTransform(QString::fromUtf8(texts[i])).toStdString(), answer[i].get<std::string>()) << texts[i];
}

}  // namespace
