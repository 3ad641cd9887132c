// Prints the feed's day line for each message time given on the command line,
// one a line, for the clock and zone the probe runs under.

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

#include "ui/blocks/feed_list.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QDate today = QDateTime::currentDateTime().date();
  FeedMemo memo;
  for (int i = 1; i < argc; ++i) {
    const auto day = memo.dayOf(std::string(argv[i]));
    std::printf("%s\n", (day ? dayLabel(*day, today) : QString()).toUtf8().constData());
  }
  return 0;
}
