#include <gtest/gtest.h>

#include <map>

#include "markdown/md_conformance.h"

namespace {

using md::conformance::Tally;

// The "Disallowed Raw HTML" section is a tag filter the app has no use for
// (raw HTML is shown as text, never interpreted): it is reported, not counted.
bool counted(const md::conformance::Case& c) { return !c.section.contains(QStringLiteral("Disallowed Raw HTML")); }

bool mustAllPass(const md::conformance::Case& c) {
  return c.suite == QStringLiteral("gfm") && counted(c);
}

TEST(MdConformance, SpecAndExtensionExamples) {
  const auto cases = md::conformance::loadCases(QStringLiteral(VELMORA_MD_CASES));
  ASSERT_GT(cases.size(), 600u);
  std::map<QString, Tally> sections;
  Tally all;
  int conflicts = 0;
  for (const auto& c : cases) {
    const auto o = md::conformance::run(c);
    if (!counted(c)) {
      std::printf("not counted: %s #%d %s\n", qPrintable(md::conformance::sectionKey(c)), c.number,
                  o.passed ? "passes" : "fails");
      continue;
    }
    auto& t = sections[md::conformance::sectionKey(c)];
    ++t.total;
    ++all.total;
    // A spec example saying a bare address stays text, which the extended
    // autolinks change on purpose: it counts when it passes with them off.
    if (o.autolinkConflict) ++conflicts;
    if (o.passed || o.autolinkConflict) {
      ++t.passed;
      ++all.passed;
    }
    // Tables, task items, strikethrough and extended autolinks: every one.
    if (mustAllPass(c))
      EXPECT_TRUE(o.passed) << qPrintable(md::conformance::sectionKey(c)) << " #" << c.number << "\n"
                            << qPrintable(c.markdown) << "expected:\n"
                            << qPrintable(c.html) << "got:\n"
                            << qPrintable(o.got);
  }
  EXPECT_LE(conflicts, 3);
  EXPECT_GE(all.passed * 100, all.total * 99) << all.passed << "/" << all.total;
  for (const auto& [name, t] : sections)
    EXPECT_GE(t.passed * 100, t.total * 95) << qPrintable(name) << ": " << t.passed << "/" << t.total;
}

}  // namespace
