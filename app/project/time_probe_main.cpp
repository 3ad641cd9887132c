// Prints the age label of an ISO-8601 time and the title of a release made
// at given Unix seconds, for the clock and zone it runs under.

#include <QCoreApplication>
#include <cstdio>

#include "project/project_text.h"
#include "project/releases.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  std::printf("%s\n", project::agoLabel(Json(argv[1])).toUtf8().constData());
  project::Release r;
  r.build = 2180;
  r.created = QDateTime::fromSecsSinceEpoch(std::atoll(argv[2])).toLocalTime();
  std::printf("%s\n", project::releaseTitle(r).toUtf8().constData());
  return 0;
}
