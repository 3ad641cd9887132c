#pragma once

// Runs the CommonMark spec examples and the GitHub-flavoured extension
// examples (dumped to JSON at build time) through the parser with the
// GitHub-flavoured set and compares the rendered HTML.

#include <QString>
#include <map>
#include <vector>

namespace md::conformance {

struct Case {
  QString suite;  // "commonmark" or "gfm"
  QString section;
  int number = 0;
  QString markdown;
  QString html;
};

struct Outcome {
  Case example;
  QString got;
  bool passed = false;
  // Fails only because the extended autolinks turn a bare address into a
  // link where plain CommonMark leaves text: passes with them off.
  bool autolinkConflict = false;
};

struct Tally {
  int passed = 0;
  int total = 0;
};

// Empty when the file cannot be read.
std::vector<Case> loadCases(const QString& jsonPath);
Outcome run(const Case& example);
// The section's key in tallies: suite and section name.
QString sectionKey(const Case& example);

}  // namespace md::conformance
