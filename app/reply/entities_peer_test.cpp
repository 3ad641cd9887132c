// The glued-sentence pattern and the entity name pattern checked against
// JavaScript itself: node runs them literally over a table of lines, and the
// hand scan and the matcher (its plain search and its pattern path) must
// find the same places.

#include <gtest/gtest.h>

#include "core/json.h"
#include "reply/entities.h"
#include "reply/glued.h"
#include "ui/node_peer_util.h"

namespace {

// Reads {"lines": [...], "names": [...]}; writes "glued": per line the
// [start, end] of every match, and "names": per name and line the start and
// end of the first match or null.
constexpr char kScript[] = R"JS(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const glued = /(?<=(?:(?:^|[^\p{L}\p{N}.])\p{Ll}{3,})|[\p{N})»"*`])([.!?…]+)(?=\*{0,2}(?:[А-ЯЁ][а-яё]|[A-Z][a-z]{2}))/gu;
const escape = s => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const out = {glued: [], names: []};
for (const line of input.lines) out.glued.push([...line.matchAll(glued)].map(m => [m.index, m.index + m[0].length]));
for (const name of input.names) {
  const re = new RegExp('(?<![\\p{L}\\p{N}])' + escape(name) + '(?![\\p{L}\\p{N}])', 'iu');
  out.names.push(input.lines.map(line => {
    const m = re.exec(line);
    return m ? [m.index, m.index + m[0].length] : null;
  }));
}
process.stdout.write(JSON.stringify(out));
)JS";

QStringList lineTable() {
  return {
      "Это было давно.Потом", "it was fine.Then rain", "fine.Ok1", "т.е.Далее", "Москва.Далее", "a.bcd.Далее",
      "неужели?!Да", "думаю…Может", "всего 42.Дальше", "(выше).Дальше", "«так».Дальше", "флаг `-v`.Дальше",
      "так.**Важно**", "так.***Важно", "было раз.Было два.Было три", "𝒶𝒷𝒸.Далее", "x 𝒶𝒷.Далее",
      "ＡＢＣ.Далее", "ǆǆǆ.Далее", "ßßß.Dann", "abc٣.Далее", "abc.ЁЖ", "abc.Ёж", "abc.Xyz", "abc.XYz",
      "мир.\u00a0Привет", "мир..Привет", "1.Привет", "ⅻ.Привет", "²³.Привет", "Ⅻабв.Привет", "abc.Привет.",
      "Кофемолка и кофемолкаx", "«Кофемолка»", "Летний Сад и Сад", "сад-огород САД", "İstanbul istanbul",
      "Straße STRASSE strasse", "café CAFÉ cafe", "𝒶Кофемолка Кофемолка", "ǅemal ǆemal", "Σίσυφος ΣΊΣΥΦΟΣ",
      "42Кофемолка Кофемолка42 Кофемолка", "a.b.c (a.b.c)",
  };
}

TEST(EntitiesPeer, PatternsAgreeWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const QStringList lines = lineTable();
  const QStringList names{"Кофемолка", "Сад", "Летний Сад", "istanbul", "strasse", "café", "ǆemal", "σίσυφος",
                          "a.b.c"};
  Json in = {{"lines", Json::array()}, {"names", Json::array()}};
  for (const QString& l : lines) in["lines"].push_back(l.toStdString());
  for (const QString& n : names) in["names"].push_back(n.toStdString());
  const Json out = peertest::runNode(node, kScript, in);
  ASSERT_TRUE(out.is_object());

  int joins = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    Json got = Json::array();
    for (const auto& [s, e] : rich::glued_detail::joins(lines[i])) got.push_back({int(s), int(e)});
    joins += int(got.size());
    EXPECT_EQ(got, out["glued"][size_t(i)]) << lines[i].toStdString();
  }
  EXPECT_GT(joins, 15);

  int found = 0;
  for (qsizetype n = 0; n < names.size(); ++n)
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const Json& want = out["names"][size_t(n)][size_t(i)];
      const QString& line = lines[i];
      const auto slow = rich::entity_detail::findFirstMatch(line, nullptr, names[n], {}, {});
      const Json gotSlow = slow ? Json{int(slow->first), int(slow->second)} : Json(nullptr);
      EXPECT_EQ(gotSlow, want) << names[n].toStdString() << " in " << line.toStdString();
      // The plain search serves only where lower-casing keeps the lengths.
      const QString lower = line.toLower();
      if (lower.size() != line.size() || names[n].toLower().size() != names[n].size()) continue;
      const auto fast = rich::entity_detail::findFirstMatch(line, &lower, names[n], {}, {});
      EXPECT_EQ(fast, slow) << names[n].toStdString() << " in " << line.toStdString();
      found += fast.has_value();
    }
  EXPECT_GT(found, 8);
}

}  // namespace
