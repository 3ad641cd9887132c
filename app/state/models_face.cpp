#include "state/models_face.h"

#include "state/app_state.h"

namespace {

const Json& noModels() {
  static const Json none = Json::array();
  return none;
}

}  // namespace

const Json& ModelsFace::modelList() const { return _state ? _state->modelList() : noModels(); }

bool ModelsFace::modelsLoading() const { return _state && _state->modelsLoading; }

std::optional<QString> ModelsFace::modelsError() const { return _state ? _state->modelsError : std::nullopt; }

QCoro::Task<> ModelsFace::loadModels() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadModels();
}

std::optional<QString> ModelsFace::composerModel() const { return _state ? _state->composerModel : std::nullopt; }

Json ModelsFace::currentModel() const { return _state ? _state->currentModel() : Json(); }

std::optional<QString> ModelsFace::currentEffort() const { return _state ? _state->currentEffort() : std::nullopt; }

QCoro::Task<> ModelsFace::chooseModel(QString id, std::optional<QString> effort) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->chooseModel(std::move(id), std::move(effort));
}

bool ModelsFace::agentOn() const { return _state && _state->agentOn(); }

QCoro::Task<> ModelsFace::chooseSingleModel(QString id) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->chooseSingleModel(std::move(id));
}

Json ModelsFace::consilium() const { return _state ? _state->consilium() : Json(); }

Json ModelsFace::lastConsilium() const { return _state ? _state->lastConsilium() : Json(); }

QCoro::Task<bool> ModelsFace::setConsilium(Json consilium) const {
  QPointer<AppState> st = _state;
  if (!st) co_return false;
  co_return co_await st->setConsilium(std::move(consilium));
}

const QHash<QString, Json>& ModelsFace::chipFacts() const {
  static const QHash<QString, Json> none;
  return _state ? _state->chipFacts : none;
}

const Json& ModelsFace::limits() const {
  static const Json none = Json::object();
  return _state ? _state->limits : none;
}

bool ModelsFace::limitsFailed() const { return _state && _state->limitsFailed; }

bool ModelsFace::pickerBillingError() const { return _state && _state->pickerBillingError(); }

QCoro::Task<> ModelsFace::loadPickerFacts() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadPickerFacts();
}

QDateTime ModelsFace::now() const { return _state ? _state->clock() : QDateTime::currentDateTimeUtc(); }
