// The numbers of comparison cells against the same pattern run by
// JavaScript: the first match, its separators, its sign and its limits.

#include <gtest/gtest.h>

#include "reply_cards/compare.h"
#include "ui/node_peer_util.h"

namespace {

const char* kScript = R"JS(
let input = '';
process.stdin.on('data', (d) => input += d);
process.stdin.on('end', () => {
  const numRe = /\d{1,3}(?:[ \u00a0\u2009\u202f]\d{3})+(?:[.,]\d+)?|\d+(?:[.,]\d+)?/;
  const out = JSON.parse(input).map((t) => {
    const m = numRe.exec(t);
    if (!m) return null;
    const v = Number(m[0].replace(/[ \u00a0\u2009\u202f]/g, '').replace(',', '.'));
    if (!Number.isFinite(v)) return null;
    const before = t.slice(0, m.index).trimEnd();
    return before.endsWith('-') || before.endsWith('\u2212') ? -v : v;
  });
  process.stdout.write(JSON.stringify(out));
});
)JS";

TEST(CompareNumbersPeer, NumberInAgreesWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QString texts[] = {
      QString::fromUtf8("от 12 990 ₽"),
      QString::fromUtf8("3,5 кг"),
      QString::fromUtf8("−5 °C"),
      QStringLiteral("до -5"),
      QStringLiteral("5-10"),
      QStringLiteral("1,234"),
      QStringLiteral("1.234.567"),
      QString::fromUtf8("1\u00a0234\u2009567,25 и 8"),
      QString::fromUtf8("12\u202f345"),
      QStringLiteral("1 234 56"),
      QStringLiteral("1234 567"),
      QString::fromUtf8("цена: \u0663\u0664 или 7"),  // Arabic-Indic digits are no digits
      QString::fromUtf8("\uff11\uff12 штук, 3"),        // nor are full-width ones
      QString::fromUtf8("- \t 42"),
      QString::fromUtf8("\u2212\u00a07,5"),
      QStringLiteral("нет"),
      QStringLiteral(""),
      QStringLiteral("1e9"),
      QString(400, u'9'),
      QStringLiteral("0,000000001"),
  };
  Json input = Json::array();
  for (const QString& t : texts) input.push_back(t.toStdString());
  const Json answer = peertest::runNode(node, kScript, input);
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto mine = reply_cards::numberIn(texts[i]);
    if (answer[i].is_null()) {
      EXPECT_FALSE(mine) << texts[i].toStdString();
    } else {
      ASSERT_TRUE(mine) << texts[i].toStdString();
      EXPECT_EQ(*mine, answer[i].get<double>()) << texts[i].toStdString();
    }
  }
}

}  // namespace
