// Prints the new chat's greeting for the local time now and the name given:
//
//   greeting_probe <name>
//
// Tests run it under a shifted clock and time zone.

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

#include "chat/new_chat/new_chat_hero.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString name = args.size() > 1 ? args.at(1) : QString();
  const QByteArray out = greetingFor(QDateTime::currentDateTime(), name).toUtf8();
  std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
  std::fputc('\n', stdout);
  return 0;
}
