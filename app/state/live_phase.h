#pragma once

// The phase of a running reply as the server reports it, and the tool
// vocabulary shared by the live status line and the work-log summaries.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

#include "core/json.h"

class LivePhase {
 public:
  // From a "phase" event's data: std::invalid_argument when "phase" is
  // present but not a text, "info" not a map, or "for_s", "quiet_s" or
  // "stop_s" not a number. Missing keys and nulls are accepted.
  static LivePhase fromJson(const Json& event, const QDateTime& receivedAt);
  // The same, none where fromJson throws.
  static std::optional<LivePhase> tryFromJson(const Json& event, const QDateTime& receivedAt);

  const std::optional<QString>& phase() const { return _phase; }
  // A map, empty when the event had none.
  const Json& info() const { return _info; }
  std::optional<double> forSeconds() const { return _forSeconds; }
  std::optional<double> quietSeconds() const { return _quietSeconds; }
  std::optional<double> stopSeconds() const { return _stopSeconds; }
  const QDateTime& receivedAt() const { return _receivedAt; }

  // The server's figures aged by the local time since the report.
  std::optional<std::chrono::milliseconds> inPhase(const QDateTime& now) const { return _age(_forSeconds, now); }
  std::optional<std::chrono::milliseconds> quiet(const QDateTime& now) const { return _age(_quietSeconds, now); }
  std::optional<std::chrono::milliseconds> sinceStop(const QDateTime& now) const {
    return _age(_stopSeconds, now);
  }

 private:
  LivePhase() = default;
  std::optional<std::chrono::milliseconds> _age(std::optional<double> seconds, const QDateTime& now) const;

  std::optional<QString> _phase;
  Json _info = Json::object();
  std::optional<double> _forSeconds, _quietSeconds, _stopSeconds;
  QDateTime _receivedAt;
};

// Per tool name: the present-tense status verb ("@" stands for the
// computer), the short label, and the kind of thinking phrase after a
// finished call ("run" and "device_run" say "command": decided by the
// command). None where the tool has no entry.
std::optional<QString> toolVerb(const QString& tool);
std::optional<QString> toolNoun(const QString& tool);
std::optional<QString> toolAfterKind(const QString& tool);

// The one-line description of a tool call: the summary's first meaningful
// line without the tool's label in front.
QString toolLine(const QString& tool, const QString& summary);

// "computer/folder" from the action's first "dev:" access key, or "".
QString deviceFolder(const Json& action);

// The verb with its first "@" replaced by the action's computer.
QString deviceVerb(const QString& verb, const Json& action);

// The computer of the first "dev:" key that grants the whole "work" folder.
std::optional<QString> machineOfKeys(const Json& keys);
