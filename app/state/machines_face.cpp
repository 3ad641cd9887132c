#include "state/machines_face.h"

#include "state/app_state.h"
#include "state/assistant_hub.h"

namespace {

const Json& none() {
  static const Json null;
  return null;
}

}  // namespace

const Json& MachinesFace::machines() const { return _state ? _state->machines() : none(); }

const Json& MachinesFace::serverMachine() const { return _state ? _state->serverMachine() : none(); }

bool MachinesFace::machinesOld() const { return _state && _state->machinesOld(); }

const Json* MachinesFace::machine(const QString& id) const { return _state ? _state->machine(id) : nullptr; }

QCoro::Task<> MachinesFace::loadMachines() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadMachines();
}

QString MachinesFace::statusOf(const Json* machine) { return AppState::statusOf(machine); }

const Json& MachinesFace::openChat() const { return _state ? _state->currentThread : none(); }

bool MachinesFace::isAssistantChat(const QString& chatId) const {
  const AssistantHub* hub = _state ? _state->assistantIfMade() : nullptr;
  return hub && hub->isThread(chatId);
}

std::optional<QString> MachinesFace::executorId() const { return _state ? _state->executorId() : std::nullopt; }

QString MachinesFace::machineName(const std::optional<QString>& id) const {
  return _state ? _state->machineName(id) : QString();
}

QString MachinesFace::machineStatus(const std::optional<QString>& id) const {
  return _state ? _state->machineStatus(id) : QString();
}

QString MachinesFace::serverLabel() const { return _state ? _state->serverLabel() : QString(); }

QCoro::Task<> MachinesFace::chooseExecutor(std::optional<QString> id) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->chooseExecutor(std::move(id));
}

QString MachinesFace::access() const { return _state ? _state->access() : QString(); }

QCoro::Task<> MachinesFace::setAccess(QString level) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->setAccess(std::move(level));
}
