#pragma once

// "Откатить файлы" under a finished step with a checkpoint: asks the server
// what a rollback would do, confirms, rolls the working folder back, and
// then offers to undo it.

#include "core/json.h"
#include "steps/step_blocks.h"
#include "steps/step_env.h"

namespace steps {

// "checkpoint_id" is a text that is not empty and "can_rollback" is not false.
bool hasCheckpoint(const Json& step);
// The tool works in a folder on the user's computer.
bool isDeviceStep(const Json& step);
// The action id: the text form of "id".
QString actionIdOf(const Json& step);

class RollbackLink : public LiveBlock {
 public:
  // What outlives a rebuild of the row: a call under way and what this view did.
  struct State : StepViewState {
    bool busy = false, rolledBack = false, undone = false;
  };
  RollbackLink(Json step, StepEnv env, QString key = {});
  std::shared_ptr<State> state() const { return _state; }

  // Both actions run to their end; tests await them.
  QCoro::Task<> ask();
  QCoro::Task<> undo();

 private:
  BlockPtr _make() const;
  bool _was() const;
  bool _canUndo() const;
  Json _step;
  StepEnv _env;
  std::shared_ptr<State> _state;
};

}  // namespace steps
