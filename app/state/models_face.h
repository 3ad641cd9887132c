#pragma once

// What the model picker, the chips and the consilium screens hold: the model
// list and its loading, the model and effort in use, the consilium, the
// picker's usage facts and limits, and the choices. Built on SessionFace:
// once the session is gone it reads empty and its actions do nothing.
//
//   ModelsFace models(state);            // from AppState& or AppState*
//   for (const Json& m : models.modelList()) ...
//   co_await models.chooseModel(id);

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <optional>

#include "core/json.h"
#include "state/session_face.h"
#include <QCoroTask>

class AppState;

class ModelsFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // The models answer's list; an empty list while none came and once gone.
  const Json& modelList() const;
  bool modelsLoading() const;
  // The last failed load of the list.
  std::optional<QString> modelsError() const;
  QCoro::Task<> loadModels() const;

  // The composer's model as the user or the chat set it.
  std::optional<QString> composerModel() const;
  // The model in use (null when none) and its effort.
  Json currentModel() const;
  std::optional<QString> currentEffort() const;
  QCoro::Task<> chooseModel(QString id, std::optional<QString> effort = std::nullopt) const;
  // The open or new chat works as an agent.
  bool agentOn() const;
  // Leaves the consilium for one model.
  QCoro::Task<> chooseSingleModel(QString id) const;

  // The consilium of the open or new chat, or null.
  Json consilium() const;
  bool consiliumOn() const { return !consilium().is_null(); }
  Json lastConsilium() const;
  // False when it could not be set (the session gone included).
  QCoro::Task<bool> setConsilium(Json consilium) const;

  // The picker's facts by key ("billing", "usage", "router:<provider>"),
  // replaced whole on every answer, and the usage limits per provider.
  const QHash<QString, Json>& chipFacts() const;
  const Json& limits() const;
  bool limitsFailed() const;
  bool pickerBillingError() const;
  QCoro::Task<> loadPickerFacts() const;

  // The session's present time (UTC); the wall clock once gone.
  QDateTime now() const;
};
