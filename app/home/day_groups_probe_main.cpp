// Prints the day group of each "updated_at" given on the command line, for the
// clock and zone it runs under.

#include <QCoreApplication>

#include <cstdio>

#include "home/day_groups.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<Json> chats;
  for (int i = 1; i < argc; ++i) chats.push_back(Json{{"id", std::to_string(i)}, {"updated_at", argv[i]}});
  for (const auto& group : home_library::byDay(chats))
    for (const Json& chat : group.chats)
      std::printf("%s %s\n", chat["id"].get<std::string>().c_str(), group.title.toUtf8().constData());
  return 0;
}
