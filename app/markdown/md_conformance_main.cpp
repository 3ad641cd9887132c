// Prints the conformance pass counts per section and every failure with what
// was expected and what came out.
#include <QCoreApplication>
#include <QTextStream>
#include <map>

#include "markdown/md_conformance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString path = args.size() > 1 ? args[1] : QStringLiteral(VELMORA_MD_CASES);
  const bool quiet = args.contains(QStringLiteral("--counts"));
  QTextStream out(stdout);
  const auto cases = md::conformance::loadCases(path);
  if (cases.empty()) {
    out << "no examples in " << path << "\n";
    return 2;
  }
  std::map<QString, md::conformance::Tally> sections;
  md::conformance::Tally all;
  for (const auto& c : cases) {
    const auto o = md::conformance::run(c);
    auto& t = sections[md::conformance::sectionKey(c)];
    ++t.total;
    ++all.total;
    if (o.passed || o.autolinkConflict) {
      ++t.passed;
      ++all.passed;
      if (o.autolinkConflict)
        out << "passes only without extended autolinks: " << md::conformance::sectionKey(c) << " #" << c.number
            << "\n";
    } else if (!quiet) {
      out << "FAIL " << md::conformance::sectionKey(c) << " #" << c.number << "\n--- markdown\n"
          << c.markdown << "--- expected\n" << c.html << "--- got\n" << o.got << "\n";
    }
  }
  for (const auto& [name, t] : sections) out << t.passed << "/" << t.total << "  " << name << "\n";
  out << all.passed << "/" << all.total << "  all\n";
  return 0;
}
