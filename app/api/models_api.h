#pragma once

// The user's model management: which models are visible, which providers add
// new models by themselves, which new models were seen; and the shaping of
// that answer for the settings page.
//
//   ModelsApi models(api);
//   Json answer = co_await models.manage();
//   Json groups = models_api::modelGroups(answer);

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

class Api;

// Every call lets the ApiError of a failed request through. The management
// calls complete with the management map; an answer that is not a map throws
// FormatError.
class ModelsApi {
 public:
  explicit ModelsApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}

  // GET /v1/models/manage?refresh=1.
  QCoro::Task<Json> manage();
  // PUT /v1/models/manage with {"seen": providerIds}.
  QCoro::Task<Json> markSeen(QStringList providerIds);
  // PUT /v1/models/manage with {"hide_superseded": modelIds}.
  QCoro::Task<Json> hideSuperseded(QStringList modelIds);
  // PUT /v1/models/manage with {"auto_new": {providerId: on}}.
  QCoro::Task<Json> setAutoNew(QString providerId, bool on);
  // PUT /v1/models/<id pieces>/prefs with {"visible": visible}; none returns
  // the model to its default. Completes with the answer as it comes.
  QCoro::Task<Json> setVisible(QString modelId, std::optional<bool> visible);

  // "/v1/models/" + each "/"-separated piece of the id encoded as a URI
  // component + "/prefs".
  static QString prefsPath(const QString& modelId);

 private:
  QCoro::Task<Json> _update(Json body);

  std::shared_ptr<Api> _api;
};

namespace models_api {

// The "id" (as text) of every group whose "has_new" is true, in order.
QStringList providersWithNew(const Json& groups);

// The answer's "providers" that are maps, stably ordered by numeric
// "position"; groups without a numeric position keep their places.
Json modelGroups(const Json& answer);

// The groups cut down to the models whose name, label or id holds the
// trimmed query (case-insensitive); groups left empty are dropped. A blank
// query gives the groups unchanged.
Json filterModelGroups(const Json& groups, const QString& query);
// filterModelGroups over the same groups for query after query: the texts
// searched are made once. The groups must outlive the filter, unchanged.
class ModelGroupsFilter {
 public:
  explicit ModelGroupsFilter(const Json& groups);
  Json operator()(const QString& query) const;

 private:
  const Json* _groups;
  std::vector<std::vector<QString>> _hays;  // per group, per model; null: not a map
};

// "name", else the bare "label", else "id"; empty when none.
QString modelName(const Json& model);

// How many top-level "models" are superseded and not hidden.
int supersededToHide(const Json& answer);

// A short Russian status of one model.
QString modelStatus(const Json& model);

}  // namespace models_api
