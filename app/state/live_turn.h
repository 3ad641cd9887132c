#pragma once

// The reply being followed: its text, work-log steps, tool actions, phase
// and route as the turn's events bring them. One per followed turn; a new
// follow makes a new one.

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/json.h"
#include "core/ordered_map.h"
#include "state/activity_step.h"
#include "state/live_phase.h"

// An integer that listeners watch; bump() raises it by one.
class IntNotifier : public QObject {
  Q_OBJECT

 public:
  int value() const { return _value; }
  void bump() {
    ++_value;
    Q_EMIT changed(_value);
  }

 Q_SIGNALS:
  void changed(int value);

 private:
  int _value = 0;
};

// Appends UTF-8 text, decoded straight into the string's own buffer.
void appendUtf8(QString& to, const std::string& utf8);

struct LiveTurn {
  LiveTurn(QString id, std::optional<QString> answers, std::optional<QString> model, Json routeMeta,
           const QDateTime& now);

  QString id;
  QString text;
  OrderedMap<QString, Json> actions;  // first seen first
  QHash<QString, QDateTime> actionSeenAt;
  std::map<qint64, ActivityStep> steps;
  std::set<qint64> finalSteps;
  QDateTime startedAt;
  std::optional<QString> answers;
  bool taken = false;
  std::optional<QString> model;
  Json routeMeta;  // a map or null
  bool ended = false;
  std::optional<qint64> tokens;
  std::optional<LivePhase> phase;
  QDateTime lastEventAt;
  std::optional<QDateTime> staleSince;
  Json consilium;  // a map or null

  // A "step" event: grows, replaces or closes one step. Without a numeric
  // "n" nothing changes.
  void applyStep(const Json& data, const QDateTime& now);
  // Keeps only the steps whose numbers are integers of the list.
  void keepSteps(const Json& keep);
  // "model" and "route_meta" of an event; true when something changed.
  bool updateRoute(const Json& data);
};
