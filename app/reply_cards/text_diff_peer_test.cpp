// The word diff against outside programs: JavaScript runs the three token
// patterns in Unicode mode over a shared table and must agree on tokens and
// words; GNU diff --minimal over one token per line finds as many inserted
// and deleted tokens as the alignment before tidying.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "reply_cards/text_diff.h"
#include "ui/node_peer_util.h"

using namespace reply_cards::text_diff;

namespace {

const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const tokenRe = /\n|[^\S\n]+|[\p{L}\p{N}_\p{M}]+|./gsu;
  const wordRe = /^[\p{L}\p{N}_\p{M}]+$/u;
  const cjkRe = /^[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]$/u;
  const cjk = (c) => {
    const p = c.codePointAt(0);
    return (p >= 0x4E00 && p <= 0x9FFF) || (p >= 0x3400 && p <= 0x4DBF) || (p >= 0x20000 && p <= 0x2A6DF) ||
        (p >= 0x3040 && p <= 0x30FF) || (p >= 0xAC00 && p <= 0xD7AF) || (p >= 0xF900 && p <= 0xFAFF);
  };
  const out = JSON.parse(input).map((t) => {
    const tokens = [];
    for (const m of t.matchAll(tokenRe)) {
      const w = m[0];
      if (!wordRe.test(w) || ![...w].some(cjk)) { tokens.push(w); continue; }
      let run = '';
      for (const c of w) {
        if (cjk(c)) { if (run) tokens.push(run); run = ''; tokens.push(c); } else run += c;
      }
      if (run) tokens.push(run);
    }
    return {tokens, words: tokens.map((k) => wordRe.test(k) || cjkRe.test(k))};
  });
  process.stdout.write(JSON.stringify(out));
});
)JS";

TEST(TextDiffPeer, TokensAgreeWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QString texts[] = {
      QString::fromUtf8("foo_bar 12,5\r\n\tтекст"),
      QString::fromUtf8("中文abc、時々 カタカナ한국어"),
      QString::fromUtf8("e\u0301\u0301 ¹²³ Ⅻ ½ x々y 〆"),
      QString::fromUtf8("😀👍🏽 \u00a0\u2003\u3000\u2028\u2029\u0085 \ufeff."),
      QString::fromUtf8("𠀀𠀁abc 𝐀𝐁 ٣٤ ߀"),
      QString::fromUtf8("«Привет», — сказал он; 'да'!"),
  };
  Json input = Json::array();
  for (const QString& t : texts) input.push_back(t.toStdString());
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const QStringList tokens = diffTokens(texts[i]);
    QStringList want;
    for (const Json& t : answer[i]["tokens"]) want << QString::fromStdString(t.get<std::string>());
    EXPECT_EQ(tokens, want) << texts[i].toStdString();
    if (tokens != want) continue;
    for (qsizetype k = 0; k < tokens.size(); ++k)
      EXPECT_EQ(isDiffWord(tokens[k]), answer[i]["words"][std::size_t(k)].get<bool>()) << tokens[k].toStdString();
  }
}

// Inserted and deleted tokens of GNU diff over files of one token per line.
std::pair<int, int> gnuCounts(const QString& program, const QStringList& a, const QStringList& b) {
  QTemporaryDir dir;
  const auto write = [&](const QString& name, const QStringList& tokens) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Tokens escaped so that each is one line: line feeds and backslashes spelled out.
    for (QString t : tokens) f.write((t.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")) + u'\n').toUtf8());
  };
  write("a", a);
  write("b", b);
  QProcess p;
  p.start(program, {QStringLiteral("--minimal"), dir.filePath("a"), dir.filePath("b")});
  EXPECT_TRUE(p.waitForFinished(60000));
  int added = 0, removed = 0;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (line.startsWith("> ")) ++added;
    if (line.startsWith("< ")) ++removed;
  }
  return {added, removed};
}

TEST(TextDiffPeer, AsManyChangedTokensAsGnuDiff) {
  const QString diff = QStandardPaths::findExecutable(QStringLiteral("diff"));
  if (diff.isEmpty()) GTEST_SKIP() << "diff is not installed";
  QRandomGenerator rng(118);
  const QStringList words{"кот", "пёс", "дом", "мир", "中", "文", "a", "b", "12", ",", "."};
  for (int round = 0; round < 40; ++round) {
    QString a;
    for (int i = 0, n = 20 + int(rng.bounded(200)); i < n; ++i)
      a += words[int(rng.bounded(words.size()))] + (rng.bounded(8) ? QStringLiteral(" ") : QStringLiteral("\n"));
    QStringList tokensB = diffTokens(a);
    for (int e = 0, n = int(rng.bounded(30)); e < n; ++e) {
      const int at = int(rng.bounded(tokensB.size() + 1));
      if (rng.bounded(2) && at < tokensB.size())
        tokensB.removeAt(at);
      else
        tokensB.insert(at, words[int(rng.bounded(words.size()))]);
    }
    const QString b = tokensB.join(QString());
    const QStringList ta = diffTokens(a), tb = diffTokens(b);
    const auto [gnuAdded, gnuRemoved] = gnuCounts(diff, ta, tb);
    const auto ops = alignUnits(ta, tb);
    ASSERT_TRUE(ops) << "within the budget";
    int added = 0, removed = 0;
    for (signed char op : *ops) {
      added += op > 0;
      removed += op < 0;
    }
    EXPECT_EQ(added, gnuAdded) << round;
    EXPECT_EQ(removed, gnuRemoved) << round;
  }
}

}  // namespace
