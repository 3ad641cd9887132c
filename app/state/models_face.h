#pragma once

// What the model picker, the chips and the consilium screens hold: the model
// list and its loading, the model and effort in use, the consilium, the
// picker's usage facts and limits, and the choices. A guarded handle like
// SessionFace: once the session is gone it reads empty and its actions do
// nothing.
//
//   ModelsFace models(state);            // from AppState& or AppState*
//   for (const Json& m : models.modelList()) ...
//   co_await models.chooseModel(id);

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"
#include <QCoroTask>

class AppState;
class QObject;

class ModelsFace {
 public:
  ModelsFace() = default;
  // Implicit: a caller holding the state hands it on as it stands.
  ModelsFace(AppState& state);
  ModelsFace(AppState* state);
  ModelsFace(const QPointer<AppState>& state);

  // False once the session is gone.
  explicit operator bool() const { return !_state.isNull(); }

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

  // Calls `slot` on every change while both the session and `context` live.
  QMetaObject::Connection onChanged(QObject* context, std::function<void()> slot) const;

 private:
  QPointer<AppState> _state;
};
