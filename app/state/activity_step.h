#pragma once

// One step of a turn's work log: a thought, a note between actions or the
// plan, as the server sends it in bundles, step lists and kept chats.

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/json.h"

struct ActivityStep {
  ActivityStep(qint64 n, QString kind, qint64 after, QString text = {},
               std::optional<double> secs = std::nullopt, std::optional<qint64> textLen = std::nullopt,
               QDateTime started = QDateTime::currentDateTime());

  qint64 n;
  // "text" for a note, "plan" for the plan, anything else for a thought.
  QString kind;
  // The "seq" of the action the step follows (0: before any action).
  qint64 after;
  // The text so far; may be a preview of a longer one.
  QString text;
  // How long the step took; none while it still goes.
  std::optional<double> secs;
  // The full text length in code points when only a preview is held.
  std::optional<qint64> textLen;
  QDateTime started;

  // Reads a step map; none for a step without a numeric "n" in range. The
  // start time becomes the time of reading.
  static std::optional<ActivityStep> fromJson(const Json& map);
  // The kept form: "n", "kind", "after_seq", "text", "secs", "text_len".
  Json toJson() const;

  bool isPlan() const { return kind == QLatin1String("plan"); }
  // A plan counts as thinking too; callers exclude plans first.
  bool thinking() const { return kind != QLatin1String("text"); }
  // Only a preview of the text is held.
  bool partial() const { return textLen && codePoints(text) < *textLen; }

  // Unicode code points of the text; a surrogate pair counts once.
  static qint64 codePoints(const QString& text);

  bool operator==(const ActivityStep&) const = default;
};
