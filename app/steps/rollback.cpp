#include "steps/rollback.h"

#include "core/failures.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.steps")

namespace steps {

bool hasCheckpoint(const Json& step) {
  const std::optional<QString> id = jsonString(step, "checkpoint_id");
  const Json* can = jsonFind(step, "can_rollback");
  const bool forbidden = can && can->is_boolean() && !can->get<bool>();
  return id && !id->isEmpty() && !forbidden;
}

bool isDeviceStep(const Json& step) {
  const Json* tool = jsonFind(step, "tool");
  return tool && !tool->is_null() && jsonTextForm(*tool).startsWith(QLatin1String("device_"));
}

QString actionIdOf(const Json& step) {
  const Json* id = jsonFind(step, "id");
  return id && !id->is_null() ? jsonTextForm(*id) : QString();
}

RollbackLink::RollbackLink(Json step, StepEnv env, QString key) : _step(std::move(step)), _env(std::move(env)) {
  if (key.isEmpty()) key = QStringLiteral("rollback-") + actionIdOf(_step);
  _state = _env.states->get<State>(key);
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
}

bool RollbackLink::_was() const {
  return (_state->rolledBack || jsonPresent(_step, "checkpoint_restored_at")) && !_state->undone;
}

bool RollbackLink::_canUndo() const {
  return !_state->undone &&
         (_state->rolledBack || (jsonPresent(_step, "checkpoint_restored_at") && jsonTrue(_step, "checkpoint_undo")));
}

BlockPtr RollbackLink::_make() const {
  if (!hasCheckpoint(_step)) return gap(0, 0);
  const AppTokens& t = stepTokens();
  if (_state->busy) {
    auto busy = std::make_shared<feed::ColumnBlock>();
    busy->add(text(QStringLiteral("Откатываю…"), caption(), t.text3, 1));
    return busy;
  }
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  col->add(std::make_shared<StepLink>(
      _was() ? QStringLiteral("Откатить файлы ещё раз") : QStringLiteral("Откатить файлы"), QStringLiteral("undo-2"),
      whileAlive<RollbackLink>([](RollbackLink& l) { platform::quietly(l.ask()); }),
      QStringLiteral("rollback-ask-") + actionIdOf(_step)));
  if (_canUndo())
    col->add(std::make_shared<StepLink>(QStringLiteral("Отменить откат"), QStringLiteral("undo-2"),
                                        whileAlive<RollbackLink>([](RollbackLink& l) { platform::quietly(l.undo()); }),
                                        QStringLiteral("rollback-undo-") + actionIdOf(_step)));
  return col;
}

QCoro::Task<> RollbackLink::ask() {
  std::shared_ptr<State> st = _state;
  if (st->busy) co_return;
  const QString id = actionIdOf(_step);
  const bool device = isDeviceStep(_step);
  StepEnv env = _env;
  st->busy = true;
  st->redraw();
  std::optional<RollbackCounts> counts;
  try {
    auto preview = env.dryRunRollback(id);
    counts = co_await std::move(preview);
  } catch (...) {
    logDropped(lcArea(), "rollback preview");
  }
  st->busy = false;
  st->redraw();
  if (!counts) co_return;
  QString message = QStringLiteral(
      "Рабочая папка вернётся к состоянию до этого шага: правки этого и следующих шагов пропадут, файлы, созданные после "
      "него, будут удалены. Перед откатом состояние сохраняется — откат можно отменить.");
  message += QStringLiteral("\n\nБудет восстановлено ") + QString::number(counts->restored) +
             QStringLiteral(", удалено ") + QString::number(counts->removed) +
             QStringLiteral(" файлов; файлы из .gitignore не затрагиваются.");
  if (device)
    message += QStringLiteral(
        "\n\nЭто папка на вашем компьютере: откатится вся папка целиком, в том числе правки, сделанные не в этом чате.");
  bool yes = false;
  if (env.confirm) {
    auto question = env.confirm(QStringLiteral("Откатить файлы?"), message, QStringLiteral("Откатить"));
    yes = co_await std::move(question);
  }
  if (!yes) co_return;
  st->busy = true;
  st->redraw();
  try {
    auto call = env.rollback(id);
    const bool ok = co_await std::move(call);
    st->rolledBack = st->rolledBack || ok;
    if (ok) st->undone = false;
  } catch (...) {
    logDropped(lcArea(), "rollback");
  }
  st->busy = false;
  st->redraw();
}

QCoro::Task<> RollbackLink::undo() {
  std::shared_ptr<State> st = _state;
  if (st->busy) co_return;
  const QString id = actionIdOf(_step);
  StepEnv env = _env;
  st->busy = true;
  st->redraw();
  try {
    auto call = env.undoRollback(id);
    if (co_await std::move(call)) st->undone = true;
  } catch (...) {
    logDropped(lcArea(), "undo rollback");
  }
  st->busy = false;
  st->redraw();
}

}  // namespace steps
