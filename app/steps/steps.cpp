#include "steps/steps.h"

#include "steps/command_step.h"
#include "steps/file_changes.h"

namespace steps {

const QHash<QString, QString>& stepKinds() {
  static const QHash<QString, QString> kinds = {
      {"run", "command"},        {"device_run", "command"}, {"server_run", "command"}, {"write_file", "file"},
      {"edit_file", "file"},     {"device_write", "file"},  {"device_edit", "file"},
  };
  return kinds;
}

BlockPtr stepRow(const StepEnv& env, const Json& step, std::function<QDateTime()> clock) {
  const Json* tool = jsonFind(step, "tool");
  if (!tool || tool->is_null()) return nullptr;
  const QString kind = stepKinds().value(jsonTextForm(*tool));
  if (kind == u"command") return std::make_shared<CommandStep>(step, env, std::move(clock));
  if (kind == u"file" && diffOf(step)) return std::make_shared<FileStep>(step, env);
  return nullptr;
}

BlockPtr fileChangesFor(const StepEnv& env, const std::vector<Json>& steps, const QString& key) {
  std::vector<FileChange> changes = fileChangesOf(steps);
  if (changes.empty()) return nullptr;
  return std::make_shared<FileChangesCard>(std::move(changes), env, QStringLiteral("changes-") + key);
}

}  // namespace steps
