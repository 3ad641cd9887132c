#pragma once

// The tool calls of one turn as rows: what each action is, its state and
// outcome, its output panel, and the card under an action that waits for the
// user. The icons of tool calls and of groups of them live here too.

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/json.h"
#include "steps/step_blocks.h"
#include "steps/step_env.h"

class AppState;

namespace steps {

// The cards that answer a waiting action, given by the feature that builds
// them and reached through the state's wiring. `kind` is "permission", "key",
// "input", "handoff" or "tool"; `keys` the action's "secrets_used" as texts.
// None (or not wired): a quiet line.
struct ActionCardHooks {
  static constexpr const char* kName = "steps.actionCards";
  using Make = std::function<BlockPtr(const QString& kind, const Json& action, const QStringList& keys,
                                      AppState* state, const StepEnv& env)>;
  Make make;

  template <class V>
  void slots(V&& v) const {
    v("make", make);
  }
};

// Line-icon name of one tool call ("wrench" for any other tool).
QString actionIcon(const QString& tool);
// The icon seen most often among the actions; a tie goes to the first seen.
QString groupIcon(const std::vector<Json>& actions);
// The caption of an action's keys with its decision's suffix; "" without keys.
QString keysCaption(const Json& keys, const Json& decision);

class ActionsBlock : public LiveBlock {
 public:
  struct State : StepViewState {
    QSet<QString> expanded, collapsed;
    QHash<QString, QString> fetched;
  };
  // `key` names the block's kept state (its place in the feed).
  ActionsBlock(AppState* state, StepEnv env, std::vector<Json> actions, const QString& key);

  std::shared_ptr<State> state() const { return _state; }
  bool open(const Json& action) const;
  // The header's tap of the action with that id.
  void toggle(const QString& id);
  // "Показать полностью".
  void showWhole(const QString& id);

 private:
  BlockPtr _make() const;
  BlockPtr _row(const Json& action) const;
  BlockPtr _card(const Json& action, const QStringList& keys) const;
  BlockPtr _panel(const Json& action) const;
  void _ensureOutput(const Json& action);
  const Json* _find(const QString& id) const;

  QPointer<AppState> _app;
  StepEnv _env;
  std::vector<Json> _actions;
  std::shared_ptr<State> _state;
};

}  // namespace steps
