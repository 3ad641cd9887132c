#pragma once

// Runs the CommonMark spec examples and the GitHub-flavoured extension
// examples (dumped to JSON at build time) through the parser with a dialect
// (the GitHub-flavoured set unless told) and compares the rendered HTML.

#include <QString>
#include <map>
#include <vector>

#include "markdown/md_parse.h"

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
};

struct Tally {
  int passed = 0;
  int total = 0;
};

// An example a dialect fails on purpose, and why.
struct Difference {
  QString suite;
  int number = 0;
  QString why;
};

// Empty when the file cannot be read.
std::vector<Case> loadCases(const QString& jsonPath);
// The example rendered with `set` (default: the GitHub-flavoured set).
Outcome run(const Case& example, const ExtensionSet& set);
Outcome run(const Case& example);
// The section's key in tallies: suite and section name.
QString sectionKey(const Case& example);

// Examples that every dialect with extended autolinks fails rightfully: the
// spec leaves a bare address as text, the extension links it. Each is checked
// to pass with the extended autolinks taken out of the set.
const std::vector<Difference>& rightfulDifferences();
const Difference* rightfulDifference(const Case& example);
// `set` without its extended-autolink syntaxes (any kind derived from
// AutolinkExtensionSyntax).
ExtensionSet withoutExtendedAutolinks(const ExtensionSet& set);

// The "Disallowed Raw HTML" section is a tag filter the app has no use for
// (raw HTML is shown as text, never interpreted): reported, not counted.
bool counted(const Case& example);

// Every example through one dialect. Rightful differences count as failed in
// the figures and are listed apart from the other failures.
struct Report {
  std::map<QString, Tally> sections;  // by sectionKey
  Tally all;
  std::vector<Outcome> failures;   // counted, failed, not a rightful difference
  std::vector<Outcome> rightful;   // the rightful differences, failed or not
  std::vector<Outcome> uncounted;  // examples of sections not counted
};
Report runAll(const std::vector<Case>& cases, const ExtensionSet& set);

}  // namespace md::conformance
