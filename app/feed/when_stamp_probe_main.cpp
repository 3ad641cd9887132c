// Prints whenStamp and hourMinute of each ISO time given on the command line,
// one pair a line, for the clock and zone the probe runs under.

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

#include "feed/reply_labels.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 1; i < argc; ++i) {
    const QString iso = QString::fromLocal8Bit(argv[i]);
    std::printf("%s|%s\n", whenStamp(iso, now, true).toUtf8().constData(), hourMinute(iso).toUtf8().constData());
  }
  return 0;
}
