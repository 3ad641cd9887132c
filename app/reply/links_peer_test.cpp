// The link patterns checked against JavaScript itself: node runs each pattern
// source as a RegExp over a table of lines, and the app's matchers must give
// the same match or no match and the same group 1.

#include "reply/links.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "ui/node_peer_util.h"

namespace feed {
namespace {

// Reads {"patterns": {name: [source, flags]}, "lines": [...]}; writes per
// pattern and line null (no match) or [start, group 0, group 1]; for "http"
// every match of the global search as [start, text].
constexpr char kScript[] = R"JS(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = {};
for (const [name, [source, flags]] of Object.entries(input.patterns)) {
  out[name] = input.lines.map(line => {
    if (name === 'http') {
      const re = new RegExp(source, flags + 'g');
      return [...line.matchAll(re)].map(m => [m.index, m[0]]);
    }
    const m = new RegExp(source, flags).exec(line);
    return m ? [m.index, m[0], m[1] ?? null] : null;
  });
}
process.stdout.write(JSON.stringify(out));
)JS";

std::string utf8(const QString& s) { return s.toStdString(); }

QStringList lineTable() {
  const QString x200(200, u'x');
  const QString emoji = QStringLiteral("😀");
  return {
      // list leads
      "- https://a.com", "* x", "+ x", "-x", "1. x", "12) x", "1.x", "1 x", "a. x", "-  \t x",
      "- ", "-", "1.", "--- x", "\u00a0- x", "-\u00a0x", "-\u180ex", "-\u2028x", "-\ufeffx",
      "1)\u3000x", "-\u200bx", "-\u0085x", "١. x", "-\vx", "-\fx", "-\u202fx", "-\u205fx",
      // bare links
      "https://a.com", "http://a.com/x?y=1#z", "<https://a.com>", "<https://a.com", "https://a.com>",
      "https://a.com/(x)", "https://a.com/[x]", "https://a.com/\"", "https://a.com x",
      "https://a.com\u00a0", "https://a.com\u180e", "https://a.com\n", "HTTPS://A.COM",
      "httpſ://a.com", "https://", "https:///", "https://пример.рф", "https://a.com/😀",
      "<<https://a.com>>", " https://a.com",
      // markdown links
      "[a](https://a.com)", "[](https://a.com)", "[" + x200 + "](https://a.com/m)",
      "[" + x200 + "x](https://a.com/m)", "[" + emoji.repeated(100) + "](https://a.com/e)",
      "[" + emoji.repeated(101) + "](https://a.com/e)", "[a]b](https://a.com)", "[a[b](https://a.com)",
      "[a](https://a.com) x", "[a](<https://a.com>)", "[a]\n(https://a.com)", "[a](https://a.com/(x))",
      "[a] (https://a.com)", "[a](HTTPS://a.com)", "[\u2028](https://a.com)",
      // trailing punctuation
      "abc.", "abc.,;:!?", "abc", "a.b", "...", "a!?.x", "x\u3002", "x.\n",
      // picture paths
      "/a.png", "/a.PNG", "/a.jpeg", "/a.jpg?x", "/a.JpE", "/a.jpe", "/a.jpgx", "/a.jpg#",
      "/a.webp/", "/a.avif", "/a.bmp", "/a.ſvg", "/a.svg", "/a.gif.html", "/a.tiff", "/apng",
      "/a.Webp?", "/a.pn\u0261",
      // text with links
      "see http://a.com, and HTTPS://b.org/«x»", "hTtP://x", "http://a\u3000b", "http://a\u180eb",
      "http://a“b", "https://x\u2029y", "http://a\"b http://c<d>e", "xhttps://a.com", "http://",
      "http:// x", "https://a„b", "https://a»b", "https://a”b https://c", "http://a\u00a0b\u1680c",
      "https://a\u2000b\u200ac\u200bd", "http://ſ.com httpſ://x",
  };
}

TEST(LinksPeer, PatternsAgreeWithJavaScript) {
  const QString node = peertest::nodeProgram();
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";

  const QStringList lines = lineTable();
  Json in = {{"patterns",
              {{"http", {kHttpUrlPattern, "i"}},
               {"listLead", {kListLeadPattern, ""}},
               {"bare", {kBarePattern, ""}},
               {"markdown", {kMarkdownPattern, ""}},
               {"trailPunct", {kTrailPunctPattern, ""}},
               {"imageExt", {kImageExtPattern, "i"}}}},
             {"lines", Json::array()}};
  for (const QString& l : lines) in["lines"].push_back(utf8(l));
  const Json out = peertest::runNode(node, kScript, in);
  ASSERT_TRUE(out.is_object());

  struct Single {
    const char* name;
    const QRegularExpression& re;
  };
  const Single singles[] = {{"listLead", listLeadRegex()},
                            {"bare", bareRegex()},
                            {"markdown", markdownRegex()},
                            {"trailPunct", trailPunctRegex()},
                            {"imageExt", imageExtRegex()}};
  int matched = 0;
  for (const Single& s : singles) {
    const Json& answers = out[s.name];
    ASSERT_EQ(answers.size(), size_t(lines.size())) << s.name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      const Json& want = answers[size_t(i)];
      QRegularExpressionMatch m = s.re.match(line);
      bool has = m.hasMatch();
      // The label length is counted in UTF-16 units outside the matcher.
      if (has && std::string(s.name) == "markdown" && m.capturedStart(1) - 3 > 200) has = false;
      ASSERT_EQ(has, !want.is_null()) << s.name << " on " << utf8(line);
      if (!has) continue;
      ++matched;
      EXPECT_EQ(m.capturedStart(), want[0].get<int>()) << s.name << " on " << utf8(line);
      EXPECT_EQ(utf8(m.captured(0)), want[1].get<std::string>()) << s.name << " on " << utf8(line);
      const std::optional<std::string> group1 =
          m.capturedStart(1) >= 0 ? std::optional(utf8(m.captured(1))) : std::nullopt;
      const std::optional<std::string> wantGroup1 =
          want[2].is_null() ? std::nullopt : std::optional(want[2].get<std::string>());
      EXPECT_EQ(group1, wantGroup1) << s.name << " on " << utf8(line);
    }
  }
  EXPECT_GT(matched, 40);

  const Json& http = out["http"];
  ASSERT_EQ(http.size(), size_t(lines.size()));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    Json got = Json::array();
    auto it = httpUrlRegex().globalMatch(lines[i]);
    while (it.hasNext()) {
      const auto m = it.next();
      got.push_back({int(m.capturedStart()), utf8(m.captured(0))});
    }
    EXPECT_EQ(got, http[size_t(i)]) << utf8(lines[i]);
  }
}

}  // namespace
}  // namespace feed
