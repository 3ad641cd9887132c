// Prints the journal time of each ISO-8601 argument ("-" for none), then of
// the current time, for the clock and zone it runs under.

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

#include "integrations/integrations_card.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto print = [](const QString& at) {
    std::printf("%s\n", integrations::logTime(at).value_or(QStringLiteral("-")).toUtf8().constData());
  };
  for (int i = 1; i < argc; ++i) print(QString::fromUtf8(argv[i]));
  print(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  return 0;
}
