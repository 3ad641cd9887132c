#pragma once

// What the composer and the picker read of the model choice: the current
// model's reasoning efforts, the picture hint and the short form of a label.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/json.h"
#include "state/models_face.h"


struct EffortChoice {
  QStringList efforts;  // lowest first
  QString selected;     // one of them
  int index() const { return int(efforts.indexOf(selected)); }
};

// Effort names in display order: known levels by rank, unknown ones between
// "medium" and "high" in the order given; empty names and repeats dropped.
QStringList sortEfforts(const QStringList& names);
// The texts of a model's "efforts", sorted.
QStringList sortedEfforts(const Json& model);
// Of the current model; none without one or with fewer than two efforts. The
// selection is the chat's effort, else the model's "default_effort", else
// the middle one, efforts[(n - 1) / 2].
std::optional<EffortChoice> effortChoice(const ModelsFace& state);
std::optional<EffortChoice> effortChoiceOf(const Json& model, const std::optional<QString>& current);

// "Provider · Model" shortened: the model alone when it already begins with
// the provider's name, else both joined by a space; other labels unchanged.
QString shortModel(const QString& label);

// When the model does not see pictures and one is attached: the warning, and
// which model of the same provider does see them.
std::optional<QString> pictureHint(const Json& model, const Json& models, const QStringList& attachmentNames);

// A label from the server made safe for one line: line breaks become spaces,
// other controls and direction overrides are dropped, lone surrogates become
// U+FFFD, and it is cut to 512 units (more never fits a row).
QString oneLineLabel(const QString& label);
