#include <gtest/gtest.h>

#include <cstdio>

#include "markdown/md_conformance.h"

namespace {

using md::conformance::Outcome;

TEST(MdConformance, SpecAndExtensionExamples) {
  const auto cases = md::conformance::loadCases(QStringLiteral(VELMORA_MD_CASES));
  ASSERT_GT(cases.size(), 600u);
  const md::ExtensionSet& set = md::ExtensionSet::gitHubFlavored();
  const auto report = md::conformance::runAll(cases, set);
  for (const Outcome& o : report.uncounted)
    std::printf("not counted: %s #%d %s\n", qPrintable(md::conformance::sectionKey(o.example)), o.example.number,
                o.passed ? "passes" : "fails");
  // Tables, task items, strikethrough and extended autolinks: every one.
  for (const Outcome& o : report.failures)
    EXPECT_NE(o.example.suite, QStringLiteral("gfm"))
        << qPrintable(md::conformance::sectionKey(o.example)) << " #" << o.example.number << "\n"
        << qPrintable(o.example.markdown) << "expected:\n" << qPrintable(o.example.html) << "got:\n"
        << qPrintable(o.got);
  // Each listed difference is one: it fails here and passes once the extended
  // autolinks are taken out.
  const md::ExtensionSet plain = md::conformance::withoutExtendedAutolinks(set);
  ASSERT_EQ(report.rightful.size(), md::conformance::rightfulDifferences().size());
  for (const Outcome& o : report.rightful) {
    EXPECT_FALSE(o.passed) << "#" << o.example.number;
    EXPECT_TRUE(md::conformance::run(o.example, plain).passed) << "#" << o.example.number;
  }
  const int rightful = int(report.rightful.size());
  EXPECT_EQ(report.all.passed + rightful + int(report.failures.size()), report.all.total);
  EXPECT_GE((report.all.passed + rightful) * 100, report.all.total * 99) << report.all.passed << "/" << report.all.total;
  for (const auto& [name, t] : report.sections) {
    int listed = 0;
    for (const Outcome& o : report.rightful)
      if (md::conformance::sectionKey(o.example) == name) ++listed;
    EXPECT_GE((t.passed + listed) * 100, t.total * 95) << qPrintable(name) << ": " << t.passed << "/" << t.total;
  }
}

}  // namespace
