#pragma once

// The one line under a running reply that says what happens now, and the
// short texts derived from tool calls. Pure: every routine is a function of
// its arguments and the given now.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "state/live_phase.h"

// `actions`: the live reply's action maps in "seq" order; `text`: the text
// streamed so far; `thought`: the newest thought's heading.
QString liveWhat(const std::vector<Json>& actions, const QString& text, const QDateTime& lastEventAt,
                 const std::optional<QDateTime>& offlineSince, const std::optional<QString>& model,
                 const QDateTime& now, const std::optional<LivePhase>& phase,
                 const std::optional<QString>& thought,
                 std::optional<const Json*> liveOne = std::nullopt);  // liveAction(actions), when known

// The thinking phrase after the last action; `actions` must not be empty.
QString afterActions(const std::vector<Json>& actions);
// The last waiting action, else the last running one; none when neither.
const Json* liveAction(const std::vector<Json>& actions);
int busyHelpers(const std::vector<Json>& actions);
// "12 с", "3 мин": whole seconds under a minute, whole minutes from one on.
QString minutes(std::chrono::milliseconds duration);
// The computer of the first "dev:" key that grants the whole "work" folder.
using ::machineOfKeys;
// The output cut to its last 4,000 characters, from a line start when it can.
QString outputTail(const QString& output);

// The assistant's tasks as its list gives them, and the progress texts by task id.
struct LiveTask {
  QString id, title, status;
};
// (task line, count line) of the running and waiting tasks; none without any.
std::optional<std::pair<QString, QString>> liveStatusText(const std::vector<LiveTask>& tasks,
                                                          const QHash<QString, QString>& progress);

struct LiveTurn;
// The status line of a followed reply at `now`.
QString liveLineOf(const LiveTurn& live, const QDateTime& now);
