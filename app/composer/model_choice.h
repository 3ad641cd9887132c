#pragma once

// What the composer reads of the model choice: the current model's reasoning
// efforts, the picture hint and the short form of a model label.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/json.h"

class AppState;

struct EffortChoice {
  QStringList efforts;  // lowest first
  QString selected;     // one of them
  int index() const { return int(efforts.indexOf(selected)); }
};

// The model's "efforts" (texts only, without repeats) in rising order: the
// known levels by rank, unknown ones after them as listed.
QStringList sortedEfforts(const Json& model);
// Of the current model; none without one or with fewer than two efforts. The
// selection is the chat's effort, else the model's "default_effort", else
// the middle one.
std::optional<EffortChoice> effortChoice(const AppState& state);
std::optional<EffortChoice> effortChoiceOf(const Json& model, const std::optional<QString>& current);

// "Provider · Model" shortened: the model alone when it already begins with
// the provider's name, else both joined by a space; other labels unchanged.
QString shortModel(const QString& label);

// When the model does not see pictures and one is attached: which model does.
std::optional<QString> pictureHint(const Json& model, const Json& models, const QStringList& attachmentNames);

// A label from the server made safe for one line: line breaks become spaces,
// other controls and direction overrides are dropped, lone surrogates become
// U+FFFD, and it is cut to 512 units (more never fits a row).
QString oneLineLabel(const QString& label);
