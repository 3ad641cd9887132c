// The GitHub link search against the same patterns run by JavaScript: code
// blanked, candidates found and their trailing punctuation cut, over a
// table of replies; the app's canonical links must be the first distinct
// ones of those candidates.

#include <gtest/gtest.h>

#include "codehost/github_links.h"
#include "ui/node_peer_util.h"

namespace {

const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const texts = JSON.parse(input);
  const fence = /^ {0,3}(`{3,}|~{3,})[^\n]*$[\s\S]*?(?:^ {0,3}\1[`~]* *$|(?![\s\S]))/gm;
  const span = /(`+)[^`\n][^\n]*?\1/g;
  const candidate = /https:\/\/(?:www\.)?github\.com\/[^\s<>"`\[\]]+/gi;
  const trailing = /[.,;:!?)\]}>»”’*_]+$/;
  const out = texts.map((t) => {
    const blank = t.replace(fence, '\n').replace(span, ' ');
    return (blank.match(candidate) || []).map((c) => c.split(/[?#]/)[0].replace(trailing, ''));
  });
  process.stdout.write(JSON.stringify(out));
});
)JS";

TEST(GithubLinksPeer, SearchAgreesWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const char* texts[] = {
      "См. (https://github.com/o/r/pull/1). И «https://github.com/o/r/issues/2» и **https://github.com/o/r/issues/3**",
      "`https://github.com/o/r/issues/9` и ``a ` https://github.com/o/r/issues/8 `` и https://github.com/o/r/issues/7_",
      "```\nhttps://github.com/o/r/issues/1\n```\nhttps://github.com/o/r/issues/2?x#y\n~~~~\nhttps://github.com/o/r/pull/3\n",
      "```velmora-github\nhttps://github.com/o/r/pull/4\n```\nhttps://github.com/o/r/pull/4 https://GITHUB.com/o/r/pull/5’",
      "   ```js\nunclosed https://github.com/o/r/pull/6",
      "https://www.github.com/O/R/tree/feature/x), https://github.com/o/r/commit/abcdef0!, [https://github.com/o/r/pull/8]",
      "<https://github.com/o/r/pull/9> \"https://github.com/o/r/pull/10\" https://github.com/o/r/pull/11}>",
      "````\n```\nhttps://github.com/o/r/pull/12\n````\nhttps://github.com/o/r/pull/13",
  };
  Json input = Json::array();
  for (const char* t : texts) input.push_back(t);
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const QString text = QString::fromUtf8(texts[i]);
    const QSet<QString> excluded = codehost::githubBlockUrls(text);
    QStringList want;
    for (const Json& c : answer[i]) {
      const auto link = codehost::GithubLink::parse(jsonQString(c));
      if (!link || excluded.contains(link->url) || want.contains(link->url)) continue;
      if (want.size() < 3) want << link->url;
    }
    EXPECT_EQ(codehost::githubLinksIn(text), want) << texts[i];
  }
}

}  // namespace
