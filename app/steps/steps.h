#pragma once

// Which tool calls get a step view of their own (commands, file writes and
// edits), building it, and the turn's card of changed files.

#include <QHash>
#include <QString>
#include <vector>

#include "core/json.h"
#include "steps/step_blocks.h"
#include "steps/step_env.h"

namespace steps {

// Tool name to view kind: "command" or "file".
const QHash<QString, QString>& stepKinds();
// The step view of a record; none when its tool has none (or a file step is
// not finished or has no change record). `clock` is the command step's now.
BlockPtr stepRow(const StepEnv& env, const Json& step, std::function<QDateTime()> clock = {});
// The folded card of the files the records changed; none when none was.
BlockPtr fileChangesFor(const StepEnv& env, const std::vector<Json>& steps, const QString& key);

}  // namespace steps
