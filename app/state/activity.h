#pragma once

// The work log of a reply: its view modes, the timeline that interleaves
// steps and actions, and the Russian lines that sum them up. Pure.

#include <QString>
#include <array>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "core/json.h"
#include "state/activity_step.h"

// How much of the work log the chat shows.
struct ActivityView {
  enum Mode { normal, thinking, verbose };
  Mode mode = normal;

  constexpr ActivityView(Mode mode = normal) : mode(mode) {}
  static constexpr std::array<Mode, 3> all{normal, thinking, verbose};

  // The mode of that name; normal for any other text.
  static ActivityView parse(const QString& name);
  // The stored name: "normal", "thinking", "verbose".
  QString name() const;
  QString label() const;
  QString description() const;

  constexpr bool operator==(const ActivityView&) const = default;
};

// Timeline items.
struct PlanItem {
  ActivityStep step;
};
struct NoteItem {
  ActivityStep step;
};
struct ThoughtItem {
  std::vector<ActivityStep> steps;
  // The trimmed, non-blank step texts joined by an empty line.
  QString text() const;
  // The last step still goes.
  bool going() const;
  bool partial() const;
};
struct GroupItem {
  std::vector<Json> actions;
};
struct CardItem {
  Json action;
};
using TimelineItem = std::variant<PlanItem, NoteItem, ThoughtItem, GroupItem, CardItem>;

// The items of a reply's work log. `actions` is a list of action maps;
// other values and non-map entries add nothing.
std::vector<TimelineItem> buildTimeline(const std::vector<ActivityStep>& steps, const Json& actions);

// The actions of the groups and cards, in item order.
std::vector<Json> actionsOf(const std::vector<TimelineItem>& items);

// The one-line title of a group of actions.
QString groupSummary(const std::vector<Json>& actions);

// The object of an action in a few words, at most 60 characters.
QString actionDetail(const Json& action);

// "status" failed or declined, or a non-zero numeric "exit_code".
bool failed(const Json& action);

// The title above a reply's work log, or none when there is nothing to
// show.
std::optional<QString> activityHeader(qint64 actionCount, const std::vector<ActivityStep>& steps,
                                      std::optional<std::chrono::milliseconds> duration);

// A thought as markdown with its heading lines in bold.
QString thoughtMarkdown(const QString& text);
// The last heading line's phrase, plain; none without a heading line.
std::optional<QString> thoughtHeading(const QString& text);
// What the model is thinking about now: the heading of the last thought
// when no action came after it.
std::optional<QString> liveThought(const std::vector<ActivityStep>& steps, qint64 actionCount);

// A short elapsed time: "42 с", "2 мин 5 с", "1 ч 02 мин". Negative
// durations read as 0.
QString tookShort(std::chrono::milliseconds duration);
// The same for a number of seconds; not a number reads as 0.
QString tookShortSeconds(double seconds);
