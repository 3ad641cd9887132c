// Prints the conformance figures per section for the GitHub-flavoured set and
// for the fast reply dialect, the differences each fails on purpose by
// example number, and every other failure with what was expected and what
// came out.
//
//   md_conformance [cases.json] [--counts]
#include <QCoreApplication>
#include <QTextStream>

#include "markdown/md_conformance.h"
#include "reply/markdown_fast.h"

namespace {

void print(QTextStream& out, const QString& dialect, const md::conformance::Report& r, bool quiet) {
  using md::conformance::sectionKey;
  out << "== " << dialect << "\n";
  if (!quiet)
    for (const auto& o : r.failures)
      out << "FAIL " << sectionKey(o.example) << " #" << o.example.number << "\n--- markdown\n"
          << o.example.markdown << "--- expected\n" << o.example.html << "--- got\n" << o.got << "\n";
  for (const auto& [name, t] : r.sections) out << t.passed << "/" << t.total << "  " << name << "\n";
  out << r.all.passed << "/" << r.all.total << "  all\n";
  for (const auto& o : r.rightful) {
    const auto* d = md::conformance::rightfulDifference(o.example);
    out << (o.passed ? "passes, though listed: " : "differs rightfully: ") << sectionKey(o.example) << " #"
        << o.example.number << " (" << (d ? d->why : QString()) << ")\n";
  }
  for (const auto& o : r.failures) out << "fails: " << sectionKey(o.example) << " #" << o.example.number << "\n";
  for (const auto& o : r.uncounted)
    out << "not counted: " << sectionKey(o.example) << " #" << o.example.number << (o.passed ? " passes" : " fails")
        << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  const bool quiet = args.removeAll(QStringLiteral("--counts")) > 0;
  const QString path = args.size() > 1 ? args[1] : QStringLiteral(VELMORA_MD_CASES);
  QTextStream out(stdout);
  const auto cases = md::conformance::loadCases(path);
  if (cases.empty()) {
    out << "no examples in " << path << "\n";
    return 2;
  }
  print(out, QStringLiteral("GitHub-flavoured set"), md::conformance::runAll(cases, md::ExtensionSet::gitHubFlavored()),
        quiet);
  out << "\n";
  print(out, QStringLiteral("fast reply dialect"), md::conformance::runAll(cases, rich::fastMarkdownSet()), quiet);
  return 0;
}
