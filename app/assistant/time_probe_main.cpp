// Prints, as one JSON object, the assistant's texts that hang on the clock and
// zone the probe runs under: the journal's day titles and entry captions (as
// the activity page lists them), the tasks sheet's times in both clock forms,
// and the stop-all summary of each pause end. Reads
//   {"days": [...], "times": [...], "paused_until": [...]}
// from standard input; "now" in the answer is the clock it saw.

#include <QApplication>
#include <QDateTime>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "assistant/activity_journal.h"
#include "assistant/activity_lines.h"
#include "assistant/header_texts.h"
#include "core/json.h"
#include "platform/platform_utils.h"
#include "ui/theme/app_theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const Json in = Json::parse(text, nullptr, false);
  if (!in.is_object()) return 2;
  Json out = Json::object();
  out["now"] = QDateTime::currentSecsSinceEpoch();

  // One day per title, each with one chat entry at each time.
  Json feed = Json::array();
  for (const Json& day : in.value("days", Json::array())) {
    Json entries = Json::array();
    for (const Json& at : in.value("times", Json::array())) entries.push_back({{"kind", "chat"}, {"at", at}});
    feed.push_back({{"day", day}, {"entries", entries}});
  }
  const assistant::Activity journal = assistant::Activity::fromJson(Json{{"feed", feed}});
  const assistant::ActivityLines lines(journal.feed);
  Json titles = Json::array(), captions = Json::array();
  for (const auto& line : lines.lines()) {
    if (line.role == assistant::ActivityLines::Role::day) titles.push_back(line.text.toStdString());
    // The captions of the first day stand for every day's.
    if (line.role == assistant::ActivityLines::Role::caption && titles.size() == 1)
      captions.push_back(line.text.toStdString());
  }
  out["titles"] = titles;
  out["captions"] = captions;

  for (const bool h24 : {true, false}) {
    use24Override = h24;
    Json clocks = Json::array();
    for (const Json& at : in.value("times", Json::array()))
      clocks.push_back(clockOfIso(QString::fromStdString(at.get<std::string>())).toStdString());
    out[h24 ? "clock24" : "clock12"] = clocks;
  }

  Json stops = Json::array();
  for (const Json& until : in.value("paused_until", Json::array()))
    stops.push_back(assistant::stopAllSummary(Json{{"tasks", 1}, {"paused_until", until}}).toStdString());
  out["stops"] = stops;
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
